#!/usr/bin/env bash
# Typing over a session window, as a user does it, on a virtual display with
# a window manager: text typed with xdotool reaches the simulated peer, and
# a key held while the X focus moves to another window does not stay held
# on the peer. What the peer received is read from the stand-in core's test
# control on a local socket. Run by hand after a build:
#
#   ./scripts/check_remote_typing.sh
#
# Needs Xvfb, openbox, xdotool and xmessage (apt-get install xvfb openbox
# xdotool x11-utils); with build/bin/screen_grab and netpbm it also writes remote-typing.png
# into the screenshot folder (scripts/lib/screenshots.sh).
set -uo pipefail

extra_tools=(xmessage)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work")

start_session 100000001
wait_first_frame

xdotool windowactivate --sync "$session_window"
sleep 0.5
xdotool type --delay 40 "Hello, Tavelin!"
check "typed text shows on the peer's desktop" wait_for "$desktop" "a['typed']" "Hello, Tavelin!"
check "the peer holds no key after typing" wait_for "$desktop" "a['keys']" "[]"
# The typed text on the peer's desktop, once it has been drawn.
sleep 1
screenshot "$shots/remote-typing.png"

# Lock modes ride on every key: Caps Lock on gives 2.
control '{"op":"journal","enable":true}' "a" >/dev/null
xdotool key Caps_Lock
xdotool type "x"
xdotool key Caps_Lock
lock_modes="[e['args'][3] for e in a['entries'] if e['op'] == 'session_handle_ui_key_event' and e['args'][2] == 0x1B]"
check "with Caps Lock on the key carries lock mode 2" wait_for '{"op":"journal"}' "$lock_modes" "[2, 2]"
control '{"op":"journal","enable":false}' "a" >/dev/null

xdotool keydown ctrl
check "a held Control is held on the peer" wait_for "$desktop" "a['keys']" "['0xE0']"
xmessage -geometry +900+600 "another window" &
pids+=($!)
other=$(wait_window '^xmessage$')
xdotool windowactivate --sync "$other"
check "after the X focus moved away the peer holds no key" wait_for "$desktop" "a['keys']" "[]"
xdotool keyup ctrl

echo "$failures failed"
exit $((failures > 0))
