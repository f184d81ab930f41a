#!/usr/bin/env bash
# Checks the session dialogs a user meets while connected to the demo peer
# 100000001, through the real program on a virtual display: the incoming
# print job (answered with Enter: the job is printed and its spooled file
# goes) and the screenshot dialog (saved through the file dialog as a PNG).
# Run by hand after a build:
#
#   ./scripts/check_session_dialogs_under_xvfb.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, build/bin/screen_grab and netpbm (apt-get install xvfb openbox
# xdotool netpbm). print-job.png and screenshot-dialog.png go to the
# folder given (default: scripts/lib/screenshots.sh).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/bin/tavelin"
for tool in Xvfb openbox xdotool xwdtopnm pnmtopng; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb openbox xdotool netpbm)"; exit 2; }
done
[ -x "$program" ] || { echo "build first: $program is missing"; exit 2; }

work=$(mktemp -d)
source "$root/scripts/lib/screenshots.sh"
shots=$(shots_folder "$work" "${1:-}")
echo "work folder: $work"
export QUILLON_CONFIG_DIR="$work/config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$QUILLON_CONFIG_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

# The demo peer, sending a print job and then a screenshot once connected.
export QUILLON_PEERS_FILE="$work/peers.json"
cat >"$QUILLON_PEERS_FILE" <<'JSON'
{
  "printers": ["Office Laser", "Label Printer", "Tavelin Printer"],
  "peers": [
    {"id": "100000001", "hostname": "demo-desk", "username": "alice",
     "timeline": [{"at_ms": 2500, "event": {"name": "printer_request"}},
                  {"at_ms": 9000, "event": {"name": "screenshot"}}]}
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
window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
wait_window() {
  for _ in $(seq 100); do
    local id; id=$(window_of "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
wait_for() { # wait_for SECONDS CONDITION...
  local tenths=$(($1 * 10)); shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
grab() { screen_png "$2" "$1"; }
spooled() { ls "$QUILLON_CONFIG_DIR"/spool/job-*.pdf >/dev/null 2>&1; }
not_spooled() { ! spooled; }

"$program" --connect 100000001 >"$work/run.log" 2>&1 &
pids+=($!)
session=$(wait_window '100000001 - Remote Desktop') || { echo "FAIL  the session window did not show"; exit 1; }
xdotool windowactivate --sync "$session" 2>/dev/null
xdotool windowsize "$session" 1280 800
check "the peer's print job is spooled by the core" wait_for 10 spooled
sleep 1
grab "$session" "$shots/print-job.png"
echo "wrote $shots/print-job.png"
# Enter is the dialog's OK: the job goes to the default printer.
xdotool windowactivate --sync "$session" 2>/dev/null
xdotool key --window "$session" Return
check "OK prints the job: its spooled file is gone" wait_for 5 not_spooled

# The screenshot dialog, centred in the 1280 x 800 window: "Save as..." is
# its first button (at 486, 444 with the English texts).
sleep 7
grab "$session" "$shots/screenshot-dialog.png"
echo "wrote $shots/screenshot-dialog.png"
target="$work/saved-shot.png"
xdotool windowactivate --sync "$session" 2>/dev/null
xdotool mousemove --window "$session" 486 444 click 1
chooser=$(wait_window 'Save as')
check "Save as... opens the save-file dialog" [ -n "$chooser" ]
if [ -n "$chooser" ]; then
  xdotool windowactivate --sync "$chooser" 2>/dev/null
  sleep 0.5
  xdotool key --window "$chooser" ctrl+a
  xdotool type --window "$chooser" --delay 20 "$target"
  xdotool key --window "$chooser" Return
fi
saved() { [ -s "$target" ] && [ "$(head -c 8 "$target" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ]; }
check "the screenshot is saved as a PNG file" wait_for 10 saved

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
