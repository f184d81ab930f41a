#!/usr/bin/env bash
# Details of the home tab in the real program, as a new user meets them
# (fresh configuration, the demo peers, xdotool on a virtual display with a
# window manager), in the light and in the dark theme, with grabs of each:
# the first screen's sign-in form; the connect-options menu; the peer tabs' sort menu, where a choice moves
# the one mark and a second click on the marked key keeps it (the choice
# stored); "Create desktop shortcut" of a recent card on a computer without
# a desktop folder, which says so in words; the permanent-password dialog's
# meter for "Secret12x" (the Security tab unlocked by the simulated
# super-user permission, its locked rows grabbed first); and a session window's "New Connection" (+), which
# brings the main window forward with the keyboard in the remote-ID field:
# typing an ID and Return there connects. Run by hand after a build:
#
#   ./scripts/check_home_details.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
demo_device '{"installed": true, "super_user": true}'
# A desktop folder that is not there.
export QUILLON_DESKTOP_DIR="$work/no-desktop"

click() { click_in "$main_window" "$1" "$2" 0.6; } # click X Y (main window coordinates)
local_ui() { "$probe" "$core" --get-store local_ui "$1" 2>/dev/null; }
session_to() { # session_to PEER: the core has a session to it
  control '{"op":"sessions"}' "any(x['peer'] == '$1' for x in a['sessions'])"
}
sorting_is() { [ "$("$probe" "$core" --ui-option peer-sorting)" = "$1" ]; } # sorting_is KEY
# The failure toast near the window's bottom: a band with red text on it.
red_toast_shows() {
  screen_dump "$work/now.xwd" "$main_window"
  python3 - "$work/now.xwd" <<'PY'
import sys, xwd_pixels
p = xwd_pixels.load(sys.argv[1])
red = sum(1 for x in range(200, 1000, 2) for y in range(690, 725, 2)
          if (lambda c: c[0] > 150 and c[1] < 90 and c[2] < 90)(p(x, y)))
sys.exit(0 if red > 40 else 1)
PY
}

# Where things are in a 1200 x 800 window.
remote_assistance=(84 ${HOME_Y:-170})
options_button=(${OPTIONS_X:-663} ${OPTIONS_Y:-275})
recent_tab=(${RECENT_X:-230} ${TABS_Y:-428})
fav_tab=(${FAV_X:-283} ${TABS_Y:-428})
sort_button=(${SORT_X:-1133} ${SORT_Y:-430})

for theme in light dark; do
  start_main_themed "$theme"
  screen_png "$shots/first-screen-$theme.png" "$main_window"
  # A session window; its "New Connection" brings the main window forward.
  "$program" --connect 100000001 >>"$work/connect.log" 2>&1
  session_window=$(wait_window "100000001 - Remote Desktop") || session_window=
  check "$theme: a session window opens" [ -n "$session_window" ]
  if [ -n "$session_window" ]; then
    # Its tab bar takes clicks once the session shows the peer's desktop.
    wait_until session_connected 100000001 && wait_first_frame
    # "+" at the right of its tab bar: the main window comes forward at the
    # home tab, and the keys typed go into the remote-ID field.
    eval "$(xdotool getwindowgeometry --shell "$session_window")"
    xdotool mousemove --window "$session_window" $((WIDTH - ${ADD_FROM_RIGHT:-95})) ${ADD_Y:-13} click 1
    check "$theme: \"New Connection\" brings the main window forward" wait_until active_is "$main_window"
    wait_settled "$main_window"
    screen_png "$shots/new-connection-$theme.png"
    xdotool type --delay 50 100000004
    xdotool key Return
    connected_to() { [ "$(session_to "$1")" = True ]; }
    check "$theme: ... with the keyboard in the ID field: an ID and Return connect" wait_until connected_to 100000004
    # Its window takes the focus when it maps: the main window is raised after.
    wait_window "100000004 - Remote Desktop" >/dev/null
  fi
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  click "${remote_assistance[@]}"
  # The connect-options menu.
  click_page "$main_window" "${options_button[@]}"
  screen_png "$shots/connect-options-$theme.png" "$main_window"
  changes "$main_window" xdotool key Escape

  # The sort menu: "Username", then "Username" again.
  click_page "$main_window" "${fav_tab[@]}"
  click_page "$main_window" "${sort_button[@]}"
  screen_png "$shots/sort-menu-$theme.png" "$main_window"
  xdotool mousemove --window "$main_window" ${SORT_KEY_X:-1110} ${USERNAME_Y:-522} click 1
  wait_until sorting_is Username
  xdotool click 1
  wait_settled "$main_window"
  screen_png "$shots/sort-menu-username-$theme.png" "$main_window"
  # The menu closed by Escape: the second click before it has been handled.
  changes "$main_window" xdotool key Escape
  check "$theme: the sort menu's choice is stored ($("$probe" "$core" --ui-option peer-sorting))" sorting_is Username
  "$probe" "$core" --set-store ui peer-sorting "" >/dev/null

  # The first recent card's menu: "Create desktop shortcut".
  click_page "$main_window" "${recent_tab[@]}"
  click_page "$main_window" ${CARD_MENU_X:-418} ${CARD_MENU_Y:-571}
  screen_png "$shots/card-menu-$theme.png" "$main_window"
  xdotool mousemove --window "$main_window" ${SHORTCUT_X:-514} ${SHORTCUT_Y:-718} click 1
  # The toast comes once the core has answered: the folder is looked at then.
  check "$theme: no desktop folder: a red message says so" wait_until red_toast_shows
  screen_png "$shots/shortcut-no-desktop-$theme.png" "$main_window"
  check "$theme: ... and no shortcut either" [ ! -e "$QUILLON_DESKTOP_DIR" ]

  # The permanent password's meter, from the Security tab.
  click_page "$main_window" 84 ${SETTINGS_Y:-214}
  click_page "$main_window" 250 ${SECURITY_Y:-162}
  screen_png "$shots/settings-security-locked-$theme.png" "$main_window"
  click_page "$main_window" ${UNLOCK_X:-596} ${UNLOCK_Y:-69}
  # The permission is asked for in the background: the rows move once it answers.
  wait_settled -g 1 "$main_window"
  click_page "$main_window" ${SET_PASSWORD_X:-480} ${SET_PASSWORD_Y:-660}
  xdotool type --delay 40 Secret12x
  wait_settled "$main_window"
  screen_png "$shots/permanent-password-meter-$theme.png" "$main_window"
  xdotool key Escape
  stop_main
done

echo "screenshots: $shots"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures check(s) failed"
exit $((failures > 0))
