#!/usr/bin/env bash
# Clicking and dragging over a session window, as a user does it, on a
# virtual display with a window manager: xdotool moves and clicks over the
# peer's desktop, and the stand-in core's test control tells where the
# simulated peer saw the presses, which buttons it holds and how far the
# wheel scrolled it. The expected peer points come from the window's
# geometry: the view lies under the tab bar and shows the 1920 x 1080
# display scaled to fit, centred. Run by hand
# after a build:
#
#   ./scripts/check_remote_pointer.sh
#
# Needs Xvfb, openbox, xdotool and x11-utils; with build/bin/screen_grab and netpbm it also
# writes remote-pointer.png into the screenshot folder
# (scripts/lib/screenshots.sh).
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work")

start_session 100000001
wait_first_frame
xdotool windowactivate --sync "$session_window"

eval "$(steady xdotool getwindowgeometry --shell "$session_window")"
tab_bar=28
view_w=$WIDTH
view_h=$((HEIGHT - tab_bar))
echo "window at $X,$Y, $WIDTH x $HEIGHT"

# The screen point over a peer point, and back.
screen_of() { # screen_of PX PY
  python3 -c "
w, h = $view_w, $view_h
s = min(w / 1920, h / 1080)
cx, cy = (w - 1920 * s) / 2, (h - 1080 * s) / 2
print(round($X + cx + $1 * s), round($Y + $tab_bar + cy + $2 * s))"
}
# Within 2 peer pixels per screen pixel of rounding.
near() { # near ANSWER_JSON_POINT PX PY
  python3 -c "
import json, sys
p = json.loads('''$1'''.replace(\"'\", '\"'))
w, h = $view_w, $view_h
tol = 1.5 / min(w / 1920, h / 1080)
ok = abs(p['x'] - $2) <= tol and abs(p['y'] - $3) <= tol
print(p, 'expected about', ($2, $3))
sys.exit(0 if ok else 1)"
}
# Until the peer's pointer is near a peer point: the view has sent the moves
# before it (a busy program takes them late, and squeezes queued ones into one).
pointer_reaches() { wait_until pointer_near "$@"; } # pointer_reaches PX PY
pointer_near() { near "$(control "$desktop" "a['pointer']" 2>/dev/null)" "$1" "$2" >/dev/null 2>&1; }

read -r sx sy < <(screen_of 480 270)
xdotool mousemove "$sx" "$sy"
pointer_reaches 480 270
xdotool click 1
check "a left click lands where the pointer is over the picture" \
  wait_for "$desktop" "'left' in a['clicks']" "True"
check "... at the peer point under it" near "$(control "$desktop" "a['clicks']['left']")" 480 270
check "the peer holds no button after the click" wait_for "$desktop" "a['buttons']" "[]"

read -r sx sy < <(screen_of 1500 900)
xdotool mousemove "$sx" "$sy"
pointer_reaches 1500 900
xdotool click 3
check "a right click lands at its own point" wait_for "$desktop" "'right' in a['clicks']" "True"
check "... at the peer point under it" near "$(control "$desktop" "a['clicks']['right']")" 1500 900

# A drag: the button stays held on the peer while the pointer moves.
read -r sx sy < <(screen_of 300 800)
xdotool mousemove "$sx" "$sy"
pointer_reaches 300 800
xdotool mousedown 1
read -r sx sy < <(screen_of 700 500)
xdotool mousemove "$sx" "$sy"
check "during a drag the peer holds the left button" wait_for "$desktop" "a['buttons']" "['left']"
# The button arrives before the move that follows it.
check "... and its pointer followed" pointer_reaches 700 500
xdotool mouseup 1
check "after the drag the peer holds no button" wait_for "$desktop" "a['buttons']" "[]"

# The wheel: each notch down scrolls the peer one step down (y -1), up one up.
read -r sx sy < <(screen_of 960 540)
xdotool mousemove "$sx" "$sy"
pointer_reaches 960 540
xdotool click --repeat 3 --delay 150 5
xdotool click 4
check "three wheel notches down and one up scroll the peer by two steps down" \
  wait_for "$desktop" "a['scroll']" "{'x': 0, 'y': -2}"

# Leaving the view (here for the tab bar) from near its left side stops the
# peer's pointer on the nearest edge, the left one.
read -r sx sy < <(screen_of 40 540)
xdotool mousemove "$sx" "$sy"
# The edge is the one nearest to where the pointer last was in the view.
pointer_reaches 40 540
xdotool mousemove $((X + 40)) $((Y + 10))
check "leaving the view stops the peer's pointer on the nearest edge" \
  wait_for "$desktop" "a['pointer']['x']" "0"

# The click markers on the peer's desktop, once drawn, the peer's pointer
# ring back at the left click (coming back into the view is no move yet).
read -r sx sy < <(screen_of 480 270)
xdotool mousemove "$sx" "$sy"
sleep 0.2
xdotool mousemove_relative 1 1
sleep 1
screenshot "$shots/remote-pointer.png"

echo "$failures failed"
exit $((failures > 0))
