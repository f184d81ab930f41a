// UI texts: every visible text of a window passes through translate().
#pragma once

#include <QString>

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

// The UI text of a key. "Failed to ...: a: b" is translated part by part
// and joined again with ": ".
QString translate(engine::Engine &engine, const QString &key);

} // namespace quillon::shell
