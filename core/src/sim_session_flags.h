// The session flags a simulated peer answers: privacy mode, blocked input,
// keyboard modes, virtual displays, the renderer switch and the display the
// peer follows.
#pragma once

#include <string>

namespace quillon::sim {

class SimSession;

// A session toggle with an answer of its own ("privacy-mode", "block-input",
// "unblock-input"); false for the plain toggles.
bool toggleSessionFlag(SimSession &session, const std::string &key);
// After the local option changed: "use-texture-render" reaches every running session.
void localOptionChanged(const std::string &key, bool textureRenderBefore);
// The test control: the peer's user moved to another display.
int followDisplay(const std::string &peerId, int display);

} // namespace quillon::sim
