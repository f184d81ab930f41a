// Small shared controls that ask the core: the audio input chooser, the
// preset-password warning and the attribution link.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <QCoroTask>

#include <functional>

namespace quillon {
class QuillonImpl;
}
namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// Chooses the microphone: the core's sound inputs, "System Sound" first
// when the core can capture it. Shows what builder makes of the list.
class AudioInput : public QWidget
{
    Q_OBJECT

public:
    using Select = std::function<void(const QString &device)>;
    using Builder = std::function<QWidget *(const QStringList &devices, const QString &current, Select select)>;

    AudioInput(engine::Engine &engine, QuillonImpl &core, Builder builder, bool isCm, bool isVoiceCall,
               QWidget *parent = nullptr);

    // Asks the core again and rebuilds.
    QCoro::Task<void> refresh();
    QCoro::Task<void> select(QString device);

Q_SIGNALS:
    void refreshed();

private:
    QString defaultDevice() const;

    engine::Engine &m_engine;
    QuillonImpl &m_core;
    Builder m_builder;
    bool m_isCm;
    bool m_isVoiceCall;
    bool m_loopback = false;
    QPointer<QWidget> m_shown;
};

// The warning shown while a preset password is in force and the build does
// not hide it.
QWidget *buildPresetPasswordWarning(engine::Engine &engine, QuillonImpl &core);

// The "powered by" link to site, unless the build hides it.
QWidget *loadPowered(engine::Engine &engine, QuillonImpl &core, const QUrl &site);

// A radio row: title, and the radio at the trailing side.
QWidget *getRadio(const QString &title, const QVariant &value, const QVariant &groupValue,
                  std::function<void(const QVariant &value)> onChanged, bool dense = true);

namespace detail {
void logFutureError(const char *what);
}

// Shows builder(value) once the task has a value; until then, and after an
// error (logged), an empty box.
template<typename T>
QWidget *futureBuilder(QCoro::Task<T> future, std::function<QWidget *(const T &value)> builder)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    [](QCoro::Task<T> task, QPointer<QWidget> box, std::function<QWidget *(const T &)> build) -> QCoro::Task<void> {
        try {
            const T value = co_await std::move(task);
            if (box && build) {
                if (QWidget *shown = build(value))
                    box->layout()->addWidget(shown);
            }
        } catch (const std::exception &error) {
            detail::logFutureError(error.what());
        }
    }(std::move(future), box, std::move(builder));
    return box;
}

} // namespace quillon::shell
