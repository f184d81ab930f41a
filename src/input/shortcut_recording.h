// What the keyboard-shortcuts page does besides drawing: the changes it
// makes to the stored option, and the recording of one key combination
// from key presses, with the checks that refuse or flag it.
#pragma once

#include "input/key_usage.h"
#include "input/shortcut_config.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::input {

// The option as the page reads it: an empty or unreadable text is
// {"enabled": false, "bindings": []}; absent or null "enabled" and
// "bindings" become false and []; other members are kept.
QJsonObject readShortcutsPageOption(const QString &text);

// Removes the action's bindings (and clearActionId's), appends binding when
// given, through the window's one writer. Malformed bindings go on this write.
QCoro::Task<void> setShortcutBinding(engine::Engine &engine, QString actionId, std::optional<ShortcutBinding> binding,
                                     std::optional<QString> clearActionId = std::nullopt);
// The platform's defaults as the bindings, "enabled" and "pass_through" as
// they were. Throws, storing nothing, when the core's defaults are not a JSON array.
QCoro::Task<void> resetShortcutsToDefaults(engine::Engine &engine);

// One key press as the recording dialog sees it.
struct ShortcutKeyPress
{
    int qtKey = 0;
    uint32_t usage = 0; // the physical key; 0: named from qtKey on the US layout
    bool keypad = false;
    bool alt = false;
    bool shift = false;
    bool control = false;
    bool altGr = false;
};

// The binding name of a key press, or none for keys that cannot be bound.
std::optional<QString> shortcutKeyNameForKey(int qtKey, bool keypad);
// The same from the key's place on the keyboard, whatever the layout types there.
std::optional<QString> shortcutKeyNameForEvent(const UiKeyEvent &event);
// Keys that only modify: pressing one alone records no key and refuses nothing.
bool isShortcutModifierKey(int qtKey);
// How a key that cannot be bound is named to the user; never empty.
QString unsupportedKeyLabel(int qtKey);

class ShortcutRecording
{
public:
    enum class Status { pressKeys, unsupported, mustIncludeModifiers, conflict, valid };

    ShortcutRecording(QString actionId, QList<ShortcutBinding> existingBindings)
        : m_actionId(std::move(actionId)), m_existing(std::move(existingBindings))
    {
    }

    // A key-down other than Escape.
    void press(const ShortcutKeyPress &key);

    const QSet<QString> &modifiers() const { return m_modifiers; }
    const std::optional<QString> &key() const { return m_key; }
    const std::optional<QString> &unsupportedLabel() const { return m_unsupportedLabel; }

    // Another action bound to exactly this combination.
    std::optional<QString> conflictActionId() const;
    Status status() const;
    bool canSave() const { return m_key && !m_modifiers.isEmpty(); }
    // "Ctrl+Shift+K"; empty while nothing is held and no key recorded.
    QString combo() const;
    // The binding to store, modifiers in their saved order.
    ShortcutBinding binding() const;

private:
    QString m_actionId;
    QList<ShortcutBinding> m_existing;
    QSet<QString> m_modifiers;
    std::optional<QString> m_key;
    std::optional<QString> m_unsupportedLabel;
};

} // namespace quillon::input
