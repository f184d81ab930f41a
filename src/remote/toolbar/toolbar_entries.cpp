/*
 * Connects the toolbar's menu entries to the session's shortcut model and turns them into widgets.
 * Each ToolbarList has a fixed set of action ids and a builder; registerToolbarShortcuts gives the
 * model a refresher per list and starts the builders once, except the one for the controls. The
 * two register...MenuShortcuts functions clear a list's ids before adding handlers for the entries
 * that can act. An entry without a callback gets no handler and is drawn disabled, so menu and
 * shortcuts agree.
 */
#include "remote/toolbar/toolbar_entries.h"

#include "remote/remote_log.h"
#include "remote/toolbar/toolbar_control_entries.h"
#include "remote/toolbar/toolbar_keyboard_menu.h"
#include "remote/toolbar/toolbar_display_entries.h"

#include "input/shortcut_model.h"
#include "session/ffi.h"
#include "session/run_detached.h"
#include "ui/popup_menu.h"

namespace quillon::remote {

namespace {

std::shared_ptr<input::ShortcutModel> toolbarShortcutModelOf(const session::FFI &ffi)
{
    // Null when the session has no model or one of another type; the functions below then do
    // nothing.
    return std::dynamic_pointer_cast<input::ShortcutModel>(ffi.shortcutModel);
}

} // namespace

QWidget *TMenuChild::build(bool enabled, const QWidget *context) const
{
    // A custom factory wins over the text, which is then ignored.
    if (make)
        return make(enabled, context);
    return toolbarMenuLabel(text, enabled, context);
}

const QStringList &toolbarListActionIds(ToolbarList list)
{
    // The lists are static because references to them are returned. They are also the ids
    // registerToolbarShortcuts ties to a list's refresher, so an action added to a list's entries
    // needs its id here too.
    static const QStringList controls{
        QStringLiteral("send_ctrl_alt_del"), QStringLiteral("restart_remote"), QStringLiteral("insert_lock"),
        QStringLiteral("toggle_block_input"), QStringLiteral("switch_sides"), QStringLiteral("refresh"),
        QStringLiteral("screenshot"), QStringLiteral("reset_canvas"), QStringLiteral("send_clipboard_keystrokes")};
    static const QStringList keyboardToggles{QStringLiteral("toggle_swap_ctrl_cmd"),
                                             QStringLiteral("toggle_swap_left_right_mouse")};
    static const QStringList cursor{QStringLiteral("toggle_show_remote_cursor"), QStringLiteral("toggle_follow_remote_cursor"),
                                    QStringLiteral("toggle_follow_remote_window"), QStringLiteral("toggle_zoom_cursor")};
    static const QStringList displayToggle{
        QStringLiteral("toggle_quality_monitor"), QStringLiteral("toggle_mute"),
        QStringLiteral("toggle_enable_file_copy_paste"), QStringLiteral("toggle_disable_clipboard"),
        QStringLiteral("toggle_lock_after_session_end"), QStringLiteral("toggle_true_color")};
    static const QStringList viewStyle{QStringLiteral("view_mode_original"), QStringLiteral("view_mode_adaptive"),
                                       QStringLiteral("view_mode_custom")};
    static const QStringList imageQuality{QStringLiteral("image_quality_best"), QStringLiteral("image_quality_balanced"),
                                          QStringLiteral("image_quality_low")};
    static const QStringList codec{QStringLiteral("codec_auto"), QStringLiteral("codec_vp8"), QStringLiteral("codec_vp9"),
                                   QStringLiteral("codec_av1"),  QStringLiteral("codec_h264"), QStringLiteral("codec_h265")};
    switch (list) {
    case ToolbarList::controls: return controls;
    case ToolbarList::keyboardToggles: return keyboardToggles;
    case ToolbarList::cursor: return cursor;
    case ToolbarList::displayToggle: return displayToggle;
    case ToolbarList::viewStyle: return viewStyle;
    case ToolbarList::imageQuality: return imageQuality;
    case ToolbarList::codec: return codec;
    }
    // Reached only by a value outside the enum.
    return controls;
}

QList<ToolbarListRow> toolbarListBuilders()
{
    // One line per list; a list's own files provide its builder.
    return {
        {ToolbarList::controls,
         [](ToolbarEntryContext context, QString id, std::shared_ptr<session::FFI> ffi) -> QCoro::Task<void> {
             // This call is not awaited; the co_return after it makes the lambda a coroutine, so
             // that it fits the same row type as the other builders.
             toolbarControls(context, id, ffi);
             co_return;
         }},
        {ToolbarList::keyboardToggles, displayToolbarListBuilder(ToolbarList::keyboardToggles)},
        {ToolbarList::cursor, displayToolbarListBuilder(ToolbarList::cursor)},
        {ToolbarList::displayToggle, displayToolbarListBuilder(ToolbarList::displayToggle)},
        {ToolbarList::viewStyle, displayToolbarListBuilder(ToolbarList::viewStyle)},
        {ToolbarList::imageQuality, displayToolbarListBuilder(ToolbarList::imageQuality)},
        {ToolbarList::codec, displayToolbarListBuilder(ToolbarList::codec)},
    };
}

void removeToolbarShortcuts(const session::FFI &ffi, const QStringList &actionIds)
{
    auto model = toolbarShortcutModelOf(ffi);
    if (!model)
        return;
    for (const QString &id : actionIds)
        model->removeHandler(id);
}

// The action must be set, because calling an empty std::function throws when the shortcut fires.
// Both callers below test the callback first.
void registerToolbarShortcut(const session::FFI &ffi, const QString &actionId, std::function<void()> action)
{
    auto model = toolbarShortcutModelOf(ffi);
    if (!model)
        return;
    model->registerHandler(actionId, [action = std::move(action)]() -> QCoro::Task<void> {
        // The action lives in the closure, not in the coroutine frame. It is used before any
        // suspension; a co_await placed ahead of it would need a copy in the frame.
        action();
        co_return;
    });
}

QList<TTextMenu> registerTextMenuShortcuts(const session::FFI &ffi, QList<TTextMenu> entries, const QStringList &actionIds)
{
    // Clearing comes first so that an action whose entry is absent this time loses its old
    // handler. Doing it after the loop would drop the new handlers as well.
    removeToolbarShortcuts(ffi, actionIds);
    for (const TTextMenu &entry : entries) {
        if (entry.divider || !entry.actionId)
            continue;
        // Also covers an id outside actionIds, and a repeated id: the last entry decides, so a
        // disabled one removes the handler an earlier one added.
        if (!entry.onPressed)
            removeToolbarShortcuts(ffi, {*entry.actionId});
        else
            registerToolbarShortcut(ffi, *entry.actionId, entry.onPressed);
    }
    return entries;
}

QList<TToggleMenu> registerToggleMenuShortcuts(const session::FFI &ffi, QList<TToggleMenu> toggles,
                                               const QStringList &actionIds)
{
    removeToolbarShortcuts(ffi, actionIds);
    for (const TToggleMenu &toggle : toggles) {
        if (!toggle.actionId)
            continue;
        if (!toggle.onChanged) {
            removeToolbarShortcuts(ffi, {*toggle.actionId});
            continue;
        }
        // The value is captured as it was when the list was built. With value true each press
        // calls onChanged(false), so the list must be built again after a change before the
        // shortcut can switch back.
        registerToolbarShortcut(ffi, *toggle.actionId,
                                [onChanged = toggle.onChanged, value = toggle.value] { onChanged(!value); });
    }
    return toggles;
}

void registerToolbarShortcuts(const ToolbarEntryContext &context, const QString &id,
                              const std::shared_ptr<session::FFI> &ffi)
{
    registerToolbarShortcuts(context, id, ffi, toolbarListBuilders());
}

void registerToolbarShortcuts(const ToolbarEntryContext &context, const QString &id,
                              const std::shared_ptr<session::FFI> &ffi, const QList<ToolbarListRow> &rows)
{
    auto model = toolbarShortcutModelOf(*ffi);
    if (!model)
        return;
    // The session owns the model and the model keeps the refreshers, so a strong pointer in them
    // would form a cycle and keep the session alive.
    const std::weak_ptr<session::FFI> weak = ffi;
    for (const ToolbarListRow &row : rows) {
        if (!row.builder)
            continue;
        // The controls get a refresher as well; they are left out only of the first build below.
        model->registerRefresher(toolbarListActionIds(row.list), [context, id, weak, builder = row.builder]() -> QCoro::Task<void> {
            auto ffi = weak.lock();
            if (!ffi)
                co_return;
            // The refresher can run after the toolbar's page is gone or the session has closed. It
            // then clears the model instead of building entries on a dead context.
            if (!context.mounted() || ffi->isClosed()) {
                ffi->shortcutModel->clear();
                co_return;
            }
            // Moving the locked pointer into the builder hands it a strong reference to the
            // session for the build.
            co_await builder(context, id, std::move(ffi));
        });
    }
    // The control actions were built by the page just before; the others
    // register as soon as they are built, so their shortcuts work before any
    // menu opened.
    for (const ToolbarListRow &row : rows) {
        if (row.list == ToolbarList::controls || !row.builder)
            continue;
        // Started without waiting, so this function can return before the lists are complete, and
        // a slow list does not hold up the next one.
        session::runDetachedTask(row.builder(context, id, ffi), QStringLiteral("building a toolbar list"));
    }
}

QWidget *toolbarTextMenuItem(const TTextMenu &entry, const ToolbarMenuHooks &hooks, const QWidget *context)
{
    // Must come first: a divider has no callback or label of its own and would otherwise become a
    // disabled button.
    if (entry.divider)
        return new shell::PopupMenuDivider(shell::MenuConfig{}.dividerHeight);
    const bool enabled = bool(entry.onPressed);
    // trailingIcon is a factory, called anew for each item, because a widget can sit in only one
    // parent.
    QWidget *trailing = entry.trailingIcon ? entry.trailingIcon() : nullptr;
    return new MenuButton(entry.child.build(enabled, context), hooks, entry.onPressed, trailing);
}

CkbMenuButton *toolbarToggleMenuItem(const TToggleMenu &toggle, const ToolbarMenuHooks &hooks, const QWidget *context)
{
    // A toggle without onChanged still shows its value, but its label is built disabled.
    return new CkbMenuButton(toggle.value, toggle.onChanged, toggle.child.build(bool(toggle.onChanged), context), hooks);
}

} // namespace quillon::remote
