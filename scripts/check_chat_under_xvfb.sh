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

root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/bin/tavelin"
for tool in Xvfb openbox xdotool xwdtopnm python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb openbox xdotool netpbm)"; exit 2; }
done
[ -x "$program" ] || { echo "build first: $program is missing"; exit 2; }

work=$(mktemp -d)
source "$root/scripts/lib/screenshots.sh"
shots=$(shots_folder "$work" "${1:-}")
echo "work folder: $work"
export QUILLON_CONFIG_DIR="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
export QUILLON_SIM_CONTROL_SOCKET="$work/sim.sock"
mkdir -p "$QUILLON_CONFIG_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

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

display=
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display"; exit 2; }
export DISPLAY=$display

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

failures=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "PASS  $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
}
# One request to the test control; prints a Python expression on the answer "a".
control() { # control REQUEST_JSON EXPRESSION
  python3 - "$QUILLON_SIM_CONTROL_SOCKET" "$1" "$2" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
data = b""
while not data.endswith(b"\n"):
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
a = json.loads(data)
print(eval(sys.argv[3]))
PY
}
wait_for() { # wait_for SECONDS CONDITION...
  local deadline=$((SECONDS + $1)); shift
  while [ "$SECONDS" -lt "$deadline" ]; do "$@" && return 0; sleep 0.1; done
  "$@"
}
window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
wait_window() {
  for _ in $(seq 100); do
    local id; id=$(window_of "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
grab_png() { screen_png "$2" "$1"; }
# Rows of the chat window with a blue-grey bubble at its left or right edge
# (the window is 250 px wide and opens at (20, 80) in the view).
bubble_rows() { # bubble_rows left|right
  xwd -id "$session_window" -silent | xwdtopnm 2>/dev/null | python3 -c '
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
for _ in $(seq 100); do [ -S "$QUILLON_SIM_CONTROL_SOCKET" ] && break; sleep 0.1; done
control '{"op":"journal","enable":true}' "a" >/dev/null

check "the peer's greeting opens the chat, on the left" wait_for 10 rows_above left 0
sleep 0.5
greeting=$(bubble_rows left)
check "nothing on the right yet" [ "$(bubble_rows right)" -eq 0 ]

# The input line sits at the bottom of the chat window (28 + 80 + 350 down).
xdotool mousemove --window "$session_window" 120 428 click 1
sleep 0.3
xdotool key Return
xdotool type --delay 30 "hello"
xdotool key Return
check "Enter sends the line to the peer (and the empty Enter before sent nothing)" wait_for 5 sends_are "['hello']"
check "the line shows on the right" wait_for 5 rows_above right 0
check "the peer's answer shows on the left" wait_for 5 rows_above left "$greeting"
typed=$(control "{\"op\":\"sessions\"}" "a['sessions'][0]['session']")
check "the chat line did not reach the peer's desktop as keys" \
  [ "$(control "{\"op\":\"desktop\",\"session\":\"$typed\"}" "a['typed']")" = "" ]

# Left Shift+Enter is a line break; Right Shift+Enter sends. (xdotool types
# through the X test extension into the focused input line.)
xdotool type --delay 30 "a"
# xkb key codes: 50 Left Shift, 62 Right Shift, 36 Return.
keycodes 50:down 36:down 36:up 50:up
xdotool type --delay 30 "b"
sleep 0.3
check "Left Shift+Enter sent nothing" sends_are "['hello']"
keycodes 62:down 36:down 36:up 62:up
check "Right Shift+Enter sends both lines" wait_for 5 sends_are "['hello', 'a\\nb']" || echo "      sent: $(sends)"
sleep 1.5
grab_png "$session_window" "$shots/chat-session.png"
echo "wrote $shots/chat-session.png"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
