# Sourced by the scripts that check a session window on a virtual display:
# a work folder with its own configuration, Xvfb and openbox, the stand-in
# core's test control on a local socket, and small helpers. After sourcing,
# `start_session PEER` runs `tavelin --connect PEER` and sets
# $session_window (the X window) and $session (the core's session id);
# `start_main` runs `tavelin` and sets $main_window; `demo_device JSON`
# gives the demo peers a "device" object (this computer as the stand-in
# core simulates it).
#
# Set before sourcing: extra_tools (more programs the script needs; a
# missing one fails the script), window_manager=none (no openbox: windows
# map where they ask to).
#
# The programs come from the build named by TAVELIN_BUILD (default build/,
# see scripts/lib/screenshots.sh). Needs Xvfb, openbox, xdotool, x11-utils,
# netpbm and python3 (scripts/setup.sh installs them).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The scripts' Python reads screen grabs through scripts/lib/xwd_pixels.py.
export PYTHONPATH="$root/scripts/lib${PYTHONPATH:+:$PYTHONPATH}"
source "$root/scripts/lib/screenshots.sh"
program="$bin/tavelin"
[ "${window_manager:-openbox}" = none ] || extra_tools+=(openbox)
for tool in Xvfb xdotool xdpyinfo xprop python3 xwdtopnm pnmtopng ${extra_tools[@]+"${extra_tools[@]}"}; do
  command -v "$tool" >/dev/null || { echo "FAIL  missing $tool (scripts/setup.sh installs it)"; exit 2; }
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

# Process numbers wrap (at 32768 on a default Linux) and checks side by side
# start thousands of programs a minute: the number of a process that ended
# soon names another script's Xvfb or program. Signals and "is it running"
# go only to the processes this shell started and has not seen end.
own_child() { # own_child PID: a running process this shell started
  local stat rest
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  rest=${stat#* }
  [ "${stat%% *}" != Z ] && [ "${rest%% *}" = "$$" ]
}
end_own() { # end_own [-SIGNAL] PID...: signals those of the PIDs that own_child names
  local signal=-TERM pid
  case ${1:-} in -*) signal=$1; shift ;; esac
  for pid in "$@"; do own_child "$pid" && kill "$signal" "$pid" 2>/dev/null; done
  return 0
}

pids=()
cleanup() {
  end_own ${pids[@]+"${pids[@]}"}
  wait 2>/dev/null
  [ -n "${shots:-}" ] && echo "screen grabs: $shots"
}
trap cleanup EXIT

# Xvfb picks a free display itself and names it once it listens: scripts
# started side by side never race for one. -noreset: a server left by its last
# client resets, and a client knocking then is refused; with eight scripts
# starting at once, openbox was refused about once in 150 starts.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 display_number <"$work/display"
[ -n "${display_number:-}" ] || { echo "FAIL  Xvfb did not start"; cat "$work/xvfb.log"; exit 2; }
export DISPLAY=":$display_number"

# Polls COMMAND until it succeeds, for at most SECONDS (20) times
# TAVELIN_CHECK_PATIENCE (1; scripts/run-checks.sh raises it for the
# sanitizer build's slower program); names the command when it gives up,
# unless -q. It polls every 0.1 s for the first 2 s, then every 0.3 s (a long
# wait is the sanitizer build's slow start, and each poll starts programs),
# or every INTERVAL s for something that stands only a moment.
wait_until() { # wait_until [-q] [-t SECONDS] [-i INTERVAL] COMMAND...
  local seconds=20 quiet= interval=
  [ "$1" = -q ] && { quiet=1; shift; }
  [ "$1" = -t ] && { seconds=$2; shift 2; }
  [ "$1" = -i ] && { interval=$2; shift 2; }
  seconds=$((seconds * ${TAVELIN_CHECK_PATIENCE:-1}))
  # Names of their own: a condition may set a variable of the caller's.
  local wait_start=${EPOCHREALTIME/[.,]/} wait_ms
  until "$@"; do
    wait_ms=${EPOCHREALTIME/[.,]/}
    wait_ms=$(((wait_ms - wait_start) / 1000))
    if [ $wait_ms -ge $((seconds * 1000)) ]; then
      [ -n "$quiet" ] || echo "      gave up after $seconds s: $*" >&2
      return 1
    fi
    if [ -n "$interval" ]; then pause "$interval"
    elif [ $wait_ms -lt 2000 ]; then pause 0.1; else pause 0.3; fi
  done
}
# A sleep without starting a program: a read that times out on a pipe that
# never has data.
exec {pause_fd}<> <(:)
pause() { read -r -t "$1" -u "$pause_fd" _ || :; }

# xdotool's --sync waits for the window to change with no end of its own (a
# script once hung at a window's resize and move until its time ran out): it
# gets one here, and the checks that follow judge the window.
xdotool() {
  case " $* " in
    *" --sync "*)
      local limit=$((10 * ${TAVELIN_CHECK_PATIENCE:-1}))
      timeout "$limit" xdotool "$@" && return 0
      local status=$?
      [ $status -eq 124 ] && echo "      xdotool $* did not end within $limit s" >&2
      return $status
      ;;
    *) command xdotool "$@" ;;
  esac
}

if [ "${window_manager:-openbox}" != none ]; then
  openbox >"$work/openbox.log" 2>&1 &
  openbox_pid=$!
  pids+=("$openbox_pid")
  # Windows mapped before openbox manages the screen would keep no frame.
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  wm_started_or_ended() { wm_running || ! own_child "$openbox_pid"; }
  wait_until -t 60 wm_started_or_ended && wm_running || { echo "FAIL  openbox did not start"; cat "$work/openbox.log"; exit 2; }
fi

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
# Polls until the expression gives the expected text, for at most 20 s.
wait_for() { # wait_for REQUEST_JSON EXPRESSION EXPECTED
  local got
  wait_until answers "$@" && return 0
  echo "      got: $got" >&2
  return 1
}
answers() { got=$(control "$1" "$2" 2>/dev/null); [ "$got" = "$3" ]; }
# Until the program's test control socket is there.
wait_control_socket() { wait_until [ -S "$QUILLON_SIM_CONTROL_SOCKET" ]; }

window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
wait_window() { # wait_window TITLE: prints the visible window with the title, once there is one
  local id
  wait_until window_shown "$1" && echo "$id"
}
window_shown() { id=$(window_of "$1"); [ -n "$id" ]; }
wait_gone() { # wait_gone TITLE: no visible window has the title
  wait_until window_gone "$1"
}
window_gone() { [ -z "$(window_of "$1")" ]; }
active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; } # active_is WINDOW: it has the focus
# The program logs each window frame it saves, a second after the window
# settles: "Saving frame: ID: WIDTH/HEIGHT, offset:X/Y, ...".
frame_saved() { # frame_saved LOG ID X Y WIDTH HEIGHT
  grep -q "Saving frame: $2: $5/$6, offset:$3/$4," "$1"
}
# A digest of a box of a dump (every second pixel).
box_digest_of() { # box_digest_of DUMP X Y WIDTH HEIGHT
  python3 - "$@" <<'PY'
import hashlib, sys, xwd_pixels
p = xwd_pixels.load(sys.argv[1])
x, y, w, h = map(int, sys.argv[2:6])
print(hashlib.sha1(p.box(x, y, w, h, 2)).hexdigest()[:12])
PY
}
# The same of a box of the screen, from a fresh grab.
box_digest_now() { # box_digest_now X Y WIDTH HEIGHT
  screen_dump "$work/box.xwd"
  box_digest_of "$work/box.xwd" "$@"
}
# A click at a point of a window, then a pause for what it opens.
click_in() { # click_in WINDOW X Y PAUSE
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep "$4"
}
# Until a box of the screen shows the same in two grabs 0.3 s apart: a dialog
# over a live picture has stopped changing.
wait_box_settled() { # wait_box_settled X Y WIDTH HEIGHT
  steady box_digest_now "$@" >/dev/null
}

# The app's menus open in a layer of the window they belong to, below and
# right of the point clicked. click_for_menu clicks at a point of the screen
# and waits until a grab there has changed into a surface of the theme with
# rows of text on it; wait_menu_closed then waits until it is as before.
click_for_menu() { # click_for_menu X Y [THEME]
  menu_box=($(($1 + 20)) $(($2 + 30)) 120 60)
  menu_theme=${3:-light}
  local before
  before=$(box_digest_now "${menu_box[@]}")
  xdotool mousemove "$1" "$2" click 1
  wait_until menu_shown "$before"
  menu_closed_digest=$before
}
menu_shown() { # menu_shown DIGEST_BEFORE
  [ "$(box_digest_now "${menu_box[@]}")" != "$1" ] && surface_reads "$work/box.xwd" "${menu_box[@]}" "$menu_theme" 2>/dev/null
}
wait_menu_closed() { wait_until menu_box_is "$menu_closed_digest"; }
menu_box_is() { [ "$(box_digest_now "${menu_box[@]}")" = "$1" ]; }

# Something shown for a moment (a toast) is caught by grabbing the screen
# from before the action on: start_grabbing DIR grabs into DIR/grab-N.xwd
# every 0.1 s in the background, stop_grabbing ends it; grabs_show CMD runs
# CMD with each grab not yet looked at, until one passes.
start_grabbing() { # start_grabbing DIR
  grabs=$1
  grabs_seen=0
  mkdir -p "$grabs"
  (n=0; while :; do screen_dump "$grabs/grab-$n.xwd.part" && mv "$grabs/grab-$n.xwd.part" "$grabs/grab-$n.xwd"; n=$((n + 1)); sleep 0.1; done) &
  grabber=$!
  pids+=("$grabber")
}
stop_grabbing() { end_own "$grabber"; wait "$grabber" 2>/dev/null; rm -f "$grabs"/*.part; }
grabs_show() { # grabs_show CMD...: CMD FILE for the grabs not seen yet (the ones that fail go)
  while [ -e "$grabs/grab-$grabs_seen.xwd" ]; do
    "$@" "$grabs/grab-$grabs_seen.xwd" && return 0
    rm -f "$grabs/grab-$grabs_seen.xwd"
    grabs_seen=$((grabs_seen + 1))
  done
  return 1
}

# The first frames of the session's desktop have been shown: its view takes
# input from then on.
wait_first_frame() { # wait_first_frame [SESSION]
  wait_for '{"op":"sessions"}' "next(x['frames_released'] + x.get('texture_frames', 0) > 0 for x in a['sessions'] if x['session'] == '${1:-$session}')" True
}
not() { ! "$@"; }
wait_exit() { # wait_exit PID: the process has ended
  wait_until process_gone "$1"
}
process_gone() { ! own_child "$1"; }

# What a window (or the screen) shows, once two grabs GAP (0.2 s) apart are
# the same; at most SECONDS (5). For a grab of something that has to stop
# moving; a longer gap for a program that can be busy building a page for
# longer than that without drawing.
wait_settled() { # wait_settled [-t SECONDS] [-g GAP] [WINDOW]
  local seconds=5 settle_gap=0.2
  [ "${1:-}" = -t ] && { seconds=$2; shift 2; }
  [ "${1:-}" = -g ] && { settle_gap=$2; shift 2; }
  local before="" now
  wait_until -q -t "$seconds" grab_unchanged "${1:-}"
}
grab_unchanged() {
  now=$(screen_dump /dev/stdout "$1" | cksum)
  [ "$now" = "$before" ] && return 0
  before=$now
  sleep "$settle_gap"
  return 1
}

# Runs COMMAND (a click, a key) and waits until what a still window shows has
# changed and settled again: for an action that opens or closes a page or a
# dialog.
changes() { # changes WINDOW COMMAND...
  local window=$1 before
  shift
  before=$(screen_dump /dev/stdout "$window" | cksum)
  "$@"
  wait_until window_changed "$window" "$before" && wait_settled "$window"
}
window_changed() { [ "$(screen_dump /dev/stdout "$1" | cksum)" != "$2" ]; }
# Clicks at a point of a still window (its coordinates) once the pointer's
# hover there has settled, and waits for what the click changes.
click_page() { # click_page WINDOW X Y
  xdotool mousemove --window "$1" "$2" "$3"
  wait_settled "$1"
  changes "$1" xdotool click 1
}

# Types TEXT into the field that has the keyboard in WINDOW (a system file
# dialog's name field), in place of what it held, and reads it back through
# the clipboard before returning: on a busy machine the file dialog's
# completion rewrote the field while the keys came (two list entries, quoted,
# instead of the path typed), so the text is typed again until the field
# holds it. Needs xclip (extra_tools).
type_into_field() { # type_into_field WINDOW TEXT
  local try
  for try in 1 2 3; do
    xdotool windowactivate --sync "$1" 2>/dev/null
    wait_settled "$1"
    xdotool key ctrl+a
    xdotool type --delay 5 "$2"
    wait_until -q -t 5 field_holds "$2" && return 0
  done
  echo "      the field of window $1 does not hold $2" >&2
  return 1
}
field_holds() { # field_holds TEXT: what the focused field holds, copied
  xdotool key ctrl+a ctrl+c
  [ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]
}

# Prints what COMMAND prints once two runs 0.3 s apart print the same; at
# most SECONDS (5). For a size or a place that has to stop changing.
steady() { # steady [-t SECONDS] COMMAND...
  local seconds=5
  [ "$1" = -t ] && { seconds=$2; shift 2; }
  local previous=$'\1' current
  wait_until -q -t "$seconds" output_repeats "$@"
  echo "$current"
}
output_repeats() {
  current=$("$@")
  [ "$current" = "$previous" ] && return 0
  previous=$current
  sleep 0.2
  return 1
}

# The whole screen as a PNG.
screenshot() { # screenshot FILE
  screen_png "$1"
}

start_session() { # start_session PEER
  "$program" --connect "$1" >"$work/run.log" 2>&1 &
  pids+=($!)
  session_window=$(wait_window "$1 - Remote Desktop") || { echo "FAIL  the session window did not show"; exit 1; }
  wait_control_socket
  # The session of the remote-control tab, once connected.
  session=
  wait_until session_connected "$1"
  check "the session to $1 connects" [ -n "$session" ]
  desktop="{\"op\":\"desktop\",\"session\":\"$session\"}"
}

session_connected() { # session_connected PEER: sets $session to its connected session
  session=$(control '{"op":"sessions"}' \
    "next((x['session'] for x in a['sessions'] if x['peer'] == '$1' and x['phase'] == 'connected'), '')" 2>/dev/null)
  [ -n "$session" ]
}

start_main() { # start_main [LOG]: the main window, as a user starts the program
  "$program" >"${1:-$work/main.log}" 2>&1 &
  main_pid=$!
  pids+=("$main_pid")
  main_window=$(wait_window '^Tavelin$') || { echo "FAIL  the main window did not show"; exit 1; }
  wait_control_socket
}

# The main window in a theme, 1200 x 800 at the screen's corner (needs
# need_core_probe), and its end.
start_main_themed() { # start_main_themed THEME
  "$probe" "$core" --set-store local theme "$1" >/dev/null
  start_main "$work/main-$1.log"
  xdotool windowsize --sync "$main_window" 1200 800
  xdotool windowmove --sync "$main_window" 0 0
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  wait_settled "$main_window"
}
stop_main() {
  end_own "$main_pid"
  wait "$main_pid" 2>/dev/null
  wait_gone '^Tavelin$'
}

# The stand-in core and its probe from the build (they name the core
# library to the program and read its state back).
need_core_probe() {
  probe="$bin/core_probe"
  core="$bin/libquillon.so"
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
