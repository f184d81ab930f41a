#!/usr/bin/env bash
# The peer directory's lists in the real program, in the light and the dark
# theme (fresh configuration folder, the demo peers, xdotool on a virtual
# display with a window manager): 40 recent sessions recorded in the stand-in
# core show as cards once the recent tab is shown again, and the list asks
# the core for the online state of the cards on screen only; a double click
# on a card opens its remote window; the discovered tab starts a discovery
# and shows the demo peers found on the network; Tab and Escape leave the
# window working. Writes peer-views-{light,dark}.png and
# peer-views-lan-{light,dark}.png into the folder given, else a temporary one
# (TAVELIN_REFRESH_SCREENSHOTS=1: docs/screenshots). Run by hand after a build:
#
#   ./scripts/check_peer_views.sh [FOLDER]
#
# Needs Xvfb, openbox, xdotool, netpbm, x11-utils and python3.
set -uo pipefail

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
# The centres of the tab bar's icons: recent, favourites, discovered, address
# book, accessible devices; the first card's picture.
tabs_x=(230 284 338 392 446)
TAB_Y=428
CARD_X=327
CARD_Y=500
tab_x() { echo "${tabs_x[$1]}"; }
journal_ops() { control '{"op":"journal"}' "','.join(e['op'] for e in a['entries'])"; }
# The ids of the last online query.
last_query() { control '{"op":"journal"}' "next((','.join(e['args'][0]) for e in reversed(a['entries']) if e['op'] == 'query_onlines'), '')"; }

screen_cards_asked() {
  asked=$(last_query)
  [[ ",$asked," == *",300000000,"* ]] && [ "$(echo "$asked" | tr ',' '\n' | grep -c .)" -lt 40 ]
}

run_theme() { # run_theme THEME
  local theme=$1
  "$probe" "$core" --set-store local theme "$theme" >/dev/null
  start_main "$work/main-$theme.log"
  xdotool windowsize --sync "$main_window" 1200 800
  xdotool windowmove --sync "$main_window" 0 0
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  wait_settled "$main_window"
  click $remote_assistance
  control '{"op":"record_recent","id":"300000000","count":40}' "a" >/dev/null
  control '{"op":"journal","enable":true}' "a" >/dev/null
  click "$(tab_x 1)" "$TAB_Y" # favourites
  click "$(tab_x 0)" "$TAB_Y" # recent sessions: loads again
  local asked=
  cards_asked() { asked=$(last_query); [ -n "$asked" ]; }
  check "$theme: the recent tab asks for the online state of its cards" wait_until cards_asked
  # Scrolled to the end, the screen's cards are asked for once it settles.
  xdotool mousemove --window "$main_window" 600 "$CARD_Y"
  for _ in $(seq 30); do xdotool click 5; sleep 0.03; done
  local count
  # Once the list settles at its end, its cards are asked for.
  wait_until screen_cards_asked
  count=$(echo "$asked" | tr ',' '\n' | grep -c .)
  check "$theme: after scrolling only the cards on screen are asked for ($count: ${asked:0:40}...)" \
    bash -c "[ $count -gt 0 ] && [ $count -lt 40 ] && [[ ',$asked,' == *',300000000,'* ]]"
  for _ in $(seq 30); do xdotool click 4; sleep 0.03; done
  sleep 1
  screen_png "$shots/peer-views-$theme.png" "$main_window"

  # Tab and Escape: the window stays. The double click after them opening
  # its window shows the keys have been handled.
  xdotool key Tab Tab Tab Escape
  xdotool mousemove --window "$main_window" "$CARD_X" "$CARD_Y" click --repeat 2 --delay 80 1
  local remote
  remote=$(wait_window "300000039 - Remote Desktop") || remote=
  check "$theme: Tab and Escape leave the program running" own_child "$main_pid"
  check "$theme: a double click on the first card opens its remote window" [ -n "$remote" ]
  [ -n "$remote" ] && xdotool windowclose "$remote" 2>/dev/null
  sleep 0.5
  xdotool windowactivate --sync "$main_window" 2>/dev/null

  click "$(tab_x 2)" "$TAB_Y" # discovered
  local ops
  discovery_started() { ops=$(journal_ops); [[ ",$ops," == *",main_discover,"* ]]; }
  check "$theme: the discovered tab starts a discovery" wait_until discovery_started
  sleep 2
  screen_png "$shots/peer-views-lan-$theme.png" "$main_window"
  click "$(tab_x 0)" "$TAB_Y"
  end_own "$main_pid"
  wait "$main_pid" 2>/dev/null
}

run_theme light
run_theme dark
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures checks failed"
exit $((failures > 0))
