// The user's keyboard shortcuts as the stand-in core matches them: the
// bindings read from the local option "keyboard-shortcuts" at each reload,
// and per session the modifiers held and the keys whose shortcut fired.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillon::sim {

// Reads the stored option again; until the first reload nothing matches.
void reloadShortcuts();

// A UI key event of a session. Answers the action when the key-down fires
// a shortcut; keyConsumed tells whether the key must be kept from the
// peer (the fired key-down, its repeats and its key-up).
std::optional<std::string> matchShortcut(const std::string &sessionId, int32_t usbHid, bool down, bool &keyConsumed);

// The session is gone.
void forgetShortcutSession(const std::string &sessionId);

} // namespace quillon::sim
