#!/usr/bin/env bash
# The home tab's device panel in the real program, as a new user meets it
# (fresh configuration folder, the demo peers, xdotool on a virtual display
# with a window manager): the ID's copy button puts this device's ID on the
# X clipboard and the password's copy button its one-time password, both as
# a second process reads them (`core_probe --identity`); with the service
# taking "connecting_ms" to reach the rendezvous server the status dot turns
# from orange to green; and 100000002 with Connect asks for its password,
# after which "demo123" shows the peer's live desktop. The computer counts
# as installed (no help card). Run by hand after a build:
#
#   ./scripts/check_home.sh
#
# Needs Xvfb, openbox, xdotool, xclip, x11-utils and python3.
set -uo pipefail

extra_tools=(xclip)
source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
# Long enough to see the orange dot after a slow (sanitizer, loaded) start.
demo_device "{\"installed\": true, \"connecting_ms\": $((15000 * ${TAVELIN_CHECK_PATIENCE:-1}))}"

click() { click_in "$main_window" "$1" "$2" 0.4; } # click X Y (main window coordinates)
# A second process, away from the program's test control socket.
identity() { env -u QUILLON_SIM_CONTROL_SOCKET "$probe" "$core" --identity 2>/dev/null | python3 -c "import json, sys; print(json.load(sys.stdin)['$1'])"; }
clipboard() { xclip -o -selection clipboard 2>/dev/null; }
# The colour of the status dot, as "rrggbb".
dot() {
  screen_dump "$work/dot.xwd" "$main_window"
  python3 - "$work/dot.xwd" <<'PY'
import sys, xwd_pixels
print('%02x%02x%02x' % xwd_pixels.load(sys.argv[1])(752, 310))
PY
}

start_main
xdotool windowsize --sync "$main_window" 1200 800
xdotool windowmove --sync "$main_window" 0 0
xdotool windowactivate --sync "$main_window" 2>/dev/null
wait_settled "$main_window"
click 84 170 # "Remote Assistance"
dot_is() { colour=$(dot); [[ " $* " == *" $colour "* ]]; } # dot_is RRGGBB...
wait_until dot_is f5853b 32bea6
first=$colour
check "the status dot is orange while the service connects ($first)" [ "$first" = f5853b ]
wait_until -t 30 dot_is 32bea6
green=$colour
check "the status dot turns green once connected ($green)" [ "$green" = 32bea6 ]

copied_is() { copied=$(clipboard); [ "$copied" = "$1" ]; }
click 1126 198 # the ID's copy button
expected=$(identity id)
wait_until copied_is "$expected"
check "the ID's copy button copies this device's ID ($copied)" [ -n "$expected" ] '&&' [ "$copied" = "$expected" ]
click 964 243 # the one-time password's copy button
expected=$(identity password)
wait_until copied_is "$expected"
check "the password's copy button copies the one-time password" [ -n "$expected" ] '&&' [ "$copied" = "$expected" ]

click 450 222
xdotool type --delay 60 "100000002"
click 576 275 # Connect
remote=$(wait_window "100000002 - Remote Desktop") || remote=
check "Connect opens the remote window for 100000002" [ -n "$remote" ]
phase() { control '{"op":"sessions"}' "next((x['phase'] for x in reversed(a['sessions']) if x['peer'] == '100000002'), '')" 2>/dev/null; }
phase_is() { [ "$(phase)" = "$1" ]; }
wait_until phase_is awaiting_password
check "the peer asks for its password ($(phase))" [ "$(phase)" = awaiting_password ]
if [ -n "$remote" ]; then
  xdotool windowactivate --sync "$remote" 2>/dev/null
  # The session logs each box it shows.
  wait_until grep -q "msgbox input-password" "$work/main.log"
  xdotool type --delay 60 "demo123"
  xdotool key Return
  wait_until phase_is connected
  check "\"demo123\" connects the session" [ "$(phase)" = connected ]
  eval "$(steady xdotool getwindowgeometry --shell "$remote")"
  # Two grabs 1 s apart differ inside the view.
  live() {
    screen_dump "$work/view-1.xwd"
    sleep 1
    screen_dump "$work/view-2.xwd"
    changed=$(python3 - "$work/view-1.xwd" "$work/view-2.xwd" "$X" "$((Y + 40))" "$WIDTH" "$((HEIGHT - 40))" <<'PY'
import sys, xwd_pixels
a, b = xwd_pixels.load(sys.argv[1]), xwd_pixels.load(sys.argv[2])
x0, y0, w, h = map(int, sys.argv[3:7])
print(sum(a(x, y) != b(x, y) for y in range(y0, y0 + h, 3) for x in range(x0, x0 + w, 3)))
PY
)
    [ "${changed:-0}" -gt 0 ]
  }
  wait_until live
  check "the peer's desktop is live ($changed changed samples)" [ "${changed:-0}" -gt 0 ]
fi

if [ "$failures" -eq 0 ]; then echo "all checks passed"; else echo "$failures check(s) failed"; exit 1; fi
