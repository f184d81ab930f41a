/*
 * Turns a page's session data into one function that builds any menu control the toolbar asks for.
 * The returned function owns the source's callbacks and peer id but holds the session and the page
 * weakly. On each call it locks the session, then hands it to the builder that matches the
 * requested control. A null result means that no control was made here.
 */
#include "remote/toolbar_control_factory.h"

#include "remote/toolbar_control_menus.h"
#include "remote/toolbar_display_menu.h"
#include "remote/toolbar_entries.h"
#include "remote/toolbar_keyboard_menu.h"
#include "remote/toolbar_monitor_menu.h"
#include "session/ffi.h"

namespace quillon::remote {

std::function<QWidget *(ToolbarControl, const ToolbarMenuHooks &, ToolbarEdge)>
makeToolbarControlFactory(ToolbarControlSource source)
{
    const std::weak_ptr<session::FFI> weak = source.ffi;
    // The weak pointer must be taken before this reset, and the reset must come before the move
    // below. Otherwise the closure would own the session for as long as the toolbar keeps the
    // function.
    source.ffi.reset();
    return [source = std::move(source), weak](ToolbarControl control, const ToolbarMenuHooks &hooks,
                                              ToolbarEdge edge) -> QWidget * {
        const std::shared_ptr<session::FFI> ffi = weak.lock();
        // Both are checked at each call, because either may go while the toolbar still holds this
        // function.
        if (!ffi || !source.page)
            return nullptr;
        switch (control) {
        case ToolbarControl::mainMonitorSwitch: return buildMainMonitorSwitchControl(ffi, hooks);
        case ToolbarControl::monitorMenu: return buildMonitorMenuControl(ffi, hooks, edge);
        case ToolbarControl::controlActions:
            return buildControlMenuControl(ToolbarEntryContext{source.page, hooks}, source.peerId, ffi);
        case ToolbarControl::displaySettings:
            return buildDisplayMenuControl(
                DisplayMenuArgs{source.peerId, ffi, source.setFullscreen, hooks, source.view, std::nullopt});
        case ToolbarControl::keyboard: return buildKeyboardMenuControl(ffi, hooks);
        case ToolbarControl::chat: return buildChatMenuControl(ffi, hooks);
        case ToolbarControl::voiceCall: return buildVoiceCallMenuControl(ffi, hooks);
        case ToolbarControl::recording: return buildRecordMenuControl(ffi, hooks);
        case ToolbarControl::close: return buildCloseMenuControl(source.peerId, ffi, hooks);
        case ToolbarControl::minimizedMonitorSwitch:
            return buildMinimizedMonitorSwitchControl(ffi, hooks, source.getLocalOption);
        // Listed by name instead of under a default label, so a compiler can warn when a new
        // control is not handled.
        case ToolbarControl::pin:
        case ToolbarControl::mobileActions:
            break; // the toolbar's own
        }
        return nullptr;
    };
}

} // namespace quillon::remote
