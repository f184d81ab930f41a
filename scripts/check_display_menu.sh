#!/usr/bin/env bash
# The view style through the real program, as a user switches it: with
# shortcuts on and bindings for "view_mode_original" (Ctrl+Alt+1) and
# "view_mode_adaptive" (Ctrl+Alt+2) stored before the start, pressing them
# in `tavelin --connect 100000001` switches between the 1:1 desktop, whose
# grid lines are 100 px apart in a grab, and the fitted one, whose lines
# are closer. Run by hand after a build:
#
#   ./scripts/check_display_menu.sh
#
# Needs Xvfb, openbox, xdotool, build/bin/screen_grab and netpbm (apt-get install xvfb openbox
# xdotool x11-utils netpbm).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

extra_tools=(xwdtopnm pamdepth pamcut pamtable)
source "$(dirname "$0")/lib/xvfb_session.sh"

python3 - "$QUILLON_CONFIG_DIR/local.json" <<'PY'
import json, sys
bindings = [{"action": "view_mode_original", "mods": ["primary", "alt"], "key": "digit1"},
            {"action": "view_mode_adaptive", "mods": ["primary", "alt"], "key": "digit2"}]
option = json.dumps({"enabled": True, "bindings": bindings}, separators=(",", ":"))
with open(sys.argv[1], "w") as f:
    json.dump({"": {"keyboard-shortcuts": option}}, f)
PY

start_session 100000001
wait_first_frame

geometry() { # geometry WINDOW: "X Y WIDTH HEIGHT"
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}
# The median distance between the peer's grid lines (0x607890) along a row
# across the middle of the window.
grid_spacing() { # grid_spacing WINDOW
  local x y w h
  read -r x y w h <<<"$(geometry "$1")"
  screen_dump "$work/grid.xwd"
  xwdtopnm "$work/grid.xwd" 2>/dev/null | pamdepth 255 \
    | pamcut -left $((x + 8)) -top $((y + h / 2 + 37)) -width $((w - 16)) -height 1 | pamtable | tr '|' ' ' \
    | awk '{ for (i = 1; i + 2 <= NF; i += 3) { p++; if ($i > 70 && $i < 120 && $(i+1) > 95 && $(i+1) < 145 && $(i+2) > 120 && $(i+2) < 170) { if (last && p - last > 3) print p - last; last = p } } }' \
    | sort -n | awk '{ d[NR] = $1 } END { print NR ? d[int((NR + 1) / 2)] : 0 }'
}
spacing_is() { # spacing_is WINDOW OP VALUE, within 5 s (times the patience)
  local s
  wait_until -q -t 5 spacing_now "$@" && return 0
  echo "      grid lines $s px apart" >&2
  return 1
}
spacing_now() { s=$(grid_spacing "$1"); [ "$s" "$2" "$3" ] && [ "$s" -gt 0 ]; }

xdotool windowactivate --sync "$session_window"
# Where the window has come to rest; the click puts the keyboard in the view
# (the keys after it reach the program behind it).
read -r x y width height <<<"$(steady geometry "$session_window")"
xdotool mousemove $((x + width / 2)) $((y + height / 2)) click 1

xdotool key ctrl+alt+1
check "Ctrl+Alt+1 shows the desktop 1:1: grid lines 100 px apart" spacing_is "$session_window" -eq 100
screenshot "$work/view-original.png"
xdotool key ctrl+alt+2
check "Ctrl+Alt+2 fits it into the window: grid lines closer" spacing_is "$session_window" -lt 100
screenshot "$work/view-adaptive.png"
xdotool key ctrl+alt+1
check "Ctrl+Alt+1 again: 100 px apart" spacing_is "$session_window" -eq 100

echo "$failures failed"
exit $((failures > 0))
