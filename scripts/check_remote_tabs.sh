#!/usr/bin/env bash
# Remote-control tabs, as a user meets them, on a virtual display with a
# window manager: `tavelin --connect` opens a window named after the peer,
# a second start adds the next peer as a second tab of the same window, a
# right click on a tab opens its menu (in the window's theme, light and then
# dark), whose "Insert Lock" locks the peer, and the window's close button,
# once its question is answered, closes both tabs and ends the program. Run
# by hand after a build:
#
#   ./scripts/check_remote_tabs.sh
#
# Needs Xvfb, openbox, xdotool, x11-utils, netpbm and build/bin/screen_grab;
# writes remote-tab-menu.png and remote-tab-menu-dark.png into the
# screenshot folder (scripts/lib/screenshots.sh).
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work")

start_session 100000001
wait_first_frame
check "the window is named after the peer" [ -n "$session_window" ]
first_session=$session

# A second start hands the next peer to the running program: a second tab.
"$program" --connect 100000006 >>"$work/later.log" 2>&1
wait_until session_connected 100000006
second=$session
check "the second peer connects" [ -n "$second" ]
second_window=$(wait_window "100000006 - Remote Desktop")
check "the second peer is a tab of the same window" [ "$second_window" = "$session_window" ]

# The tab menu opens at the click: its rows read on the theme's menu colour.
menu_reads() { # menu_reads THEME: a grab shows it
  screen_dump "$work/menu-$1.xwd"
  surface_reads "$work/menu-$1.xwd" $((X + 75)) $((Y + 19)) 170 80 "$1" 2>"$work/menu-$1.why"
}

# The first tab's menu, opened with the mouse's right button.
xdotool windowactivate --sync "$session_window"
eval "$(steady xdotool getwindowgeometry --shell "$session_window")"
xdotool mousemove --window "$session_window" 70 14 click 3
check "the tab menu reads in the light theme" wait_until menu_reads light
cat "$work/menu-light.why" >&2
xwdtopnm "$work/menu-light.xwd" 2>/dev/null | pnmtopng >"$shots/remote-tab-menu.png" 2>/dev/null
# Its fourth row, 20 px high below the click: "Insert Lock" reaches the peer.
xdotool mousemove --window "$session_window" 110 88 click 1
check "the tab menu's Insert Lock locks the peer" wait_for "{\"op\":\"desktop\",\"session\":\"$first_session\"}" "a['locked']" True
sleep 0.5

# The window's close button: with two tabs it asks first ("Disconnect all
# devices?"); OK closes both and the window, and the program ends.
program_pid=${pids[2]}
xdotool mousemove --window "$session_window" $((WIDTH - 20)) 14 click 1
sleep 1
xdotool key Return
check "closing the window ends the program" wait_exit "$program_pid"
wait "$program_pid"
check "the program exits 0" [ $? = 0 ]
check "the log names the first session's end" grep -q "model 100000001 closed" "$work/run.log"

# The same menu in the dark theme.
"$bin/core_probe" "$bin/libquillon.so" --set-store local theme dark >/dev/null
start_session 100000001
xdotool windowactivate --sync "$session_window"
eval "$(steady xdotool getwindowgeometry --shell "$session_window")"
xdotool mousemove --window "$session_window" 70 14 click 3
check "the tab menu reads in the dark theme" wait_until menu_reads dark
cat "$work/menu-dark.why" >&2
xwdtopnm "$work/menu-dark.xwd" 2>/dev/null | pnmtopng >"$shots/remote-tab-menu-dark.png" 2>/dev/null
xdotool key Escape

echo "$failures failed"
exit $((failures > 0))
