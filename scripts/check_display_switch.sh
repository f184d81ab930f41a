#!/usr/bin/env bash
# Leaving the all-displays view for one display, through the real program on
# a virtual display with a window manager and a fresh configuration folder.
# The peer (three displays, frames only when the test control steps them)
# is shown in image mode; display 1 gets a frame, Ctrl+Alt+A shows all
# displays, Ctrl+Alt+P goes back to the last display. Until that display
# sends its first frame the view must show nothing of the peer (not
# display 1's old picture in its place); after it, the third display's
# picture. Run by hand after a build:
#
#   ./scripts/check_display_switch.sh
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and build/bin/screen_grab.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"

export QUILLON_PEERS_FILE="$work/peers.json"
cat >"$QUILLON_PEERS_FILE" <<'JSON'
{"peers": [{"id": "100000006", "fps": 0,
  "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080},
               {"x": 1920, "y": 0, "width": 1280, "height": 1024},
               {"x": 3200, "y": 0, "width": 2560, "height": 1440}]}]}
JSON
# Shortcuts on before the start; openbox keeps Ctrl+Alt+arrows for itself.
python3 - "$QUILLON_CONFIG_DIR/local.json" <<'PY'
import json, sys
bindings = [{"action": "switch_display_all", "mods": ["primary", "alt"], "key": "a"},
            {"action": "switch_display_prev", "mods": ["primary", "alt"], "key": "p"}]
option = json.dumps({"enabled": True, "bindings": bindings}, separators=(",", ":"))
json.dump({"": {"keyboard-shortcuts": option, "use-texture-render": "N"}}, open(sys.argv[1], "w"))
PY

# The share (in %) of the view's middle in a colour, give or take the grid.
share() { # share R G B
  screen_dump "$work/grab.xwd"
  python3 - "$work/grab.xwd" "$view_x" "$view_y" "$view_w" "$view_h" "$@" <<'PY'
import sys
from xwd_pixels import load
pixel = load(sys.argv[1])
x0, y0, w, h, r0, g0, b0 = map(int, sys.argv[2:])
n = hit = 0
for y in range(y0 + h // 3, y0 + 2 * h // 3, 3):
    for x in range(x0 + w // 4, x0 + 3 * w // 4, 3):
        r, g, b = pixel(x, y)
        n += 1
        hit += abs(r - r0) <= 12 and abs(g - g0) <= 12 and abs(b - b0) <= 12
print(int(100 * hit / n) if n else 0)
PY
}
share_at_least() { [ "$(share "${@:2}")" -ge "$1" ]; } # share_at_least PERCENT R G B
share_is() { [ "$(share "${@:2}")" -eq "$1" ]; }       # share_is PERCENT R G B
step() { control "{\"op\":\"step\",\"session\":\"$session\",\"count\":1}" "a['frames']" >/dev/null; }
blue=(31 58 95)
purple=(74 51 92)

start_session 100000006
xdotool windowactivate --sync "$session_window"
eval "$(steady xdotool getwindowgeometry --shell "$session_window")"
view_x=$X view_y=$((Y + 28)) view_w=$WIDTH view_h=$((HEIGHT - 28))
xdotool mousemove $((view_x + view_w / 2)) $((view_y + view_h - 40))
step
check "display 1 shows" wait_until share_at_least 50 "${blue[@]}"

xdotool windowactivate --sync "$session_window" 2>/dev/null
xdotool key ctrl+alt+a
check "all displays are asked for" wait_for '{"op":"sessions"}' \
  "next((x['displays'] for x in a['sessions'] if x['session'] == '$session'), None)" "[0, 1, 2]"
step
sleep 1
xdotool windowactivate --sync "$session_window" 2>/dev/null
xdotool key ctrl+alt+p
check "the last display is asked for" wait_for '{"op":"sessions"}' \
  "next((x['displays'] for x in a['sessions'] if x['session'] == '$session'), None)" "[2]"
# The old picture goes as the view changes over, and nothing of the peer
# shows until the chosen display's first frame.
wait_until share_is 0 "${blue[@]}"
blue_left=$(share "${blue[@]}")
purple_early=$(share "${purple[@]}")
echo "      before its first frame: $blue_left % display 1, $purple_early % display 3"
check "no old picture stands in for the chosen display" [ "$blue_left" -eq 0 ]
step
check "its first frame shows it" wait_until share_at_least 50 "${purple[@]}"

echo "$failures failed"
[ "$failures" -eq 0 ]
