#!/usr/bin/env bash
# The whole road of a new user, through the real program on a virtual
# display with a window manager and a fresh configuration folder:
# `tavelin --connect 100000002`, the password "demo123", a click into the
# live desktop (the peer marks it), the toolbar folded and opened again,
# "Scale original" then "Scale adaptive" from "Display Settings", "View
# camera" from the Control actions (a camera window for the same peer,
# which comes in on the session's connection token: no password asked),
# closing the camera window, then the
# toolbar's close button: the core
# closes both sessions and the program ends. The toolbar is found in grabs
# by its colours (accent buttons, the red close button); the toolbar is
# pinned before the start so that it does not fold by itself. Run by hand
# after a build:
#
#   ./scripts/check_whole_road.sh
#
# Needs Xvfb, openbox, xdotool and build/bin/screen_grab (apt-get install xvfb openbox xdotool
# x11-utils).
set -uo pipefail

peer=100000002
source "$(dirname "$0")/lib/xvfb_session.sh"

python3 - "$QUILLON_CONFIG_DIR/local_ui.json" <<'PY'
import json, sys
json.dump({"": {"remoteMenubarState": json.dumps({"pin": True})}}, open(sys.argv[1], "w"))
PY

source "$(dirname "$0")/lib/toolbar_grab.sh"

"$program" --connect "$peer" >"$work/run.log" 2>&1 &
app=$!
pids+=($app)
window=$(wait_window "$peer - Remote Desktop") || { echo "FAIL  the session window did not show"; exit 1; }
wait_control_socket
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
xdotool windowactivate --sync "$window"
phase() { control '{"op":"sessions"}' "next((x['phase'] for x in reversed(a['sessions']) if x['peer'] == '$peer'), '')" 2>/dev/null; }
phase_is() { [ "$(phase)" = "$1" ]; }
check "$peer asks for the password" wait_until phase_is awaiting_password
# The session logs each box it shows.
wait_until grep -q "msgbox input-password" "$work/run.log"
xdotool type --delay 40 "demo123"
xdotool key Return
check "demo123 connects" wait_until phase_is connected
session=$(control '{"op":"sessions"}' "next((x['session'] for x in reversed(a['sessions']) if x['peer'] == '$peer'), '')")
desktop="{\"op\":\"desktop\",\"session\":\"$session\"}"
wait_first_frame

read -r wx wy ww wh <<<"$(steady xdotool getwindowgeometry --shell "$window" \
  | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')"
xdotool mousemove $((wx + ww / 2)) $((wy + wh * 2 / 3)) click 1
check "a click into the desktop reaches the peer" wait_for "$desktop" "'left' in a['clicks']" "True"

bar_shown() { read_bar; [ "${#blue[@]}" -ge 5 -a -n "$red" ]; }
check "the toolbar shows its menu buttons and the close button" wait_until bar_shown
[ "${#blue[@]}" -ge 5 -a -n "$red" ] || { echo "$failures failed"; exit 1; }
# The bar is centred; its handle strip lies under it, the fold button last.
centre=$(( (blue[0] + red) / 2 ))
bar_buttons_below() { read_bar; [ "${#blue[@]}" -lt "$1" ]; }
xdotool mousemove $((centre + 20)) $((bar_y + 33)) click 1
check "the fold button folds the toolbar" wait_until bar_buttons_below 3
xdotool mousemove $((centre + 20)) $((wy + 38)) click 1
check "the strip's button opens it again" wait_until not bar_buttons_below 5

# "Display Settings" is the third accent button; its rows start with the view styles.
display_x=${blue[2]}
click_for_menu "$display_x" "$bar_y"
xdotool mousemove $((display_x + 60)) $((bar_y + 44)) click 1
check "\"Scale original\" reaches the core" wait_for '{"op":"journal"}' "'original' in [e['args'][1] for e in a['entries'] if e['op'] == 'session_set_view_style']" "True"
xdotool key Escape
wait_menu_closed
click_for_menu "$display_x" "$bar_y"
xdotool mousemove $((display_x + 60)) $((bar_y + 76)) click 1
check "\"Scale adaptive\" reaches the core" wait_for '{"op":"journal"}' "[e['args'][1] for e in a['entries'] if e['op'] == 'session_set_view_style'][-1:]" "['adaptive']"
xdotool key Escape
wait_menu_closed

# "View camera" is the fifth row of the Control actions (the second accent button).
click_for_menu "${blue[1]}" "$bar_y"
xdotool mousemove $((blue[1] + 60)) $((bar_y + 44 + 4 * 32)) click 1
camera=$(wait_window "$peer.* - View Camera")
check "\"View camera\" opens a camera window for the peer" [ -n "$camera" ]
camera_session=$(control '{"op":"sessions"}' "next((x['session'] for x in reversed(a['sessions']) if x['peer'] == '$peer' and x['session'] != '$session'), '')")
check "... with a session of its own" [ -n "$camera_session" ]
if [ -n "$camera" ]; then
  # The camera's connection comes in on the remote session's token.
  check "the camera connects without asking the password" wait_for '{"op":"sessions"}' "next((x['phase'] for x in a['sessions'] if x['session'] == '$camera_session'), '')" connected
  read -r cw <<<"$(steady xdotool getwindowgeometry --shell "$camera" | awk -F= '/^WIDTH=/{print $2}')"
  xdotool mousemove --window "$camera" $((cw - 20)) 14 click 1
  check "closing the camera window closes it" wait_gone "$peer.* - View Camera"
fi

xdotool windowactivate --sync "$window"
sleep 0.5
xdotool mousemove "$red" "$bar_y" click 1
check "the toolbar's close button ends the program" wait_exit "$app"
check "no session window is left" [ -z "$(window_of "$peer - ")" ]
# The core lives in the program: its own log names every session it closed.
closed_in_log() { grep -q "session $1 to $peer closed" "$work/run.log"; }
check "the core closed the remote-control session" closed_in_log "$session"
check "the core closed the camera session" closed_in_log "$camera_session"

echo "$failures failed"
exit $((failures > 0))
