#!/usr/bin/env bash
# The toolbar's end controls through the real program, on a virtual display
# with a window manager, driven by the keyboard once a menu is open:
# `tavelin --connect 100000001` (its user picks up a voice call after 2 s),
# the chat menu's "Voice call" (Down, Down, Enter) rings with the red
# waiting button, the call starts by itself (the microphone button), "End
# call" (Up, Enter: the last row) ends it, and "Take screenshot" from the
# Control actions (Up, Enter) reaches the core. The toolbar is pinned before
# the start and found in grabs by its colours. Run by hand after a build:
#
#   ./scripts/check_end_controls.sh
#
# Needs Xvfb, openbox, xdotool and build/bin/screen_grab (apt-get install xvfb openbox xdotool
# x11-utils).
set -uo pipefail

peer=100000001
source "$(dirname "$0")/lib/xvfb_session.sh"
source "$(dirname "$0")/lib/toolbar_grab.sh"

python3 - "$QUILLON_CONFIG_DIR/local_ui.json" <<'PY'
import json, sys
json.dump({"": {"remoteMenubarState": json.dumps({"pin": True})}}, open(sys.argv[1], "w"))
PY

"$program" --connect "$peer" >"$work/run.log" 2>&1 &
pids+=($!)
window=$(wait_window "$peer - Remote Desktop") || { echo "FAIL  the session window did not show"; exit 1; }
for _ in $(seq 100); do [ -S "$QUILLON_SIM_CONTROL_SOCKET" ] && break; sleep 0.1; done
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
xdotool windowactivate --sync "$window"
read -r wx wy ww wh <<<"$(xdotool getwindowgeometry --shell "$window" \
  | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')"
for _ in $(seq 100); do read_bar; [ "${#blue[@]}" -ge 6 -a -n "$red" ] && break; sleep 0.2; done
check "the toolbar shows six accent buttons and the close button" [ "${#blue[@]}" -eq 6 -a "${#reds[@]}" -eq 1 ]
[ "${#blue[@]}" -eq 6 ] || { echo "$failures failed"; exit 1; }
chat=${blue[4]}
journaled() { # journaled OP: the core received OP
  wait_for '{"op":"journal"}' "'$1' in [e['op'] for e in a['entries']]" "True"
}

# Pin, Control actions, Display, Keyboard, Chat, Recording; then the close button.
xdotool mousemove "$chat" "$bar_y" click 1
sleep 1
xdotool key Down Down Return
check "\"Voice call\" by the keyboard reaches the core" journaled session_request_voice_call
read_bar
check "the waiting call shows a red button beside the close button" [ "${#reds[@]}" -eq 2 ]
for _ in $(seq 50); do read_bar; [ "${#reds[@]}" -eq 1 -a "${#blue[@]}" -eq 7 ] && break; sleep 0.2; done
check "the peer picks up: the microphone button takes the red one's place" [ "${#reds[@]}" -eq 1 -a "${#blue[@]}" -eq 7 ]
check "... and the bar grew, its buttons 36 apart" [ $((blue[6] - blue[5])) -ge 34 ]
xdotool mousemove "${blue[5]}" "$bar_y" click 1
sleep 1
screenshot "$work/voice-menu.png"
xdotool key Up Return
check "\"End call\" (the last row) ends the call" journaled session_close_voice_call
for _ in $(seq 50); do read_bar; [ "${#blue[@]}" -eq 6 ] && break; sleep 0.2; done
check "the microphone button goes" [ "${#blue[@]}" -eq 6 -a "${#reds[@]}" -eq 1 ]

xdotool mousemove "${blue[1]}" "$bar_y" click 1
sleep 1
xdotool key Up Return
check "\"Take screenshot\" (the last row) reaches the core" journaled session_take_screenshot

echo "$failures failed"
[ "$failures" -eq 0 ]
