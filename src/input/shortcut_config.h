// The stored shortcut settings (the local option "keyboard-shortcuts") and
// the checks shared by everything that reads or writes binding records.
#pragma once

#include "input/keyboard_shortcut_catalogue.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace quillon::input {

inline constexpr char kKeyboardShortcutsOption[] = "keyboard-shortcuts";

// A binding map: {"action": id, "key": key name, "mods": [modifier names]},
// plus whatever other members it was stored with.
using ShortcutBinding = QJsonObject;

class ShortcutConfig
{
public:
    ShortcutConfig() = default;
    ShortcutConfig(bool enabled, bool passThrough, QList<ShortcutBinding> bindings);

    bool enabled() const { return m_enabled; }
    bool passThrough() const { return m_passThrough; }
    const QList<ShortcutBinding> &bindings() const { return m_bindings; }

    // Anything but a JSON object reads as the empty configuration; only the
    // JSON value true switches a flag on.
    static ShortcutConfig parse(const QString &text);
    // Without the bindings of actions the platform cannot perform; bindings
    // of ids the catalogue does not know stay.
    ShortcutConfig forPlatform(const ShortcutPlatformCapabilities &capabilities) const;

private:
    bool m_enabled = false;
    bool m_passThrough = false;
    QList<ShortcutBinding> m_bindings;
};

// The well-formed bindings of a decoded value, in order; anything else is
// dropped without a word (the option text is never trusted).
QList<ShortcutBinding> shortcutBindingMapsFrom(const QJsonValue &value);

// The core's defaults without what the platform cannot do.
QList<ShortcutBinding> filterDefaultBindingsForPlatform(const QJsonValue &list, const ShortcutPlatformCapabilities &capabilities);

// An absent "bindings" seeds the defaults; an empty list is the user's choice.
bool shouldSeedDefaultShortcutBindings(const QJsonObject &option);

// The modifier names in the order bindings are saved and compared in.
QStringList canonicalShortcutModsForSave(const QSet<QString> &mods);

// The binding name of a key, from its USB HID usage (page in the upper 16
// bits); only keys of the keyboard page have one, and not all of them.
std::optional<QString> physicalKeyName(uint32_t usage);

ShortcutPlatformCapabilities currentPlatformCapabilities();

} // namespace quillon::input
