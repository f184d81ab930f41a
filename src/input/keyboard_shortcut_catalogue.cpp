/*
 * Turns one flat constant table of actions into the nested tree that the settings page shows, and
 * derives two other views from it. The tree is built on the first call of
 * kKeyboardShortcutActionGroups() and shared by reference afterwards. The platform filter walks
 * that shared tree and copies what passes into a new one, while allActionEntries() flattens
 * whichever tree it is given. Table order decides everything downstream: the order on screen, and
 * which rows end up together in a group or subgroup.
 */
#include "input/keyboard_shortcut_catalogue.h"

#include <array>

namespace quillon::input {

namespace {

// One action with its place in the tree. Plain character pointers keep the table constexpr;
// buildCatalogue() makes the QStrings from them, reading the bytes as Latin-1, so a literal here
// must not hold UTF-8 beyond ASCII.
struct CatalogueRow
{
    const char *group;
    const char *subgroup; // empty: a direct entry of the group
    const char *id;
    // Goes through the translator before it is shown, so some rows hold a key such as
    // "privacy_mode_impl_mag_tip" rather than readable text.
    const char *labelKey;
};

// In display order; consecutive rows of one subgroup form that subgroup.
constexpr std::array kCatalogueRows{
    CatalogueRow{"Monitor", "", "switch_display_next", "Switch to next display"},
    CatalogueRow{"Monitor", "", "switch_display_prev", "Switch to previous display"},
    CatalogueRow{"Monitor", "", "switch_display_all", "All monitors"},
    CatalogueRow{"Control Actions", "", "send_clipboard_keystrokes", "Send clipboard keystrokes"},
    CatalogueRow{"Control Actions", "", "reset_canvas", "Reset canvas"},
    CatalogueRow{"Control Actions", "", "send_ctrl_alt_del", "Insert Ctrl + Alt + Del"},
    CatalogueRow{"Control Actions", "", "restart_remote", "Restart remote device"},
    CatalogueRow{"Control Actions", "", "insert_lock", "Insert Lock"},
    CatalogueRow{"Control Actions", "", "toggle_block_input", "Block user input"},
    CatalogueRow{"Control Actions", "", "switch_sides", "Switch Sides"},
    CatalogueRow{"Control Actions", "", "refresh", "Refresh"},
    CatalogueRow{"Control Actions", "", "toggle_recording", "Toggle session recording"},
    CatalogueRow{"Control Actions", "", "screenshot", "Take screenshot"},
    CatalogueRow{"Display", "View Mode", "view_mode_original", "Scale original"},
    CatalogueRow{"Display", "View Mode", "view_mode_adaptive", "Scale adaptive"},
    CatalogueRow{"Display", "View Mode", "view_mode_custom", "Scale custom"},
    CatalogueRow{"Display", "Image Quality", "image_quality_best", "Good image quality"},
    CatalogueRow{"Display", "Image Quality", "image_quality_balanced", "Balanced"},
    CatalogueRow{"Display", "Image Quality", "image_quality_low", "Optimize reaction time"},
    CatalogueRow{"Display", "Codec", "codec_auto", "Auto"},
    CatalogueRow{"Display", "Codec", "codec_vp8", "VP8"},
    CatalogueRow{"Display", "Codec", "codec_vp9", "VP9"},
    CatalogueRow{"Display", "Codec", "codec_av1", "AV1"},
    CatalogueRow{"Display", "Codec", "codec_h264", "H264"},
    CatalogueRow{"Display", "Codec", "codec_h265", "H265"},
    CatalogueRow{"Display", "Virtual display", "plug_out_all_virtual_displays", "Plug out all"},
    CatalogueRow{"Display", "", "toggle_show_remote_cursor", "Show remote cursor"},
    CatalogueRow{"Display", "", "toggle_follow_remote_cursor", "Follow remote cursor"},
    CatalogueRow{"Display", "", "toggle_follow_remote_window", "Follow remote window focus"},
    CatalogueRow{"Display", "", "toggle_zoom_cursor", "Zoom cursor"},
    CatalogueRow{"Display", "", "toggle_quality_monitor", "Show quality monitor"},
    CatalogueRow{"Display", "", "toggle_mute", "Mute"},
    CatalogueRow{"Display", "", "toggle_enable_file_copy_paste", "Enable file copy and paste"},
    CatalogueRow{"Display", "", "toggle_disable_clipboard", "Disable clipboard"},
    CatalogueRow{"Display", "", "toggle_lock_after_session_end", "Lock after session end"},
    CatalogueRow{"Display", "", "toggle_true_color", "True color (4:4:4)"},
    CatalogueRow{"Display", "Privacy mode", "privacy_mode_1", "privacy_mode_impl_mag_tip"},
    CatalogueRow{"Display", "Privacy mode", "privacy_mode_2", "privacy_mode_impl_virtual_display_tip"},
    CatalogueRow{"Keyboard", "Keyboard mode", "keyboard_mode_legacy", "Legacy mode"},
    CatalogueRow{"Keyboard", "Keyboard mode", "keyboard_mode_map", "Map mode"},
    CatalogueRow{"Keyboard", "Keyboard mode", "keyboard_mode_translate", "Translate mode"},
    CatalogueRow{"Keyboard", "", "toggle_view_only", "View Mode"},
    CatalogueRow{"Keyboard", "", "toggle_show_my_cursor", "Show my cursor"},
    CatalogueRow{"Keyboard", "", "toggle_swap_ctrl_cmd", "Swap control-command key"},
    CatalogueRow{"Keyboard", "", "toggle_relative_mouse_mode", "Relative mouse mode"},
    CatalogueRow{"Keyboard", "", "toggle_reverse_mouse_wheel", "Reverse mouse wheel"},
    CatalogueRow{"Keyboard", "", "toggle_swap_left_right_mouse", "swap-left-right-mouse"},
    CatalogueRow{"Chat", "", "toggle_chat", "Text chat"},
    CatalogueRow{"Chat", "", "toggle_voice_call", "Voice call"},
    CatalogueRow{"Other", "", "pin_toolbar", "Pin Toolbar"},
    CatalogueRow{"Other", "", "toggle_fullscreen", "Toggle fullscreen"},
    CatalogueRow{"Other", "", "toggle_toolbar", "Toggle toolbar"},
    CatalogueRow{"Other", "", "close_tab", "Close tab"},
    CatalogueRow{"Other", "", "switch_tab_next", "Switch to next tab"},
    CatalogueRow{"Other", "", "switch_tab_prev", "Switch to previous tab"},
};
// Adding or removing a row must change this number too, so a row lost or doubled in an edit stops
// the build.
static_assert(kCatalogueRows.size() == 55);

// Folds the rows into the tree in one pass, comparing each row only with the group and subgroup of
// the row before it.
QList<KeyboardShortcutActionGroup> buildCatalogue()
{
    QList<KeyboardShortcutActionGroup> groups;
    QString lastSubgroup;
    for (const CatalogueRow &row : kCatalogueRows) {
        const QString group = QString::fromLatin1(row.group);
        const QString subgroup = QString::fromLatin1(row.subgroup);
        // Only the last group is compared, so the rows of a group must stand together: a "Display"
        // row placed after "Chat" would open a second Display group. The emptiness test comes
        // first because last() needs an element.
        if (groups.isEmpty() || groups.last().titleKey != group) {
            groups.append({group, {}});
            // A new group has no children yet. Without this reset, a subgroup title equal to the
            // one that ended the previous group would send the code below to children.last() of an
            // empty list.
            lastSubgroup.clear();
        }
        auto &children = groups.last().children;
        KeyboardShortcutActionEntry entry{QString::fromLatin1(row.id), QString::fromLatin1(row.labelKey)};
        // A row without a subgroup becomes a direct child, a repeated title extends the subgroup
        // at the end, and a new title opens one. So view_mode_original opens "View Mode",
        // view_mode_adaptive joins it and image_quality_best opens "Image Quality". An equal,
        // non-empty title means the previous row went into a subgroup, so the last child holds
        // that alternative and std::get cannot throw.
        if (subgroup.isEmpty())
            children.append(std::move(entry));
        else if (subgroup == lastSubgroup)
            std::get<KeyboardShortcutActionSubgroup>(children.last()).entries.append(std::move(entry));
        else
            children.append(KeyboardShortcutActionSubgroup{subgroup, {std::move(entry)}});
        // A direct entry stores the empty title here, which ends the running subgroup. The same
        // title further down would then start a second subgroup instead of joining the first.
        lastSubgroup = subgroup;
    }
    return groups;
}

} // namespace

// The hidden set is asked first and wins, so reset_canvas stays away when it is listed there even
// if canResetCanvas is true.
bool ShortcutPlatformCapabilities::isActionAvailable(const QString &id) const
{
    if (hiddenActionIds.contains(id))
        return false;
    // An id that is not in the catalogue also counts as available; nothing here checks that it
    // exists.
    return canResetCanvas || id != QLatin1String("reset_canvas");
}

const QList<KeyboardShortcutActionGroup> &kKeyboardShortcutActionGroups()
{
    // A function-local static is initialised once, even when threads race for the first call, and
    // the returned reference stays valid until static destruction.
    static const QList<KeyboardShortcutActionGroup> groups = buildCatalogue();
    return groups;
}

QList<KeyboardShortcutActionEntry> allActionEntries(const QList<KeyboardShortcutActionGroup> &groups)
{
    QList<KeyboardShortcutActionEntry> entries;
    for (const auto &group : groups) {
        for (const auto &child : group.children) {
            // The variant has two alternatives, so a child that is no entry must be a subgroup; a
            // third alternative would make std::get throw here.
            if (const auto *entry = std::get_if<KeyboardShortcutActionEntry>(&child))
                entries.append(*entry);
            else
                entries.append(std::get<KeyboardShortcutActionSubgroup>(child).entries);
        }
    }
    return entries;
}

// Rebuilds the tree from the entries that pass, keeping their order. The shared catalogue is only
// read, so callers may change the result freely.
QList<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(const ShortcutPlatformCapabilities &capabilities)
{
    QList<KeyboardShortcutActionGroup> groups;
    for (const auto &group : kKeyboardShortcutActionGroups()) {
        KeyboardShortcutActionGroup kept{group.titleKey, {}};
        for (const auto &child : group.children) {
            if (const auto *entry = std::get_if<KeyboardShortcutActionEntry>(&child)) {
                if (capabilities.isActionAvailable(entry->id))
                    kept.children.append(*entry);
                continue;
            }
            const auto &subgroup = std::get<KeyboardShortcutActionSubgroup>(child);
            KeyboardShortcutActionSubgroup keptSubgroup{subgroup.titleKey, {}};
            for (const auto &entry : subgroup.entries) {
                if (capabilities.isActionAvailable(entry.id))
                    keptSubgroup.entries.append(entry);
            }
            // Hiding plug_out_all_virtual_displays, the one entry of "Virtual display", therefore
            // removes that subheading as well.
            if (!keptSubgroup.entries.isEmpty())
                kept.children.append(std::move(keptSubgroup));
        }
        // Tested after the subgroups are filtered, so a group whose subgroups all came out empty
        // goes too. Hiding toggle_chat and toggle_voice_call drops "Chat".
        if (!kept.children.isEmpty())
            groups.append(std::move(kept));
    }
    return groups;
}

} // namespace quillon::input
