// The session actions a user can bind to a key combination, grouped as the
// settings page lists them, and the filter for what this platform can do.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <variant>

namespace quillon::input {

struct KeyboardShortcutActionEntry
{
    QString id;       // the "action" of a stored binding
    QString labelKey; // translation key
    bool operator==(const KeyboardShortcutActionEntry &) const = default;
};

struct KeyboardShortcutActionSubgroup
{
    QString titleKey;
    QList<KeyboardShortcutActionEntry> entries;
    bool operator==(const KeyboardShortcutActionSubgroup &) const = default;
};

// A child of a group: a direct entry or a subgroup, mixed in display order.
using KeyboardShortcutActionGroupChild = std::variant<KeyboardShortcutActionEntry, KeyboardShortcutActionSubgroup>;

struct KeyboardShortcutActionGroup
{
    QString titleKey;
    QList<KeyboardShortcutActionGroupChild> children;
    bool operator==(const KeyboardShortcutActionGroup &) const = default;
};

// What the running platform can do with the catalogue. We build the Windows
// record everywhere: only reset_canvas is out of reach.
struct ShortcutPlatformCapabilities
{
    bool canResetCanvas = false;
    QSet<QString> hiddenActionIds;

    bool isActionAvailable(const QString &id) const;
};

// The six groups, built once from constant data and never changed.
const QList<KeyboardShortcutActionGroup> &kKeyboardShortcutActionGroups();

// Every entry of the groups in display order, subgroups flattened.
QList<KeyboardShortcutActionEntry> allActionEntries(const QList<KeyboardShortcutActionGroup> &groups);

// A new catalogue without the actions the platform lacks; empty subgroups
// and groups are dropped.
QList<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(const ShortcutPlatformCapabilities &capabilities);

} // namespace quillon::input
