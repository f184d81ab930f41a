#!/usr/bin/env bash
# The peer directory's tab page in the real program, as a new user meets it,
# in the light and the dark theme (fresh configuration folder, the demo
# peers, xdotool on a virtual display with a window manager): after sessions
# with two demo peers the recent tab lists both and asks for their online
# state; a double click on one reconnects; its card menu's "Add to
# Favorites" puts it on the favourites tab; the first tab dragged after the
# third and the chosen tab survive a restart; the view menu switches to list
# rows; Tab and Escape leave the window working. Writes
# peer-tab-page-{light,dark}.png, peer-card-menu-{light,dark}.png and
# peer-tab-page-list-{light,dark}.png into the folder given, else a
# temporary one. Run by hand after a build:
#
#   ./scripts/check_peer_tab_page.sh [FOLDER]
#
# Needs Xvfb, openbox, xdotool, netpbm, x11-utils and python3.
set -uo pipefail
# A sanitizer build leaks at exit by design of its checks; only faults count.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
demo_device '{"installed": true}'

# Coordinates in the 1200 x 800 main window.
remote_assistance="84 170"
click() { # click X Y
  xdotool mousemove --window "$main_window" "$1" "$2" click 1
  sleep 0.5
}
# The tab bar's icons, left to right, and the first card (its picture and
# its menu button in big tiles).
TAB_Y=428
tabs_x=(230 284 338 392 446)
tab_x() { echo "${tabs_x[$1]}"; }
CARD_X=327
CARD_Y=500
MENU_X=418
MENU_Y=570
VIEW_X=1133
journal_ops() { control '{"op":"journal"}' "','.join(e['op'] for e in a['entries'])"; }
ui_option() { "$probe" "$core" --ui-option "$1" 2>/dev/null; }
favourites() { control '{"op":"journal"}' "next((','.join(e['args'][0]) for e in reversed(a['entries']) if e['op'] == 'main_store_fav'), '')"; }

open_main() { # open_main THEME
  start_main "$work/main-$1-$((++runs)).log"
  xdotool windowsize --sync "$main_window" 1200 800
  xdotool windowmove --sync "$main_window" 0 0
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  wait_settled "$main_window"
  click $remote_assistance
}

runs=0
run_theme() { # run_theme THEME
  local theme=$1
  "$probe" "$core" --set-store local theme "$theme" >/dev/null
  open_main "$theme"
  control '{"op":"record_recent","id":"100000008","hostname":"demo-wayland","platform":"Linux"}' "a" >/dev/null
  control '{"op":"record_recent","id":"100000001","hostname":"demo-desk","platform":"Windows"}' "a" >/dev/null
  control '{"op":"journal","enable":true}' "a" >/dev/null
  click "$(tab_x 1)" "$TAB_Y" # favourites
  click "$(tab_x 0)" "$TAB_Y" # recent sessions: loads again
  local asked=
  # The last query names both: an earlier one can come while the list loads.
  both_asked() {
    asked=$(control '{"op":"journal"}' "next((','.join(e['args'][0]) for e in reversed(a['entries']) if e['op'] == 'query_onlines'), '')")
    [[ ",$asked," == *',100000001,'* && ",$asked," == *',100000008,'* ]]
  }
  wait_until both_asked
  check "$theme: the recent tab asks for the online state of both peers ($asked)" \
    bash -c "[[ ',$asked,' == *',100000001,'* && ',$asked,' == *',100000008,'* ]]"
  sleep 1.5
  screen_png "$shots/peer-tab-page-$theme.png" "$main_window"

  xdotool mousemove --window "$main_window" "$CARD_X" "$CARD_Y" click --repeat 2 --delay 80 1
  local remote
  remote=$(wait_window "100000001 - Remote Desktop") || remote=
  check "$theme: a double click on the first card reconnects" [ -n "$remote" ]
  [ -n "$remote" ] && xdotool windowclose "$remote" 2>/dev/null
  sleep 0.5
  xdotool windowactivate --sync "$main_window" 2>/dev/null

  # The card menu: "Add to Favorites" (the last entries: ... favourites, divider, "Delete").
  # The window sits at the screen's corner: its points are the screen's.
  click_for_menu "$MENU_X" "$MENU_Y" "$theme"
  screen_png "$shots/peer-card-menu-$theme.png" "$main_window"
  xdotool key Escape
  wait_menu_closed
  control '{"op":"journal","clear":true}' "a" >/dev/null
  # The menu by the keyboard: opened again, the favourites entry is the
  # 12th enabled row from the top (7 connect rows, the submenu, relay,
  # shortcut, rename, favourites) of a Windows peer without a remembered
  # password.
  click_for_menu "$MENU_X" "$MENU_Y" "$theme"
  for _ in $(seq 12); do xdotool key Down; sleep 0.05; done
  xdotool key Return
  local favs
  favourite_added() { favs=$(favourites); [[ ",$favs," == *',100000001,'* ]]; }
  wait_until favourite_added
  check "$theme: the card menu adds the peer to the favourites ($favs)" bash -c "[[ ',$favs,' == *',100000001,'* ]]"
  click "$(tab_x 1)" "$TAB_Y"
  sleep 1
  screen_png "$shots/peer-tab-page-favourites-$theme.png" "$main_window"
  # The same row now says "Remove from Favorites": the next theme starts afresh.
  click "$(tab_x 0)" "$TAB_Y"
  wait_settled "$main_window"
  click_for_menu "$MENU_X" "$MENU_Y" "$theme"
  for _ in $(seq 12); do xdotool key Down; sleep 0.05; done
  xdotool key Return
  wait_menu_closed

  # Drag the first tab to after the third; pick the discovered tab.
  xdotool mousemove --window "$main_window" "$(tab_x 0)" "$TAB_Y"
  sleep 0.2
  xdotool mousedown 1
  sleep 0.3
  for x in $(seq "$(tab_x 0)" 4 "$(( $(tab_x 2) + 14 ))"); do xdotool mousemove --window "$main_window" "$x" "$TAB_Y"; sleep 0.05; done
  sleep 0.5
  xdotool mouseup 1
  ui_option_is() { [ "$(ui_option "$1")" = "$2" ]; }
  wait_until ui_option_is peer-tab-order '[1,2,0,3,4]'
  check "$theme: the dragged order is stored ($(ui_option peer-tab-order))" bash -c "[ '$(ui_option peer-tab-order)' = '[1,2,0,3,4]' ]"
  # After the drag the discovered tab is the second icon.
  click "$(tab_x 1)" "$TAB_Y"
  wait_until ui_option_is peer-tab-index 2
  check "$theme: the chosen tab is stored" bash -c "[ '$(ui_option peer-tab-index)' = '2' ]"

  xdotool key Tab Tab Tab Escape
  # A click after the keys, and its tab stored: the keys have been handled.
  click "$(tab_x 0)" "$TAB_Y"
  wait_until ui_option_is peer-tab-index 1
  check "$theme: Tab and Escape leave the program running" own_child "$main_pid"
  click "$(tab_x 1)" "$TAB_Y"
  wait_until ui_option_is peer-tab-index 2
  end_own "$main_pid"
  wait "$main_pid" 2>/dev/null

  # A restart keeps the order and the tab; the list rows through the view menu.
  open_main "$theme"
  check "$theme: the order and the tab survive a restart" \
    bash -c "[ '$(ui_option peer-tab-order)' = '[1,2,0,3,4]' ] && [ '$(ui_option peer-tab-index)' = '2' ]"
  click "$(tab_x 2)" "$TAB_Y" # recent, now third
  wait_settled "$main_window"
  click_page "$main_window" "$VIEW_X" "$TAB_Y"
  for _ in $(seq 3); do xdotool key Down; sleep 0.05; done
  xdotool key Return
  wait_until ui_option_is peer-card-ui-type 2
  check "$theme: the view menu switches to list rows" bash -c "[ '$(ui_option peer-card-ui-type)' = '2' ]"
  sleep 0.5
  screen_png "$shots/peer-tab-page-list-$theme.png" "$main_window"
  "$probe" "$core" --set-store ui peer-card-ui-type "" >/dev/null 2>&1
  end_own "$main_pid"
  wait "$main_pid" 2>/dev/null
  # The next theme starts from the plain order.
  for key in peer-tab-order peer-tab-index peer-card-ui-type; do
    "$probe" "$core" --set-store ui "$key" "" >/dev/null 2>&1
  done
}

run_theme light
[ -n "${ONE_THEME:-}" ] || run_theme dark
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures checks failed"
exit $((failures > 0))
