#!/usr/bin/env bash
# Chats with the demo peer 100000001 through the real program on a virtual
# display with a window manager: the peer's greeting opens the chat over the
# session's view; a line typed there and Enter reach the peer (read from the
# stand-in core's journal on its test control socket) and show on the right,
# the peer's answer on the left; Left Shift+Enter breaks the line, Right
# Shift+Enter sends, and Enter on an empty line sends nothing. Run by hand
# after a build:
#
#   ./scripts/check_chat_under_xvfb.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, build/bin/screen_grab, netpbm and python3 (apt-get install xvfb
# openbox xdotool netpbm). chat-session.png goes to the folder given
# (default: scripts/lib/screenshots.sh).
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

# The demo peer greets the user once connected.
export QUILLON_PEERS_FILE="$work/peers.json"
cat >"$QUILLON_PEERS_FILE" <<'JSON'
{
  "peers": [
    {"id": "100000001", "hostname": "demo-desk", "username": "alice",
     "timeline": [{"at_ms": 2500, "event": {"name": "chat_client_mode", "text": "Hello, can you see my screen?"}}]}
  ]
}
JSON

grab_png() { screen_png "$2" "$1"; }
# Rows of the chat window with a blue-grey bubble at its left or right edge
# (the window is 250 px wide and opens at (20, 80) in the view).
bubble_rows() { # bubble_rows left|right
  screen_dump /dev/stdout "$session_window" | xwdtopnm 2>/dev/null | python3 -c '
import sys
data = sys.stdin.buffer.read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos+1].isspace(): pos += 1
    if data[pos:pos+1] == b"#":
        while data[pos:pos+1] != b"\n": pos += 1
        continue
    start = pos
    while not data[pos:pos+1].isspace(): pos += 1
    fields.append(data[start:pos])
w, h = int(fields[1]), int(fields[2])
pixels = data[pos+1:]
left = 20
x = left + 16 if sys.argv[1] == "left" else left + 250 - 16
rows = sum(1 for y in range(h) if pixels[(y * w + x) * 3:(y * w + x) * 3 + 3] == bytes([0x60, 0x7D, 0x8B]))
print(rows)' "$1"
}
# Raw key codes through the X test extension: xdotool adds the left Shift
# key of its own when asked for Shift_R.
keycodes() { # keycodes CODE:down|up ...
  python3 - "$@" <<'PY'
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
for step in sys.argv[1:]:
    code, state = step.split(":")
    xtst.XTestFakeKeyEvent(display, int(code), state == "down", 30)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
PY
}
sends() { control '{"op":"journal"}' "[e['args'][1] for e in a['entries'] if e['op'] == 'session_send_chat']"; }
sends_are() { [ "$(sends)" = "$1" ]; }
rows_above() { [ "$(bubble_rows "$1")" -gt "$2" ]; }

"$program" --connect 100000001 >"${CHAT_LOG:-$work/run.log}" 2>&1 &
pids+=($!)
session_window=$(wait_window '100000001 - Remote Desktop') || { echo "FAIL  the session window did not show"; exit 1; }
xdotool windowactivate --sync "$session_window" 2>/dev/null
xdotool windowsize --sync "$session_window" 1280 800
wait_control_socket
control '{"op":"journal","enable":true}' "a" >/dev/null

check "the peer's greeting opens the chat, on the left" wait_until -t 10 rows_above left 0
greeting=$(steady bubble_rows left)
check "nothing on the right yet" [ "$(bubble_rows right)" -eq 0 ]

# The input line sits at the bottom of the chat window (28 + 80 + 350 down).
xdotool mousemove --window "$session_window" 120 428 click 1
sleep 0.3
xdotool key Return
xdotool type --delay 30 "hello"
xdotool key Return
check "Enter sends the line to the peer (and the empty Enter before sent nothing)" wait_until -t 5 sends_are "['hello']"
check "the line shows on the right" wait_until -t 5 rows_above right 0
check "the peer's answer shows on the left" wait_until -t 5 rows_above left "$greeting"
typed=$(control "{\"op\":\"sessions\"}" "a['sessions'][0]['session']")
check "the chat line did not reach the peer's desktop as keys" \
  [ "$(control "{\"op\":\"desktop\",\"session\":\"$typed\"}" "a['typed']")" = "" ]

# Left Shift+Enter is a line break; Right Shift+Enter sends. (xdotool types
# through the X test extension into the focused input line.)
xdotool type --delay 30 "a"
# xkb key codes: 50 Left Shift, 62 Right Shift, 36 Return.
keycodes 50:down 36:down 36:up 50:up
xdotool type --delay 30 "b"
keycodes 62:down 36:down 36:up 62:up
# The lines reach the peer in the order they were sent: once the one Right
# Shift+Enter sends is there, one that Left Shift+Enter sent would be too.
second_send() { control '{"op":"journal"}' "[e['args'][1] for e in a['entries'] if e['op'] == 'session_send_chat'][1:2]"; }
sent_again() { [ "$(second_send)" != "[]" ]; }
wait_until -q -t 5 sent_again
check "Left Shift+Enter sent nothing" [ "$(second_send)" = "['a\\nb']" ]
check "Right Shift+Enter sends both lines" wait_until -t 5 sends_are "['hello', 'a\\nb']" || echo "      sent: $(sends)"
sleep 1.5
grab_png "$session_window" "$shots/chat-session.png"
echo "wrote $shots/chat-session.png"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
