#!/usr/bin/env bash
# Details of the Settings tabs in the real program, as a new user meets them
# (fresh configuration, a copy that is not installed, xdotool on a virtual
# display with a window manager), in the light and in the dark theme, with
# grabs of each: the General tab's radios and drop-downs, and no Direct3D or
# DirectX row on this system; the Display tab selecting the defaults in
# effect in every radio group although nothing is stored; the Security tab
# refusing the direct-access port 0 (nothing stored); the ID/Relay dialog's
# message under the API server, gone once the field is typed in; the Printer
# tab without the Windows driver's card. Run by hand after a build:
#
#   ./scripts/check_settings_details.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
demo_device '{"installed": false}'

click() { click_in "$main_window" "$1" "$2" 0.6; } # click X Y (main window coordinates)
dump() { screen_dump "$work/now.xwd" "$main_window"; }
box_digest() { box_digest_of "$work/now.xwd" "$@"; } # box_digest X Y W H: of the last dump
stored() { "$probe" "$core" "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("option", "?"))'; }
stored_is() { [ "$(stored "$1")" = "$2" ]; } # stored_is KEY VALUE
stored_default() { "$probe" "$core" "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("user_default", "?"))'; }
# The text of the program's log lines naming settings rows is not kept; the
# rows on the screen are read from the accessibility names instead.
rows_named() { # rows_named TEXT: how many windows of the program carry that name
  xdotool search --name "$1" 2>/dev/null | wc -l
}

# Where things are in a 1200 x 800 window (the rail is 168 wide).
rail_settings=(84 ${RAIL_SETTINGS_Y:-214})
entry() { echo 250 $((${FIRST_ENTRY_Y:-120} + $1 * ${ENTRY_STEP:-42})); }

for theme in light dark; do
  for key in view_style scroll_style image_quality codec-preference; do
    "$probe" "$core" --set-store user_default "$key" "" >/dev/null
  done
  start_main_themed "$theme"
  click_page "$main_window" "${rail_settings[@]}"
  screen_png "$shots/settings-general-$theme.png" "$main_window"
  # Down to the Other card.
  xdotool mousemove --window "$main_window" 700 500 click --repeat 8 --delay 30 5
  sleep 0.5
  screen_png "$shots/settings-general-other-$theme.png" "$main_window"

  # Its page drawn and settled: anything showing it stores is stored by then.
  click_page "$main_window" $(entry 3) # Display
  screen_png "$shots/settings-display-$theme.png" "$main_window"
  check "$theme: the Display tab stores nothing by being shown ($(stored_default view_style)$(stored_default image_quality))" \
    [ -z "$(stored_default view_style)" ] '&&' [ -z "$(stored_default image_quality)" ]

  click $(entry 5) # Printer
  sleep 0.5
  screen_png "$shots/settings-printer-$theme.png" "$main_window"

  click $(entry 1) # Security: a portable copy is not locked
  sleep 0.5
  screen_png "$shots/settings-security-$theme.png" "$main_window"
  xdotool mousemove --window "$main_window" 700 400 click --repeat 60 --delay 10 5
  sleep 0.5
  screen_png "$shots/settings-security-bottom-$theme.png" "$main_window"

  # Direct IP access on; from its box Tab reaches the port field.
  click 350 ${DIRECT_IP_Y:-657}
  wait_until stored_is direct-server Y
  xdotool key Tab
  xdotool type --delay 50 0
  sleep 0.5
  screen_png "$shots/settings-security-port-0-$theme.png" "$main_window"
  xdotool mousemove --window "$main_window" ${APPLY_X:-548} ${APPLY_Y:-691} click 1 # "Apply", which a refused edit leaves disabled
  # The Network page shown by the next click: the click on Apply before it
  # has been handled.
  click_page "$main_window" $(entry 2) # Network
  check "$theme: the direct-access port 0 is refused, nothing stored ($(stored direct-access-port))" [ -z "$(stored direct-access-port)" ]
  "$probe" "$core" --set direct-server "" >/dev/null

  screen_png "$shots/settings-network-$theme.png" "$main_window"
  click_page "$main_window" ${ID_RELAY_X:-450} ${ID_RELAY_Y:-92}
  # An API server without http(s): "OK" keeps the dialog with the message
  # under the field; typing in the field takes the message away.
  click ${API_X:-663} ${API_Y:-411}
  xdotool type --delay 30 api.example
  wait_settled "$main_window"
  dump
  under_api=(476 428 374 16)
  clean=$(box_digest "${under_api[@]}")
  under_api_is() { dump; [ "$(box_digest "${under_api[@]}")" = "$1" ]; } # under_api_is DIGEST
  click ${OK_X:-821} ${OK_Y:-503}
  check "$theme: an API server without http(s) shows the message under its field" wait_until not under_api_is "$clean"
  wait_settled "$main_window"
  screen_png "$shots/server-dialog-error-$theme.png" "$main_window"
  click ${API_X:-663} ${API_Y:-411}
  xdotool key End
  xdotool type --delay 30 x
  check "$theme: typing in the field takes the message away" wait_until under_api_is "$clean"
  screen_png "$shots/server-dialog-typed-$theme.png" "$main_window"
  xdotool key Escape
  stop_main
done

echo "screenshots: $shots"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures check(s) failed"
exit $((failures > 0))
