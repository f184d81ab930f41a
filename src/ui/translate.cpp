/*
 * Translates text keys and keeps widgets up to date when the language changes. The translator is
 * stored in the engine's registry, and translate reads it from there on each call. A bound text or
 * tooltip is an object owned by its widget: it sets the text at once and again on each
 * LanguageChange event. Set the translator before binding, because until then keys appear as they
 * are.
 */
#include "translate.h"

#include "bridge/platform_ffi.h"
#include "engine/engine.h"

#include <QEvent>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace quillon::shell {

namespace {

struct Translator
{
    KeyTranslator lookup;
};

// A missing or empty translator gives the key itself, so there is still something to show.
QString lookUp(engine::Engine &engine, const QString &key)
{
    auto translator = engine.registry().find<Translator>();
    return translator && translator->lookup ? translator->lookup(key) : key;
}

// Re-reads one text of its widget on each language change.
class TranslatedText : public QObject
{
public:
    enum class Target { text, toolTip };

    TranslatedText(engine::Engine &engine, QWidget *widget, QString key, Target target)
        : QObject(widget)
        , m_engine(&engine)
        , m_widget(widget)
        , m_key(std::move(key))
        , m_target(target)
    {
        // One binding per target: a later key replaces the earlier one.
        for (QObject *child : widget->children()) {
            // The new object is already among the children here, hence the test against this. The
            // class has no Q_OBJECT, so dynamic_cast has to tell it apart.
            auto *other = dynamic_cast<TranslatedText *>(child);
            if (other && other != this && other->m_target == m_target) {
                // The filter goes at once because deleteLater acts only later, and until then the
                // old key could overwrite the new text. Deleting directly would change the child
                // list during the loop.
                widget->removeEventFilter(other);
                other->deleteLater();
            }
        }
        widget->installEventFilter(this);
        apply();
    }

    void apply()
    {
        if (!m_engine || !m_widget)
            return;
        const QString text = translate(*m_engine, m_key);
        // Setting "text" by name serves labels and buttons alike without knowing the widget's
        // class.
        if (m_target == Target::toolTip)
            m_widget->setToolTip(text);
        else
            m_widget->setProperty("text", text);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::LanguageChange)
            apply();
        // False lets the event travel on to the widget and its other filters.
        return false;
    }

private:
    QPointer<engine::Engine> m_engine;
    QPointer<QWidget> m_widget;
    QString m_key;
    Target m_target;
};

class LanguageChangeAction : public QObject
{
public:
    // Unlike TranslatedText, this does not run apply at once, and several actions can sit on one
    // widget.
    LanguageChangeAction(QWidget *widget, std::function<void()> apply) : QObject(widget), m_widget(widget), m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::LanguageChange && m_apply)
            m_apply();
        return false;
    }

private:
    QWidget *m_widget;
    std::function<void()> m_apply;
};

} // namespace

void onLanguageChange(QWidget *widget, std::function<void()> apply)
{
    if (widget)
        new LanguageChangeAction(widget, std::move(apply));
}

QWidget *bindTranslatedText(engine::Engine &engine, QWidget *widget, const QString &key)
{
    if (widget)
        new TranslatedText(engine, widget, key, TranslatedText::Target::text);
    return widget;
}

QWidget *bindTranslatedToolTip(engine::Engine &engine, QWidget *widget, const QString &key)
{
    if (widget)
        new TranslatedText(engine, widget, key, TranslatedText::Target::toolTip);
    return widget;
}

void setKeyTranslator(engine::Engine &engine, KeyTranslator translator)
{
    engine.registry().put(std::make_shared<Translator>(Translator{std::move(translator)}), QString(), true);
}

void useCoreTranslations(engine::Engine &engine)
{
    setKeyTranslator(engine, [&engine](const QString &key) -> QString {
        // A failed lookup shows the key instead of letting the exception reach the page.
        try {
            return PlatformFFI::instance(engine).translate(key, PlatformFFI::localeName());
        } catch (const std::exception &) {
            return key;
        }
    });
}

QString translate(engine::Engine &engine, const QString &key)
{
    static const QString separator = QStringLiteral(": ");
    // Error chains are translated piece by piece: "Failed to connect: Timeout" looks up "Failed to
    // connect" and "Timeout" and joins the results again. The recursion ends there, as no part
    // still contains the separator.
    if (key.startsWith(QLatin1String("Failed to")) && key.contains(separator)) {
        QStringList parts = key.split(separator);
        for (QString &part : parts)
            part = translate(engine, part);
        return parts.join(separator);
    }
    return lookUp(engine, key);
}

} // namespace quillon::shell
