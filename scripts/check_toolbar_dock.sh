#!/usr/bin/env bash
# The session toolbar's place through the real program, on a virtual display
# with a window manager: in `tavelin --connect 100000001` the toolbar (its
# accent-coloured buttons, found in a grab) shows at the top centre of the
# view. With "allow-multi-edge-toolbar-dock" "Y" stored before the start,
# dragging its handle (found in the grab, below the buttons) to the right
# edge with xdotool docks it there, upright, and it is there again after the
# program is restarted. Run by hand after a build:
#
#   ./scripts/check_toolbar_dock.sh
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and build/bin/screen_grab.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"

python3 - "$QUILLON_CONFIG_DIR/local.json" <<'PY'
import json, sys
with open(sys.argv[1], "w") as f:
    json.dump({"": {"allow-multi-edge-toolbar-dock": "Y"}}, f)
PY

# The toolbar in a grab of the window: the box of its accent-coloured
# (0x463bd6) pixels, and the drag handle's centre, the left end of the
# light strip below a top bar (or left of a right bar). Prints
# "x0 y0 x1 y1 hx hy" in screen coordinates, or nothing.
toolbar_box() { # toolbar_box X Y W H
  screen_dump "$work/grab.xwd"
  python3 - "$work/grab.xwd" "$@" <<'PY'
import sys
from xwd_pixels import load
pixel = load(sys.argv[1])
def accent(c):
    r, g, b = c
    return abs(r - 0x46) < 24 and abs(g - 0x3b) < 24 and abs(b - 0xd6) < 30
def light(c):
    return min(c) >= 230
wx, wy, ww, wh = map(int, sys.argv[2:])
# Below the tab strip, whose current tab is underlined in the accent.
wy, wh = wy + 32, wh - 32
xs, ys = [], []
for y in range(wy, wy + wh):
    for x in range(wx, wx + ww, 2):
        if accent(pixel(x, y)):
            xs.append(x); ys.append(y)
if len(xs) < 50:
    sys.exit(0)
x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
hx = hy = -1
# The strip is the first light run below (or beside) the bar that is much
# shorter than the bar's own frame.
if x1 - x0 >= y1 - y0:  # a bar lying along the top: its strip is below
    cx = (x0 + x1) // 2
    for y in range(y1 + 1, min(y1 + 60, wy + wh)):
        if not light(pixel(cx, y)):
            continue
        a = b = cx
        while a > wx and light(pixel(a - 1, y)):
            a -= 1
        while b < wx + ww - 1 and light(pixel(b + 1, y)):
            b += 1
        if 20 < b - a < (x1 - x0) // 2:
            hx, hy = a + 9, y + 9
            break
else:  # an upright bar: its strip is on the side away from the edge
    cy = (y0 + y1) // 2
    for x in range(x0 - 1, max(x0 - 60, wx), -1):
        if not light(pixel(x, cy)):
            continue
        a = b = cy
        while a > wy and light(pixel(x, a - 1)):
            a -= 1
        while b < wy + wh - 1 and light(pixel(x, b + 1)):
            b += 1
        if 20 < b - a < (y1 - y0) // 2:
            hx, hy = x - 9, a + 9
            break
print(x0, y0, x1, y1, hx, hy)
PY
}

window_geometry() {
  xdotool getwindowgeometry --shell "$session_window" \
    | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}
# Waits up to 10 s for the toolbar; sets box and wx wy ww wh.
find_toolbar() {
  read -r wx wy ww wh <<<"$(window_geometry)"
  box=
  for _ in $(seq 50); do
    box=$(toolbar_box "$wx" "$wy" "$ww" "$wh")
    [ -n "$box" ] && return 0
    sleep 0.2
  done
  return 1
}
at_top_centre() {
  read -r x0 y0 x1 y1 _ _ <<<"$box"
  local centre=$(((x0 + x1) / 2)) middle=$((wx + ww / 2))
  [ $((centre - middle)) -le 30 ] && [ $((middle - centre)) -le 30 ] && [ $((y0 - wy)) -le 80 ] && [ $((x1 - x0)) -gt $((y1 - y0)) ]
}
at_right_edge() {
  read -r x0 y0 x1 y1 _ _ <<<"$box"
  [ $((wx + ww - x1)) -le 40 ] && [ $((y1 - y0)) -gt $((x1 - x0)) ]
}

# The pointer stays off the image, where the unpinned bar would fold after 5 s.
xdotool mousemove 5 5
start_session 100000001
wait_first_frame
xdotool windowactivate --sync "$session_window"
check "the toolbar shows" find_toolbar
echo "      toolbar at: $box (window $wx $wy $ww $wh)"
check "the toolbar is at the top centre of the view" at_top_centre
screenshot "$work/top.png"

read -r _ _ _ _ hx hy <<<"$box"
check "the drag handle is found below the buttons" [ "${hx:--1}" -ge 0 ]
tx=$((wx + ww - 15)) ty=$((wy + wh / 2))
xdotool mousemove "$hx" "$hy" mousedown 1
for i in $(seq 1 10); do
  xdotool mousemove $((hx + (tx - hx) * i / 10)) $((hy + (ty - hy) * i / 10))
  sleep 0.05
done
xdotool mouseup 1
xdotool mousemove 5 5
docked_right() { box=$(toolbar_box "$wx" "$wy" "$ww" "$wh"); [ -n "$box" ] && at_right_edge; }
wait_until docked_right
echo "      toolbar at: $box"
check "dragged to the right edge, the toolbar docks there" at_right_edge
screenshot "$work/right.png"

# Restarted: the place is the peer's and kept.
program_pid=${pids[-1]}
end_own "$program_pid"
wait_exit "$program_pid"
rm -f "$QUILLON_SIM_CONTROL_SOCKET"
start_session 100000001
find_toolbar
wait_until docked_right
echo "      toolbar at: $box"
check "after a restart the toolbar is at the right edge again" at_right_edge
screenshot "$work/restarted.png"

echo "$failures failed"
exit $((failures > 0))
