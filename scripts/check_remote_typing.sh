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
# xdotool x11-utils); with xwd and netpbm it also writes
# docs/screenshots/remote-typing.png.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/bin/tavelin"
for tool in Xvfb openbox xdotool xmessage python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb openbox xdotool x11-utils)"; exit 2; }
done
[ -x "$program" ] || { echo "build first: $program is missing"; exit 2; }

work=$(mktemp -d)
echo "work folder: $work"
export QUILLON_CONFIG_DIR="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
export QUILLON_SIM_CONTROL_SOCKET="$work/sim.sock"
mkdir -p "$QUILLON_CONFIG_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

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

# One request to the test control; prints the answer's field named by a Python expression on "a".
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
# Polls until the expression gives the expected text, for at most 10 s.
wait_for() { # wait_for REQUEST_JSON EXPRESSION EXPECTED
  local got
  for _ in $(seq 100); do
    got=$(control "$1" "$2" 2>/dev/null)
    [ "$got" = "$3" ] && return 0
    sleep 0.1
  done
  echo "      got: $got" >&2
  return 1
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

"$program" --connect 100000001 >"$work/run.log" 2>&1 &
pids+=($!)
session_window=$(wait_window '100000001 - Remote Desktop') || { echo "FAIL  the session window did not show"; exit 1; }
for _ in $(seq 100); do [ -S "$QUILLON_SIM_CONTROL_SOCKET" ] && break; sleep 0.1; done

# The session of the remote-control tab, once connected.
session=
for _ in $(seq 100); do
  session=$(control '{"op":"sessions"}' \
    "next((x['session'] for x in a['sessions'] if x['peer'] == '100000001' and x['phase'] == 'connected'), '')" 2>/dev/null)
  [ -n "$session" ] && break
  sleep 0.1
done
check "the session to 100000001 connects" [ -n "$session" ]
desktop="{\"op\":\"desktop\",\"session\":\"$session\"}"

xdotool windowactivate --sync "$session_window"
sleep 0.5
xdotool type --delay 40 "Hello, Tavelin!"
check "typed text shows on the peer's desktop" wait_for "$desktop" "a['typed']" "Hello, Tavelin!"
check "the peer holds no key after typing" wait_for "$desktop" "a['keys']" "[]"
# The typed text on the peer's desktop, once it has been drawn.
if command -v xwd >/dev/null && command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null; then
  sleep 1
  xwd -root -silent >"$work/typing.xwd"
  xwdtopnm "$work/typing.xwd" 2>/dev/null | pnmtopng >"$root/docs/screenshots/remote-typing.png"
fi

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
