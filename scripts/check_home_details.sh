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
  sleep 2
  if [ -n "$session_window" ]; then
    # "+" at the right of its tab bar: the main window comes forward at the
    # home tab, and the keys typed go into the remote-ID field.
    eval "$(xdotool getwindowgeometry --shell "$session_window")"
    xdotool mousemove --window "$session_window" $((WIDTH - ${ADD_FROM_RIGHT:-95})) ${ADD_Y:-13} click 1
    sleep 1.5
    screen_png "$shots/new-connection-$theme.png"
    check "$theme: \"New Connection\" brings the main window forward" [ "$(xdotool getactivewindow)" = "$main_window" ]
    xdotool type --delay 50 100000004
    xdotool key Return
    connected=False
    for _ in $(seq 100); do connected=$(session_to 100000004); [ "$connected" = True ] && break; sleep 0.1; done
    check "$theme: ... with the keyboard in the ID field: an ID and Return connect" [ "$connected" = True ]
    sleep 1
  fi
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  click "${remote_assistance[@]}"
  # The connect-options menu.
  click "${options_button[@]}"
  sleep 0.3
  screen_png "$shots/connect-options-$theme.png" "$main_window"
  xdotool key Escape
  sleep 0.3

  # The sort menu: "Username", then "Username" again.
  click "${fav_tab[@]}"
  click "${sort_button[@]}"
  sleep 0.3
  screen_png "$shots/sort-menu-$theme.png" "$main_window"
  click ${SORT_KEY_X:-1110} ${USERNAME_Y:-522}
  click ${SORT_KEY_X:-1110} ${USERNAME_Y:-522}
  sleep 0.3
  screen_png "$shots/sort-menu-username-$theme.png" "$main_window"
  check "$theme: the sort menu's choice is stored ($("$probe" "$core" --ui-option peer-sorting))" \
    [ "$("$probe" "$core" --ui-option peer-sorting)" = Username ]
  xdotool key Escape
  "$probe" "$core" --set-store ui peer-sorting "" >/dev/null

  # The first recent card's menu: "Create desktop shortcut".
  click "${recent_tab[@]}"
  sleep 0.5
  click ${CARD_MENU_X:-418} ${CARD_MENU_Y:-571}
  sleep 0.5
  screen_png "$shots/card-menu-$theme.png" "$main_window"
  xdotool mousemove --window "$main_window" ${SHORTCUT_X:-514} ${SHORTCUT_Y:-718} click 1
  sleep 0.8
  screen_png "$shots/shortcut-no-desktop-$theme.png" "$main_window"
  check "$theme: no desktop folder: no shortcut either" [ ! -e "$QUILLON_DESKTOP_DIR" ]

  # The permanent password's meter, from the Security tab.
  click 84 ${SETTINGS_Y:-214}
  click 250 ${SECURITY_Y:-162}
  sleep 0.5
  screen_png "$shots/settings-security-locked-$theme.png" "$main_window"
  click ${UNLOCK_X:-596} ${UNLOCK_Y:-69}
  sleep 1.5
  click ${SET_PASSWORD_X:-480} ${SET_PASSWORD_Y:-660}
  sleep 1
  xdotool type --delay 40 Secret12x
  sleep 0.5
  screen_png "$shots/permanent-password-meter-$theme.png" "$main_window"
  xdotool key Escape
  stop_main
done

echo "screenshots: $shots"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures check(s) failed"
exit $((failures > 0))
