// What the session actions that a key combination can fire do in a
// remote-control tab. The handlers read the session when they run, never
// when they are registered, so they follow its live state.
#pragma once

#include <QString>

#include <memory>

namespace quillon::session {
class FFI;
struct PeerInfo;
} // namespace quillon::session

namespace quillon::shell {
class DesktopTabController;
}

namespace quillon::remote {

class ToolbarState;

// Registers the handlers with the session's shortcut model; the tab actions
// only with a tab controller, the toolbar's only with the tab's toolbar
// state. Registering again replaces them.
void registerSessionShortcutActions(const std::shared_ptr<session::FFI> &ffi,
                                    std::shared_ptr<shell::DesktopTabController> tabController = nullptr,
                                    std::shared_ptr<ToolbarState> toolbarState = nullptr);

// Whether the displays may be switched while the privacy mode implKey is on.
bool allowDisplaySwitchInPrivacyMode(const session::PeerInfo &pi, const QString &implKey);
// Whether the peer's virtual displays can be managed from the toolbar.
bool showVirtualDisplayMenu(const session::FFI &ffi);

} // namespace quillon::remote
