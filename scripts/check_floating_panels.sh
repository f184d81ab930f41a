#!/usr/bin/env bash
# The floating chat window through the real program, on a virtual display
# with a window manager: with shortcuts on, Ctrl+Alt+C in a session window
# (`tavelin --connect 100000001`) opens the chat window over the view; a
# line typed into it reaches the peer, whose answer shows; a drag on its
# title bar moves it, and the place is stored once its close button has
# closed it. The quality monitor is on. Run by hand after a build:
#
#   ./scripts/check_floating_panels.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3, build/bin/screen_grab and netpbm; writes
# remote-window.png (the quality monitor on) and remote-chat-window.png.
set -uo pipefail

extra_tools=(xwdtopnm pnmtopng)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

python3 - "$QUILLON_CONFIG_DIR" <<'PY'
import json, sys
bindings = [{"action": "toggle_chat", "mods": ["primary", "alt"], "key": "c"}]
option = json.dumps({"enabled": True, "bindings": bindings}, separators=(",", ":"))
json.dump({"": {"keyboard-shortcuts": option}}, open(sys.argv[1] + "/local.json", "w"))
json.dump({"100000001": {"show-quality-monitor": "Y"}}, open(sys.argv[1] + "/peers.json", "w"))
PY

stored_chat_position() {
  python3 - "$QUILLON_CONFIG_DIR/local_ui.json" <<'PY'
import json, sys
try:
    data = json.load(open(sys.argv[1]))
except Exception:
    data = {}
def find(d):
    if isinstance(d, dict):
        for k, v in d.items():
            if k == "draggablePositionChat":
                return v
            r = find(v)
            if r:
                return r
    return ""
print(find(data))
PY
}

start_session 100000001
wait_first_frame
control '{"op":"journal","enable":true}' "a" >/dev/null
sleep 2
screenshot "$shots/remote-window.png"
eval "$(steady xdotool getwindowgeometry --shell "$session_window")"
win_x=$X win_y=$Y win_w=$WIDTH
xdotool windowactivate --sync "$session_window" 2>/dev/null
xdotool mousemove $((win_x + 200)) $((win_y + 300)) click 1
sleep 0.5
xdotool key ctrl+alt+c
# The chat window's light body over the peer's blue desktop.
chat_open() {
  screen_dump "$work/chat.xwd"
  python3 - "$work/chat.xwd" $((win_x + 20 + 100)) $((win_y + 28 + 80 + 200)) <<'PY'
import sys, xwd_pixels
sys.exit(0 if min(xwd_pixels.load(sys.argv[1])(int(sys.argv[2]), int(sys.argv[3]))) > 200 else 1)
PY
}
wait_until chat_open
screenshot "$work/chat-opened.png"
# Into the chat window's input line, at its bottom: the window opens at
# (20, 80) in the view, which starts under the 28 high tab bar.
xdotool mousemove $((win_x + 20 + 100)) $((win_y + 28 + 80 + 350 - 30)) click 1
sleep 0.3
xdotool type --delay 30 "hello there"
xdotool key Return
check "the line typed into the chat window reached the peer" \
  wait_for '{"op":"journal"}' "[e['args'][1] for e in a['entries'] if e['op'] == 'session_send_chat']" "['hello there']"
sleep 1.5
screenshot "$shots/remote-chat-window.png"

# Drag the chat window by its title bar, 150 right and 100 down.
title_x=$((win_x + 20 + 120)) title_y=$((win_y + 28 + 80 + 19))
xdotool mousemove "$title_x" "$title_y" mousedown 1
for step in 1 2 3 4 5; do xdotool mousemove $((title_x + 30 * step)) $((title_y + 20 * step)); sleep 0.05; done
xdotool mouseup 1
# Its close button, at the right end of the title bar where the drag left it:
# the window goes with its place not yet stored, which it writes as it goes.
xdotool mousemove $((win_x + 20 + 150 + 250 - 18)) $((title_y + 100)) click 1
sleep 0.2
for _ in $(seq 30); do
  [ "$(stored_chat_position)" = "170.0,180.0" ] && break
  sleep 0.1
done
end_own "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null
stored="$(stored_chat_position)"
echo "      stored after the window went: '$stored'"
check "the dragged chat window's place is stored (150 right, 100 down)" [ "$stored" = "170.0,180.0" ]

[ "$failures" = 0 ] && echo "all checks passed" || { echo "$failures check(s) failed"; exit 1; }
