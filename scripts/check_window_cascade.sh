#!/usr/bin/env bash
# Session windows opened one after another, in the real program (fresh
# configuration, xdotool on a virtual display of 1600 x 1000 with a window
# manager): with "Open connection in new tab" off, three connections started
# from the command line while the main window runs open three remote windows;
# each one's title bar is at a place of its own and each window lies on the
# screen. Run by hand after a build:
#
#   ./scripts/check_window_cascade.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
demo_device '{"installed": true}'
"$probe" "$core" --set-store local enable-open-new-connections-in-tabs N >/dev/null

# The window's outer frame as "X Y W H" (the program draws its own title bar).
frame_of() { # frame_of WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
# connect PEER: a later start hands it to the running program; the window's id.
connect() {
  "$program" --connect "$1" >>"$work/connect.log" 2>&1
  wait_window "$1 - Remote Desktop"
}
on_screen() { # on_screen X Y W H
  [ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le 1600 ] && [ $(($2 + $4)) -le 1000 ]
}

start_main
frames=()
n=0
for peer in 100000001 100000004 100000006; do
  n=$((n + 1))
  window=$(connect "$peer") || window=
  check "$peer: its window opens" [ -n "$window" ]
  [ -n "$window" ] || continue
  # Its frame is saved a second after it settles: the next one starts from it.
  frame=$(steady frame_of "$window")
  wait_until frame_saved "$work/main.log" "$n" $frame
  frames+=("$frame")
  check "$peer: the window lies on the screen ($frame)" on_screen $frame
done
places=$(printf '%s\n' "${frames[@]}" | awk '{print $1, $2}' | sort -u | wc -l)
check "each of the three title bars is at a place of its own (${frames[*]})" [ "$places" -eq 3 ]
screen_png "$shots/windows-in-a-row.png"

echo "screenshots: $shots"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures check(s) failed"
exit $((failures > 0))
