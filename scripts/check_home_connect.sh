#!/usr/bin/env bash
# The home tab's remote-id field in the real program, as a new user meets it
# (fresh configuration folder, the demo peers, xdotool on a virtual display
# with a window manager): a click on the field and the digits 100000001 show
# "100 000 001" (read back through the clipboard), Connect opens the remote
# window for 100000001 with the peer's live desktop (two grabs 1 s apart
# differ inside the view); then, in a new main window, the field offers the
# peer connected to last, and typing "1000" lists it and the demo peers
# discovered on this network, each with a green online dot. The computer
# counts as installed (no help card). Run by hand after a build:
#
#   ./scripts/check_home_connect.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, xclip, x11-utils, python3, xwd and netpbm;
# writes home-autocomplete.png into the screenshot folder (default
# docs/screenshots).
set -uo pipefail

extra_tools=(xclip xwd xwdtopnm pnmtopng)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=${1:-$root/docs/screenshots}
mkdir -p "$shots"
# Installed: no help card above the field, so the coordinates below hold.
demo_device '{"installed": true}'

click() { # click X Y (main window coordinates)
  xdotool mousemove --window "$main_window" "$1" "$2" click 1
  sleep 0.4
}
# The field's text as Ctrl+A, Ctrl+C copies it.
field_text() {
  click 450 222
  xdotool key ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard 2>/dev/null
}
# The main window at 1200 x 800 in the top left corner, on its home tab.
open_home() {
  xdotool windowsize --sync "$main_window" 1200 800
  xdotool windowmove --sync "$main_window" 0 0
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  sleep 1
  click 84 170 # "Remote Assistance"
  sleep 0.6
}
# Prints "changed unchanged": pixels that differ inside and outside the rectangle of two dumps.
differences() { # differences A B X Y W H
  python3 - "$@" <<'PY'
import sys, xwd_pixels
a, b = xwd_pixels.load(sys.argv[1]), xwd_pixels.load(sys.argv[2])
x0, y0, w, h = map(int, sys.argv[3:7])
inside = sum(a(x, y) != b(x, y) for y in range(y0, y0 + h, 3) for x in range(x0, x0 + w, 3))
print(inside)
PY
}

start_main
open_home
click 450 222
xdotool type --delay 60 "100000001"
sleep 0.5
shown=$(field_text)
check "the typed id shows grouped: \"$shown\"" [ "$shown" = "100 000 001" ]

click 576 275 # Connect
remote=$(wait_window "100000001 - Remote Desktop") || remote=
check "Connect opens the remote window for 100000001" [ -n "$remote" ]
session=
for _ in $(seq 100); do
  session=$(control '{"op":"sessions"}' \
    "next((x['session'] for x in a['sessions'] if x['peer'] == '100000001' and x['phase'] == 'connected'), '')" 2>/dev/null)
  [ -n "$session" ] && break
  sleep 0.1
done
check "the session to 100000001 connects" [ -n "$session" ]
if [ -n "$remote" ]; then
  sleep 2
  eval "$(xdotool getwindowgeometry --shell "$remote")"
  xwd -root -silent >"$work/view-1.xwd"
  sleep 1
  xwd -root -silent >"$work/view-2.xwd"
  changed=$(differences "$work/view-1.xwd" "$work/view-2.xwd" "$X" "$((Y + 40))" "$WIDTH" "$((HEIGHT - 40))")
  check "the peer's desktop is live in the remote window ($changed changed samples)" [ "${changed:-0}" -gt 0 ]
fi

# A new main window, as the next start of the program.
kill "$main_pid" 2>/dev/null
wait "$main_pid" 2>/dev/null
sleep 0.5
start_main "$work/main-2.log"
open_home
shown=$(field_text)
check "a new main window offers the peer connected to last: \"$shown\"" [ "$shown" = "100 000 001" ]
click 450 222
xdotool key ctrl+a
xdotool type --delay 80 "1000"
sleep 1.5
xwd -id "$main_window" -silent >"$work/autocomplete.xwd"
xwdtopnm "$work/autocomplete.xwd" 2>/dev/null | pnmtopng >"$shots/home-autocomplete.png"
# Rows of the list under the field with the online dot's green (0x4CAF50).
rows=$(python3 - "$work/autocomplete.xwd" <<'PY'
import sys, xwd_pixels
pixel = xwd_pixels.load(sys.argv[1])
ys = sorted({y for y in range(245, 500) for x in range(205, 560) if pixel(x, y) == (0x4C, 0xAF, 0x50)})
groups = 0
last = -100
for y in ys:
    if y - last > 10:
        groups += 1
    last = y
print(groups)
PY
)
check "\"1000\" lists 100000001 and the discovered demo peers, each online ($rows green dots)" [ "$rows" = 3 ]

echo "screenshot: $shots/home-autocomplete.png"
if [ "$failures" -eq 0 ]; then echo "all checks passed"; else echo "$failures check(s) failed"; exit 1; fi
