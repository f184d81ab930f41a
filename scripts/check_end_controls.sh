#!/usr/bin/env bash
# The toolbar's end controls through the real program, on a virtual display
# with a window manager, driven by the keyboard once a menu is open:
# `tavelin --connect 100000001` (its user picks up a voice call after 8 s),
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
# The demo peers, whose user takes 8 s to pick up: time to see the call ring
# on a slow machine.
python3 - "$root/core/peers/demo_peers.json" "$work/peers.json" <<'PY'
import json, sys
document = json.load(open(sys.argv[1]))
for peer in document["peers"]:
    if "voice_call_answer_ms" in peer:
        peer["voice_call_answer_ms"] = 8000
json.dump(document, open(sys.argv[2], "w"))
PY
export QUILLON_PEERS_FILE="$work/peers.json"

"$program" --connect "$peer" >"$work/run.log" 2>&1 &
app=$!
pids+=($app)
window=$(wait_window "$peer - Remote Desktop") || { echo "FAIL  the session window did not show"; exit 1; }
wait_control_socket
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
xdotool windowactivate --sync "$window"
read -r wx wy ww wh <<<"$(steady xdotool getwindowgeometry --shell "$window" \
  | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')"
bar_is() { read_bar; [ "${#reds[@]}" -eq "$1" -a "${#blue[@]}" -eq "$2" ]; } # bar_is REDS BLUES
check "the toolbar shows six accent buttons and the close button" wait_until bar_is 1 6
[ "${#blue[@]}" -eq 6 ] || { echo "$failures failed"; exit 1; }
chat=${blue[4]}
journaled() { # journaled OP: the core received OP
  wait_for '{"op":"journal"}' "'$1' in [e['op'] for e in a['entries']]" "True"
}

# Pin, Control actions, Display, Keyboard, Chat, Recording; then the close button.
click_for_menu "$chat" "$bar_y"
xdotool key Down Down Return
check "\"Voice call\" by the keyboard reaches the core" journaled session_request_voice_call
check "the waiting call shows a red button beside the close button" wait_until -t 8 bar_is 2 6
check "the peer picks up: the microphone button takes the red one's place" wait_until bar_is 1 7
check "... and the bar grew, its buttons 36 apart" [ $((blue[6] - blue[5])) -ge 34 ]
click_for_menu "${blue[5]}" "$bar_y"
screenshot "$work/voice-menu.png"
xdotool key Up Return
check "\"End call\" (the last row) ends the call" journaled session_close_voice_call
check "the microphone button goes" wait_until bar_is 1 6

click_for_menu "${blue[1]}" "$bar_y"
xdotool key Up Return
check "\"Take screenshot\" (the last row) reaches the core" journaled session_take_screenshot

echo "$failures failed"
[ "$failures" -eq 0 ]
