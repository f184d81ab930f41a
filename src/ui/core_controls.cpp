/*
 * Builds small widgets whose content or actions depend on the core: a sound input chooser, a
 * preset password warning, a credit link and a radio row. The first two return or construct at
 * once and fill themselves in from coroutines, so they guard their widget with a QPointer and test
 * it after waiting. Choosing a sound input stores it and then reads everything back, so the
 * control shows what the core reports. The engine and core are held by reference or pointer and
 * must outlive the widgets and any pending coroutine.
 */
#include "core_controls.h"

#include "msg_box.h"
#include "quillon_impl.h"
#include "translate.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include "ui/ui_log.h"

#include <QLoggingCategory>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>


namespace quillon::shell {

namespace detail {
void logFutureError(const char *what)
{
    qCWarning(lcUi) << "A pending value failed:" << what;
}
} // namespace detail

namespace {

// A label that runs an action when clicked.
class ClickableLabel : public QLabel
{
public:
    ClickableLabel(const QString &text, std::function<void()> onClick) : QLabel(text), m_onClick(std::move(onClick)) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Releasing outside the label does not count as a click, and an empty action is allowed.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// The box must already have its layout, because a QCoro task starts running at the call and adds
// the progress bar before it first waits.
QCoro::Task<void> fillPresetPasswordWarning(QPointer<QWidget> box, engine::Engine *engine, QuillonImpl *core)
{
    auto *waiting = new QProgressBar;
    // An equal minimum and maximum puts a QProgressBar into its busy state, with no percentage.
    waiting->setRange(0, 0);
    waiting->setTextVisible(false);
    box->layout()->addWidget(waiting);
    QWidget *shown = nullptr;
    try {
        const bool preset = co_await core->isPresetPassword();
        // The box may have been deleted during the wait. The progress bar is its child and went
        // with it, so nothing here may be touched any more.
        if (!box)
            co_return;
        if (preset && core->mainGetBuildinOption(QStringLiteral("remove-preset-password-warning")) == QLatin1String("N")) {
            shown = new QWidget;
            shown->setObjectName(QStringLiteral("presetPasswordWarning"));
            // A plain child QWidget does not paint its palette's window colour unless this is on,
            // and the yellow would not show.
            shown->setAutoFillBackground(true);
            QPalette pal = shown->palette();
            pal.setColor(QPalette::Window, Qt::yellow);
            shown->setPalette(pal);
            auto *column = new QVBoxLayout(shown);
            column->setContentsMargins(8, 8, 8, 8);
            column->setSpacing(0);
            auto *title = new QLabel;
            bindTranslatedText(*engine, title, QStringLiteral("Security Alert"));
            QFont font = title->font();
            font.setPixelSize(18);
            font.setBold(true);
            title->setFont(font);
            title->setStyleSheet(QStringLiteral("color:red;"));
            auto *text = new QLabel;
            bindTranslatedText(*engine, text, QStringLiteral("preset_password_warning"));
            text->setWordWrap(true);
            text->setStyleSheet(QStringLiteral("color:red;"));
            column->addWidget(title);
            column->addSpacing(8);
            column->addWidget(text);
        }
    } catch (const std::exception &error) {
        if (!box)
            co_return;
        shown = new QLabel(QStringLiteral("Error: ") + QString::fromUtf8(error.what()));
        shown->setObjectName(QStringLiteral("presetPasswordError"));
    }
    // The progress bar goes in every outcome. When there is neither a warning nor an error, the
    // box is left empty.
    delete waiting;
    if (shown)
        box->layout()->addWidget(shown);
}

} // namespace

AudioInput::AudioInput(engine::Engine &engine, QuillonImpl &core, Builder builder, bool isCm, bool isVoiceCall,
                       QWidget *parent)
    : QWidget(parent), m_engine(engine), m_core(core), m_builder(std::move(builder)), m_isCm(isCm),
      m_isVoiceCall(isVoiceCall)
{
    // The layout has to exist before the refresh, which adds the built control to it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refresh();
}

QString AudioInput::defaultDevice() const
{
    // Without loopback support there is no named default, and an empty text stands for it.
    return m_loopback ? translate(m_engine, QStringLiteral("System Sound")) : QString();
}

// Reads the device list and the current choice, then replaces the control with a new one from the
// builder. A failure is logged and leaves the signal at the end to be sent all the same, as long
// as the widget still exists.
QCoro::Task<void> AudioInput::refresh()
{
    QPointer<AudioInput> self(this);
    try {
        QStringList devices = co_await m_core.mainGetSoundInputs();
        if (!self)
            co_return;
        m_loopback = m_core.mainAudioSupportLoopback();
        // The loopback entry is not part of the core's list. It is put first under its translated
        // name, the same text that stands for an empty stored value.
        if (m_loopback)
            devices.prepend(translate(m_engine, QStringLiteral("System Sound")));
        QString current;
        if (m_isVoiceCall)
            current = co_await m_core.getVoiceCallInputDevice(m_isCm);
        else
            current = co_await m_core.mainGetOption(QStringLiteral("audio-input"));
        // The second wait needs its own check, as the widget can go away during either one.
        if (!self)
            co_return;
        if (current.isEmpty())
            current = defaultDevice();
        // The old control is removed even if the new list is empty, so no outdated devices stay on
        // view.
        delete m_shown;
        if (!devices.isEmpty() && m_builder) {
            // The callback holds the guarded pointer, so a control that reports a choice after
            // this widget is gone does nothing.
            m_shown = m_builder(devices, current, [self](const QString &device) {
                if (self)
                    self->select(device);
            });
            if (m_shown)
                layout()->addWidget(m_shown);
        }
    } catch (const std::exception &error) {
        qCWarning(lcUi) << "Listing sound inputs failed:" << error.what();
    }
    if (self)
        Q_EMIT refreshed();
}

// The device is taken by value because the coroutine still needs it after a wait, when the
// caller's string may be gone.
QCoro::Task<void> AudioInput::select(QString device)
{
    QPointer<AudioInput> self(this);
    // The default device is stored as the empty text.
    const QString stored = device == defaultDevice() ? QString() : device;
    try {
        if (m_isVoiceCall)
            co_await m_core.setVoiceCallInputDevice(m_isCm, stored);
        else
            co_await m_core.mainSetOption(QStringLiteral("audio-input"), stored);
    } catch (const std::exception &error) {
        qCWarning(lcUi) << "Choosing the sound input failed:" << error.what();
    }
    // The refresh also runs after a failed write, so the control returns to the value the core
    // actually holds.
    if (self)
        co_await self->refresh();
}

QWidget *buildPresetPasswordWarning(engine::Engine &engine, QuillonImpl &core)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // The task is not awaited: it carries on by itself while the box is returned with its progress
    // bar in place.
    fillPresetPasswordWarning(box, &engine, &core);
    return box;
}

QWidget *loadPowered(engine::Engine &engine, QuillonImpl &core, const QUrl &site)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 6, 0, 0);
    // When the option hides the link, the caller still gets a valid widget, which is empty apart
    // from the 6 pixel top margin.
    if (core.mainGetBuildinOption(QStringLiteral("hide-powered-by-me")) == QLatin1String("Y"))
        return box;
    engine::Engine *enginePtr = &engine;
    auto *link = new ClickableLabel(QString(), [enginePtr, site] { openWebLink(*enginePtr, site.toString()); });
    bindTranslatedText(engine, link, QStringLiteral("powered_by_me"));
    link->setObjectName(QStringLiteral("poweredBy"));
    QFont font = link->font();
    font.setPixelSize(9);
    font.setUnderline(true);
    link->setFont(font);
    link->setCursor(Qt::PointingHandCursor);
    // The effect halves the opacity of the whole label, so the text keeps its palette colour and
    // only looks fainter.
    auto *opacity = new QGraphicsOpacityEffect(link);
    opacity->setOpacity(0.5);
    link->setGraphicsEffect(opacity);
    layout->addWidget(link, 0, Qt::AlignHCenter);
    return box;
}

// The mark is worked out once, from value and groupValue at the time of the call. Clicking the
// title reports the value without changing the button, so a caller that wants the mark to follow
// must build the row again. Each button sits in its own row widget, so Qt's automatic exclusivity,
// which works among siblings, does not link the rows.
QWidget *getRadio(const QString &title, const QVariant &value, const QVariant &groupValue,
                  std::function<void(const QVariant &value)> onChanged, bool dense)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(dense ? 8 : 16, dense ? 0 : 4, dense ? 8 : 16, dense ? 0 : 4);
    auto *label = new ClickableLabel(title, [onChanged, value] {
        if (onChanged)
            onChanged(value);
    });
    auto *radio = new QRadioButton;
    radio->setChecked(value == groupValue);
    // The clicked signal comes from user action and not from setChecked, so setting the initial
    // mark does not report a change.
    QObject::connect(radio, &QRadioButton::clicked, radio, [onChanged, value] {
        if (onChanged)
            onChanged(value);
    });
    layout->addWidget(label, 1);
    layout->addWidget(radio);
    return row;
}

} // namespace quillon::shell
