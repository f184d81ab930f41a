#!/usr/bin/env bash
# The Settings page locks itself while this computer is controlled by a peer
# that may not change its configuration, on the live connection count, in
# the real program (fresh configuration, xdotool on a virtual display with a
# window manager), in the light and in the dark theme: with the access mode
# "view" and Settings open (the home tab hidden behind it), a peer connects
# through the stand-in core's test control ("video_conn_count" 1): the page
# dims within seconds and a click on a side entry does nothing; the peer
# leaves (0): the page clears and the same click shows that tab. Run by hand
# after a build:
#
#   ./scripts/check_settings_lock.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
demo_device '{"installed": false}'

dump() { screen_dump "$work/now.xwd" "$main_window"; }
# The mean brightness (0-255) of a box of the last dump.
brightness() { # brightness X Y W H
  python3 - "$work/now.xwd" "$@" <<'PY'
import sys, xwd_pixels
p = xwd_pixels.load(sys.argv[1])
x, y, w, h = map(int, sys.argv[2:6])
values = [sum(p(i, j)) / 3 for j in range(y, y + h, 4) for i in range(x, x + w, 4)]
print(int(sum(values) / len(values)))
PY
}
box_digest() { box_digest_of "$work/now.xwd" "$@"; } # box_digest X Y W H: of the last dump
shows_other_than() { dump; [ "$(box_digest "${page_box[@]}")" != "$1" ]; } # shows_other_than DIGEST
# Waits (at most 20 s on a loaded machine) until the page's brightness is
# below (dim) or back to (clear) what it was.
wait_brightness() { # wait_brightness dim|clear REFERENCE
  local now
  for _ in $(seq 100); do
    dump
    now=$(brightness "${page_box[@]}")
    if [ "$1" = dim ] && [ "$now" -lt $(($2 * 3 / 4)) ]; then return 0; fi
    if [ "$1" = clear ] && [ "$now" -ge $(($2 - 2)) ]; then return 0; fi
    sleep 0.2
  done
  echo "      brightness $now against $2" >&2
  return 1
}

# Where things are in a 1200 x 800 window (the rail is 168 wide).
rail_settings=(84 ${RAIL_SETTINGS_Y:-214})
about_entry=(250 ${ABOUT_Y:-372})
page_box=(340 40 800 700)

"$probe" "$core" --set access-mode view >/dev/null
for theme in light dark; do
  start_main_themed "$theme"
  control '{"op":"device","video_conn_count":0}' 'a' >/dev/null
  dump
  home=$(box_digest "${page_box[@]}")
  click_page "$main_window" "${rail_settings[@]}"
  # A busy program can show the home page for longer than the settle below
  # (in the dark theme its brightness differs from Settings').
  wait_until shows_other_than "$home"
  # The page as it settles (the theme and the tab's rows arrive in turns).
  open=-1
  for _ in $(seq 20); do
    sleep 0.5
    dump
    now=$(brightness "${page_box[@]}")
    [ "$now" = "$open" ] && break
    open=$now
  done

  control '{"op":"device","video_conn_count":1}' 'a' >/dev/null
  check "$theme: a peer connects while Settings is open: the page dims ($open before)" wait_brightness dim "$open"
  screen_png "$shots/settings-locked-$theme.png" "$main_window"
  wait_settled "$main_window"
  dump
  dimmed=$(box_digest "${page_box[@]}")
  # The pointer query answers once the server has sent the click on; the
  # settle gives the program time to draw whatever it did.
  xdotool mousemove --window "$main_window" "${about_entry[@]}" click 1 getmouselocation >/dev/null
  wait_settled "$main_window"
  dump
  check "$theme: the click on About while dimmed did nothing" [ "$(box_digest "${page_box[@]}")" = "$dimmed" ]
  control '{"op":"device","video_conn_count":0}' 'a' >/dev/null
  check "$theme: the peer leaves: the page clears" wait_brightness clear "$open"
  wait_settled "$main_window"
  dump
  cleared=$(box_digest "${page_box[@]}")
  screen_png "$shots/settings-unlocked-$theme.png" "$main_window"
  click_page "$main_window" "${about_entry[@]}"
  check "$theme: once clear, the same click shows About" shows_other_than "$cleared"
  stop_main
done
"$probe" "$core" --set access-mode "" >/dev/null

echo "screenshots: $shots"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures check(s) failed"
exit $((failures > 0))
