#!/usr/bin/env bash
# Connecting as a new user does, on a virtual display with a window manager:
# the password of 100000002 (a wrong one first), the second factor of
# 100000003, the acceptance wait of 100000004, the refusal of 100000005, the
# lost connection of 100000007 that comes back by itself, the relay hint of
# 100000009 and an unknown id. What the peers saw is read from the stand-in
# core's test control on a local socket. Run by hand after a build:
#
#   ./scripts/check_connection_dialogs.sh
#
# Needs Xvfb, openbox and xdotool; with xwd and netpbm it also writes
# docs/screenshots/password-dialog.png, reconnect-countdown.png and relay-hint.png.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/bin/tavelin"
for tool in Xvfb openbox xdotool python3; do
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


phase_of() { # phase_of PEER: the phase of the newest session to the peer
  control '{"op":"sessions"}' "next((x['phase'] for x in reversed(a['sessions']) if x['peer'] == '$1'), '')" 2>/dev/null
}
session_of() {
  control '{"op":"sessions"}' "next((x['session'] for x in reversed(a['sessions']) if x['peer'] == '$1'), '')" 2>/dev/null
}
wait_phase() { # wait_phase PEER PHASE [SECONDS]
  local got
  for _ in $(seq $(( ${3:-10} * 10 ))); do
    got=$(phase_of "$1")
    [ "$got" = "$2" ] && return 0
    sleep 0.1
  done
  echo "      phase: $got" >&2
  return 1
}
# The journal's arguments of one operation, as a Python list of lists.
journal_args() { # journal_args OP
  control '{"op":"journal"}' "[e['args'][1:] for e in a['entries'] if e['op'] == '$1']"
}
# The program's log has a line with the text, within 10 s (the session logs each box's type).
wait_log() { # wait_log TEXT
  for _ in $(seq 100); do
    grep -qF "$1" "$log" && return 0
    sleep 0.1
  done
  return 1
}
shot() { # shot NAME
  if command -v xwd >/dev/null && command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null; then
    xwd -root -silent >"$work/shot.xwd"
    xwdtopnm "$work/shot.xwd" 2>/dev/null | pnmtopng >"$root/docs/screenshots/$1.png"
  fi
}
app=
log=
start() { # start PEER: the program connecting to the peer, its window in front
  [ -n "$app" ] && { kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; }
  log="$work/run-$1.log"
  "$program" --connect "$1" >"$log" 2>&1 &
  app=$!
  pids+=($app)
  local window
  window=$(wait_window "$1 - Remote Desktop") || { echo "FAIL  the session window of $1 did not show"; return 1; }
  for _ in $(seq 100); do [ -S "$QUILLON_SIM_CONTROL_SOCKET" ] && break; sleep 0.1; done
  control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
  xdotool windowactivate --sync "$window"
}

# The access password: a wrong one, Retry, the right one, the desktop.
start 100000002
check "100000002 asks for the password" wait_phase 100000002 awaiting_password
sleep 1
xdotool type --delay 40 "wrong"
shot password-dialog
xdotool key Return
check "a wrong password brings the wrong-password box" wait_log "msgbox re-input-password"
check "the wrong password went to the peer" wait_for '{"op":"journal"}' "[x[3] for x in [e['args'] for e in a['entries'] if e['op'] == 'session_login']]" "['wrong']"
sleep 1
xdotool key Return
sleep 1
xdotool type --delay 40 "  demo123  "
xdotool key Return
check "demo123 (trimmed) logs in" wait_for '{"op":"journal"}' "[x[3] for x in [e['args'] for e in a['entries'] if e['op'] == 'session_login']]" "['wrong', 'demo123']"
check "100000002 connects" wait_phase 100000002 connected
check "the wait for the first image shows" wait_log "msgbox success"
session=$(session_of 100000002)
check "its frames are taken" wait_for "{\"op\":\"sessions\"}" "next(x['frames_released'] + x.get('texture_frames', 0) > 0 for x in a['sessions'] if x['session'] == '$session')" "True"

# The second factor after the password.
start 100000003
check "100000003 asks for the password" wait_phase 100000003 awaiting_password
sleep 1
xdotool type --delay 40 "demo123"
xdotool key Return
check "100000003 then asks for the code" wait_phase 100000003 awaiting_second_factor
sleep 1
xdotool type --delay 40 "123456"
xdotool key Return
check "the code connects 100000003" wait_phase 100000003 connected

start 100000004
check "100000004 shows the acceptance wait" wait_log "msgbox wait-remote-accept-nook"
check "100000004 accepts" wait_phase 100000004 connected 8

start 100000005
check "100000005 refuses" wait_phase 100000005 failed 8
check "the refusal box shows" wait_log "msgbox error"

start 100000009
check "the relay hint stops 100000009" wait_phase 100000009 failed
sleep 1
shot relay-hint
check "100000009 is not connected without the relay" [ "$(phase_of 100000009)" = failed ]

start 100000123
check "an unknown id is offline" wait_phase 100000123 failed

# Lost after 20 s, then back by itself after the countdown.
start 100000007
check "100000007 connects" wait_phase 100000007 connected
check "100000007 loses the connection" wait_phase 100000007 lost 25
check "the lost connection counts down to its reconnect" wait_log "msgbox error"
shot reconnect-countdown
check "100000007 comes back by itself" wait_phase 100000007 connected 10

echo "$failures failed"
exit $((failures > 0))
