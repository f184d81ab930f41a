# Sourced by the scripts that check a session window on a virtual display:
# a work folder with its own configuration, Xvfb and openbox, the stand-in
# core's test control on a local socket, and small helpers. After sourcing,
# `start_session PEER` runs `tavelin --connect PEER` and sets
# $session_window (the X window) and $session (the core's session id);
# `start_main` runs `tavelin` and sets $main_window; `demo_device JSON`
# gives the demo peers a "device" object (this computer as the stand-in
# core simulates it).
#
# Needs Xvfb, openbox, xdotool and python3.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The scripts' Python reads screen grabs through scripts/lib/xwd_pixels.py.
export PYTHONPATH="$root/scripts/lib${PYTHONPATH:+:$PYTHONPATH}"
program="$root/build/bin/tavelin"
for tool in Xvfb openbox xdotool xdpyinfo python3 ${extra_tools[@]+"${extra_tools[@]}"}; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb openbox xdotool x11-utils)"; exit 2; }
done
[ -x "$program" ] || { echo "build first: $program is missing"; exit 2; }

work=$(mktemp -d)
echo "work folder: $work"
source "$root/scripts/lib/screenshots.sh"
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
  [ -n "${shots:-}" ] && echo "screen grabs: $shots"
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

failures=0
# Conditions are joined by a quoted '&&' argument: an unquoted && would end the
# call, and what follows it would count for nothing.
check() { # check NAME CONDITION ['&&' CONDITION]...
  local name=$1; shift
  local ok=1 arg
  local -a condition=()
  for arg in "$@" '&&'; do
    if [ "$arg" = '&&' ]; then
      { [ ${#condition[@]} -gt 0 ] && "${condition[@]}"; } || ok=0
      condition=()
    else
      condition+=("$arg")
    fi
  done
  if [ $ok = 1 ]; then echo "PASS  $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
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

# The whole screen as a PNG, when netpbm is there.
screenshot() { # screenshot FILE
  if command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null; then
    screen_png "$1"
  fi
}

start_session() { # start_session PEER
  "$program" --connect "$1" >"$work/run.log" 2>&1 &
  pids+=($!)
  session_window=$(wait_window "$1 - Remote Desktop") || { echo "FAIL  the session window did not show"; exit 1; }
  for _ in $(seq 100); do [ -S "$QUILLON_SIM_CONTROL_SOCKET" ] && break; sleep 0.1; done
  # The session of the remote-control tab, once connected.
  session=
  for _ in $(seq 100); do
    session=$(control '{"op":"sessions"}' \
      "next((x['session'] for x in a['sessions'] if x['peer'] == '$1' and x['phase'] == 'connected'), '')" 2>/dev/null)
    [ -n "$session" ] && break
    sleep 0.1
  done
  check "the session to $1 connects" [ -n "$session" ]
  desktop="{\"op\":\"desktop\",\"session\":\"$session\"}"
}

start_main() { # start_main [LOG]: the main window, as a user starts the program
  "$program" >"${1:-$work/main.log}" 2>&1 &
  main_pid=$!
  pids+=("$main_pid")
  main_window=$(wait_window '^Tavelin$') || { echo "FAIL  the main window did not show"; exit 1; }
  for _ in $(seq 100); do [ -S "$QUILLON_SIM_CONTROL_SOCKET" ] && break; sleep 0.1; done
}

# The main window in a theme, 1200 x 800 at the screen's corner (needs
# need_core_probe), and its end.
start_main_themed() { # start_main_themed THEME
  "$probe" "$core" --set-store local theme "$1" >/dev/null
  start_main "$work/main-$1.log"
  xdotool windowsize --sync "$main_window" 1200 800
  xdotool windowmove --sync "$main_window" 0 0
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  sleep 1
}
stop_main() {
  kill "$main_pid" 2>/dev/null
  wait "$main_pid" 2>/dev/null
  sleep 0.5
}

# The stand-in core and its probe from the default build (they name the core
# library to the program and read its state back).
need_core_probe() {
  probe="$root/build/bin/core_probe"
  core="$root/build/bin/libquillon.so"
  [ -x "$probe" ] || { echo "build first: $probe is missing"; exit 2; }
}

demo_device() { # demo_device '{"installed": true, ...}': the demo peers with this device's state
  python3 - "$root/core/peers/demo_peers.json" "$work/peers.json" "$1" <<'PY'
import json, sys
document = json.load(open(sys.argv[1]))
document["device"] = json.loads(sys.argv[3])
json.dump(document, open(sys.argv[2], "w"))
PY
  export QUILLON_PEERS_FILE="$work/peers.json"
}
