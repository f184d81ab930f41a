#!/usr/bin/env bash
# Keyboard shortcuts through the real program, as a user presses them, on a
# virtual display with a window manager: with shortcuts switched on and the
# stand-in core's default bindings stored, `tavelin --connect 100000001`
# goes full screen and back on Ctrl+Alt+F, and Ctrl+Alt+M turns relative
# mouse mode on (the demo peer reports version 1.4.5): its tip shows, a move
# into the view confines the cursor, and Ctrl+Alt leaves the mode with the
# test control reporting the cursor free. Run by hand after a build:
#
#   ./scripts/check_shortcuts_under_xvfb.sh
#
# Needs Xvfb, openbox, xdotool, build/bin/screen_grab and netpbm (apt-get install xvfb openbox
# xdotool x11-utils netpbm).
set -uo pipefail

extra_tools=(xwdtopnm pamdepth pamcut pamtable)
source "$(dirname "$0")/lib/xvfb_session.sh"

# Shortcuts on, with the defaults (as switching them on stores them), before
# the program starts: the core reads them at its start.
python3 - "$QUILLON_CONFIG_DIR/local.json" <<'PY'
import json, sys
keys = {"switch_display_next": "arrow_right", "switch_display_prev": "arrow_left", "switch_display_all": "a",
        "send_ctrl_alt_del": "delete", "screenshot": "p", "toggle_view_only": "v", "toggle_relative_mouse_mode": "m",
        "toggle_fullscreen": "f", "toggle_toolbar": "t", "close_tab": "w", "switch_tab_next": "page_down",
        "switch_tab_prev": "page_up"}
bindings = [{"action": a, "mods": ["primary", "alt"], "key": k} for a, k in keys.items()]
option = json.dumps({"enabled": True, "bindings": bindings}, separators=(",", ":"))
with open(sys.argv[1], "w") as f:
    json.dump({"": {"keyboard-shortcuts": option}}, f)
PY

start_session 100000001
wait_first_frame
cursor='{"op":"system_cursor"}'

geometry() { # geometry WINDOW: "X Y WIDTH HEIGHT"
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}
size_is() { # size_is WINDOW WIDTH HEIGHT, within 5 s
  for _ in $(seq 50); do
    read -r _ _ w h <<<"$(geometry "$1")"
    [ "$w" = "$2" ] && [ "$h" = "$3" ] && return 0
    sleep 0.1
  done
  echo "      size: ${w}x$h" >&2
  return 1
}
size_is_not() { # size_is_not WINDOW WIDTH HEIGHT, within 5 s
  for _ in $(seq 50); do
    read -r _ _ w h <<<"$(geometry "$1")"
    { [ "$w" != "$2" ] || [ "$h" != "$3" ]; } && return 0
    sleep 0.1
  done
  return 1
}
# The share (in %) of nearly black pixels in a band across the middle of the
# window: the tip's dark background over the peer's blue desktop.
tip_share() { # tip_share WINDOW [GRAB]
  local x y w h dump=${2:-$work/tip.xwd}
  read -r x y w h <<<"$(geometry "$1")"
  [ -n "${2:-}" ] || screen_dump "$dump"
  xwdtopnm "$dump" 2>/dev/null | pamdepth 255 \
    | pamcut -left $((x + w / 2 - 120)) -top $((y + h / 2 - 6)) -width 240 -height 12 | pamtable | tr '|' ' ' \
    | awk '{ for (i = 1; i + 2 <= NF; i += 3) { n++; if ($i < 30 && $(i+1) < 30 && $(i+2) < 40) d++ } }
           END { print (n ? int(100 * d / n) : 0) }'
}
tip_shows() { [ "$(tip_share "$@")" -ge 50 ]; } # tip_shows WINDOW [GRAB]
tip_absent() { [ "$(tip_share "$1")" -lt 10 ]; }

xdotool windowactivate --sync "$session_window"
# A click into the view gives it the keyboard focus.
read -r x y width height <<<"$(steady geometry "$session_window")"
xdotool mousemove $((x + width / 2)) $((y + height / 2)) click 1
wait_for "$desktop" "'left' in a['clicks']" True
check "the session window starts smaller than the screen" [ "$width" -lt 1600 ]

xdotool key ctrl+alt+f
check "Ctrl+Alt+F makes the window full screen" size_is "$session_window" 1600 1000
xdotool key ctrl+alt+f
check "Ctrl+Alt+F again leaves full screen" size_is_not "$session_window" 1600 1000
check "the shortcut keys never reached the peer" wait_for "$desktop" "a['typed']" ""
# Back at its size and drawn there: a grab mid-way could pass for the tip.
# (The peer's desktop keeps moving: only the tip's band has to settle.)
steady geometry "$session_window" >/dev/null
steady tip_share "$session_window" >/dev/null

check "no tip before relative mouse mode" tip_absent "$session_window"
# The tip is a toast of 3 s: grabbed from the key press on, looked at after.
start_grabbing "$work/tip"
xdotool key ctrl+alt+m
check "Ctrl+Alt+M turns relative mouse mode on" wait_for "$desktop" "a['relative_mouse_mode']" "True"
check "its tip shows over the session" wait_until grabs_show tip_shows "$session_window"
stop_grabbing
xwdtopnm "$grabs/grab-$grabs_seen.xwd" 2>/dev/null | pnmtopng >"$work/relative-mouse-on.png"
read -r x y w h <<<"$(geometry "$session_window")"
xdotool mousemove $((x + w / 2 + 40)) $((y + h / 2 + 40))
check "a move into the view confines the cursor" wait_for "$cursor" "a['clipped']" "True"
check "the peer still holds no key" wait_for "$desktop" "a['keys']" "[]"

xdotool key ctrl+alt
check "Ctrl+Alt leaves relative mouse mode" wait_for "$desktop" "a['relative_mouse_mode']" "False"
check "the test control reports the cursor free" wait_for "$cursor" "a['clipped']" "False"
check "the peer holds no key after Ctrl+Alt" wait_for "$desktop" "a['keys']" "[]"

echo "$failures failed"
exit $((failures > 0))
