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
# Needs Xvfb, openbox, xdotool, xclip, x11-utils, python3 and netpbm;
# writes home-autocomplete.png into the screenshot folder
# (scripts/lib/screenshots.sh).
set -uo pipefail

extra_tools=(xclip)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")
# Installed: no help card above the field, so the coordinates below hold.
demo_device '{"installed": true}'

click() { click_in "$main_window" "$1" "$2" 0.4; } # click X Y (main window coordinates)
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
  wait_settled "$main_window"
  click 84 170 # "Remote Assistance"
  wait_settled "$main_window"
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
field_is() { shown=$(field_text); [ "$shown" = "$1" ]; }
click 450 222
xdotool type --delay 60 "100000001"
wait_until field_is "100 000 001"
check "the typed id shows grouped: \"$shown\"" [ "$shown" = "100 000 001" ]

click 576 275 # Connect
remote=$(wait_window "100000001 - Remote Desktop") || remote=
check "Connect opens the remote window for 100000001" [ -n "$remote" ]
check "the session to 100000001 connects" wait_until session_connected 100000001
if [ -n "$remote" ]; then
  eval "$(steady xdotool getwindowgeometry --shell "$remote")"
  # Two grabs 1 s apart differ inside the view.
  live() {
    screen_dump "$work/view-1.xwd"
    sleep 1
    screen_dump "$work/view-2.xwd"
    changed=$(differences "$work/view-1.xwd" "$work/view-2.xwd" "$X" "$((Y + 40))" "$WIDTH" "$((HEIGHT - 40))")
    [ "${changed:-0}" -gt 0 ]
  }
  wait_until live
  check "the peer's desktop is live in the remote window ($changed changed samples)" [ "${changed:-0}" -gt 0 ]
fi

# A new main window, as the next start of the program.
stop_main
start_main "$work/main-2.log"
open_home
wait_until field_is "100 000 001"
check "a new main window offers the peer connected to last: \"$shown\"" [ "$shown" = "100 000 001" ]
click 450 222
xdotool key ctrl+a
xdotool type --delay 80 "1000"
# Rows of the list under the field with the online dot's green (0x4CAF50).
listed() {
  screen_dump "$work/autocomplete.xwd" "$main_window"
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
  [ "$rows" = 3 ]
}
wait_until listed
xwdtopnm "$work/autocomplete.xwd" 2>/dev/null | pnmtopng >"$shots/home-autocomplete.png"
check "\"1000\" lists 100000001 and the discovered demo peers, each online ($rows green dots)" [ "$rows" = 3 ]

echo "screenshot: $shots/home-autocomplete.png"
if [ "$failures" -eq 0 ]; then echo "all checks passed"; else echo "$failures check(s) failed"; exit 1; fi
