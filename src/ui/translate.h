// UI texts: every visible text of a window passes through translate().
#pragma once

#include <QString>

class QWidget;

#include <functional>

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// Looks one key up in the window's language. The window's bridge installs
// the core's lookup at start-up; until then a key stands for itself.
using KeyTranslator = std::function<QString(const QString &key)>;
void setKeyTranslator(engine::Engine &engine, KeyTranslator translator);

// Looks keys up in the core's language table, in the user's locale; a key
// the core cannot answer stands for itself.
void useCoreTranslations(engine::Engine &engine);

// A UI key that is translated later, where it is shown (tab labels, titles
// kept in tables). Marks the literal as a key for the check that every key
// has an English text.
inline QString uiKey(const char *key)
{
    return QString::fromUtf8(key);
}

// The UI text of a key. "Failed to ...: a: b" is translated part by part
// and joined again with ": ".
QString translate(engine::Engine &engine, const QString &key);

// Shows translate(key) as the widget's "text" property (a label, a button,
// a check box) or its tooltip, and again whenever the widget is told of a
// language change (RefreshWrapper::rebuild tells every widget of a window).
// Returns widget.
QWidget *bindTranslatedText(engine::Engine &engine, QWidget *widget, const QString &key);
QWidget *bindTranslatedToolTip(engine::Engine &engine, QWidget *widget, const QString &key);
// Runs apply whenever widget is told of a language change (for texts made
// of several keys).
void onLanguageChange(QWidget *widget, std::function<void()> apply);

} // namespace quillon::shell
