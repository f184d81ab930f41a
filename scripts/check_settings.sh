#!/usr/bin/env bash
# The settings page in the real program, as a new user meets it (fresh
# configuration folder, xdotool on a virtual display with a window
# manager), in the light and in the dark theme: the rail's Settings opens
# the page at General, every side entry shows a page of its own, Tab moves
# along the entries, About shows the program's version (selected and copied
# from its pill), the notices open from the side panel and Escape closes
# them; a window whose page is narrower than 520 shows the side panel as
# icons only, and labels again when wider. The Security tab of an installed
# copy starts locked and the (simulated) super-user permission unlocks it;
# "Enable keyboard/mouse" unticked there is stored and still unticked after a
# restart, and a connection manager started then gives its visitor no
# keyboard; a port the field refuses is never stored, Tab keeps the focus in
# the window and Escape closes the whitelist dialog. On the Network tab a proxy
# whose port passes 65535 shows the core's error and is not stored, a good
# one is kept across a restart; on the Display tab "Custom" quality brings
# its sliders. On the General tab "Stop" stops the service (the home tab
# shows it paused), the other theme's radio restyles the window, 简体中文
# from the language box turns the rail Chinese, and all three are still
# there after a restart. Run by hand after a build:
#
#   ./scripts/check_settings.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, xclip, x11-utils, python3 and netpbm.
set -uo pipefail

extra_tools=(xclip)
source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
demo_device '{"installed": true, "super_user": true}'
version=$(sed -n 's/^project(Tavelin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

click() { click_in "$main_window" "$1" "$2" 0.5; } # click X Y (main window coordinates)
dump() { screen_dump "$work/now.xwd" "$main_window"; }
# A digest of a box of the last dump.
box_digest() { box_digest_of "$work/now.xwd" "$@"; } # box_digest X Y W H: of the last dump
# Presses keys that move the focus and waits until the window has drawn
# them and settled: where the focus is is looked at after that, not before.
keys_drawn() { # keys_drawn KEY...
  local before
  before=$(screen_dump /dev/stdout "$main_window" | cksum)
  xdotool key "$@"
  wait_until -q -t 5 window_changed "$main_window" "$before"
  wait_settled "$main_window"
}
# The x of the side panel's divider: right of the rail, the first column
# that is one colour from top to bottom and differs from both neighbours.
divider_x() { # divider_x FROM TO
  python3 - "$work/now.xwd" "$1" "$2" <<'PY'
import sys, xwd_pixels
p = xwd_pixels.load(sys.argv[1])
lo, hi = int(sys.argv[2]), int(sys.argv[3])
rows = range(120, 700, 7)
for x in range(lo, hi):
    col = {p(x, y) for y in rows}
    if len(col) == 1 and p(x - 1, 400) != p(x, 400) and p(x + 1, 400) != p(x, 400):
        print(x); break
else:
    print(-1)
PY
}

# Where things are in a 1200 x 800 window (the rail is 168 wide).
rail_settings=(84 ${RAIL_SETTINGS_Y:-214})
first_entry=(250 ${FIRST_ENTRY_Y:-120})
entry_step=${ENTRY_STEP:-42}
page_box=(340 40 700 500)
# Below About's card: the notices dim it (the pill's selection stays out).
below_card=(340 250 700 500)

for theme in light dark; do
  start_main_themed "$theme"
  click_page "$main_window" "${rail_settings[@]}"
  dump
  first=$(divider_x 200 420)
  check "$theme: the rail's Settings opens the page (side panel to x=$first)" [ "$first" -gt 300 ]
  screen_png "$shots/settings-$theme.png" "$main_window"
  digests=()
  for i in 0 1 2 3 4 5 6; do
    # The first entry's page is open already.
    if [ $i -eq 0 ]; then
      click "${first_entry[0]}" "${first_entry[1]}"
      wait_settled "$main_window"
    else
      click_page "$main_window" "${first_entry[0]}" $((first_entry[1] + i * entry_step))
    fi
    dump
    digests+=("$(box_digest "${page_box[@]}")")
  done
  distinct=$(printf '%s\n' "${digests[@]}" | sort -u | wc -l)
  check "$theme: each of the 7 side entries shows a page of its own ($distinct distinct)" [ "$distinct" -eq 7 ]
  screen_png "$shots/settings-about-$theme.png" "$main_window"

  # About is the last entry: its pill's text, selected by a drag and copied.
  pill_y=${PILL_Y:-157}
  xdotool mousemove --window "$main_window" ${PILL_FROM:-580} "$pill_y" mousedown 1 mousemove --window "$main_window" ${PILL_TO:-696} "$pill_y" mouseup 1
  sleep 0.3
  xdotool key ctrl+c
  copied_is() { copied=$(xclip -o -selection clipboard 2>/dev/null); [ "$copied" = "$1" ]; }
  wait_until copied_is "Version $version"
  # "版本" is the key of the English "Version".
  check "$theme: About shows the version ($copied)" [ "$copied" = "Version $version" ]

  # The notices, from the bottom of the side panel; Escape closes them.
  dump
  before=$(box_digest "${below_card[@]}")
  click_page "$main_window" "${first_entry[0]}" ${NOTICES_Y:-780}
  dump
  check "$theme: the notices open from the side panel" [ "$(box_digest "${below_card[@]}")" != "$before" ]
  screen_png "$shots/open-source-notices-$theme.png" "$main_window"
  changes "$main_window" xdotool key Escape
  dump
  check "$theme: Escape closes the notices" [ "$(box_digest "${below_card[@]}")" = "$before" ]

  # Tab from the About entry wraps among the controls without leaving the window.
  click "${first_entry[0]}" $((first_entry[1] + 6 * entry_step))
  # The focus they move draws nothing on this page: a settled window is
  # the only sign of the keys having been handled.
  xdotool key Tab Tab Tab
  wait_settled "$main_window"
  check "$theme: Tab keeps the focus in the window" active_is "$main_window"

  # Narrow: the page is below 520 wide, the side panel shows icons only.
  xdotool windowsize --sync "$main_window" 560 700
  wait_settled "$main_window"
  dump
  narrow=$(divider_x 40 300)
  screen_png "$shots/settings-compact-$theme.png" "$main_window"
  xdotool windowsize --sync "$main_window" 1200 800
  wait_settled "$main_window"
  dump
  wide=$(divider_x 200 420)
  check "$theme: a narrow window shows the side panel as icons (58 wide, divider at $narrow) and labels again when wide (at $wide)" \
    [ "$narrow" -gt 0 ] '&&' [ $((wide - narrow)) -ge 90 ]
  stop_main
done

# The Security tab: locked, unlocked by the super-user permission.
security=(250 $((first_entry[1] + entry_step)))
sec_box=(340 100 700 400)
open_security() {
  click_page "$main_window" "${rail_settings[@]}"
  click_page "$main_window" "${security[@]}"
}
# Waits (at most 15 s) until the page's box differs from FROM and shows the
# same in three grabs in a row; the last grab stays in now.xwd.
settled() { # settled FROM
  local last="" now same=0
  for _ in $(seq 50); do
    dump
    now=$(box_digest "${sec_box[@]}")
    if [ "$now" != "$1" ] && [ "$now" = "$last" ]; then
      same=$((same + 1))
      [ $same -ge 2 ] && return 0
    else
      same=0
    fi
    last=$now
    sleep 0.3
  done
  echo "      the page did not settle" >&2
  return 1
}
stored() { "$probe" "$core" "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("option", "?"))'; }
stored_is() { [ "$(stored "$1")" = "$2" ]; } # stored_is KEY VALUE
# A digest of a check box (13 x 13 around its centre).
box_at() { dump; box_digest $(($1 - 6)) $(($2 - 6)) 13 13; }
for theme in light dark; do
  "$probe" "$core" --set enable-keyboard "" >/dev/null
  start_main_themed "$theme"
  open_security
  dump
  locked=$(box_digest "${sec_box[@]}")
  screen_png "$shots/settings-security-locked-$theme.png" "$main_window"
  control '{"op":"journal","enable":true}' "1" >/dev/null
  click ${UNLOCK_X:-596} ${UNLOCK_Y:-69}
  wait_for '{"op":"journal"}' "any(e['op'] == 'main_check_super_user_permission' for e in a['entries'])" True
  settled "$locked"
  check "$theme: an installed copy starts locked; the super-user permission unlocks it" [ "$(box_digest "${sec_box[@]}")" != "$locked" ]
  screen_png "$shots/settings-security-$theme.png" "$main_window"
  # Unlocked, the lock bar is gone: "Enable keyboard/mouse" is the first row.
  click 350 ${KEYBOARD_Y:-136}
  wait_until stored_is enable-keyboard N
  check "$theme: unticking \"Enable keyboard/mouse\" stores it ($(stored enable-keyboard))" [ "$(stored enable-keyboard)" = N ]
  unticked=$(box_at 350 ${CONFIG_MOD_Y:-411})
  check "$theme: ... and the box shows it unticked" [ "$(box_at 350 ${KEYBOARD_Y:-136})" = "$unticked" ]
  # A port the field refuses: direct IP access on, "99999" typed.
  xdotool mousemove --window "$main_window" 700 400 click --repeat 60 --delay 10 5
  # The digest below is taken of the page at rest at its bottom.
  wait_settled "$main_window"
  screen_png "$shots/settings-security-bottom-$theme.png" "$main_window"
  # The IP whitelist's dialog, and Escape.
  dump
  before=$(box_digest "${page_box[@]}")
  click_page "$main_window" 350 ${IP_WHITELIST_Y:-632}
  dump
  check "$theme: \"Use IP Whitelisting\" opens its dialog" [ "$(box_digest "${page_box[@]}")" != "$before" ]
  changes "$main_window" xdotool key Escape
  dump
  check "$theme: Escape closes it" [ "$(box_digest "${page_box[@]}")" = "$before" ]
  # Direct IP access on; from its box Tab reaches the port field: the fifth
  # 9 would pass 65535 and is refused, and Apply stores what the field kept.
  click 350 ${DIRECT_IP_Y:-607}
  sleep 0.5
  xdotool key Tab
  xdotool type --delay 50 99999
  xdotool key Tab space
  wait_until stored_is direct-access-port 9999
  screen_png "$shots/settings-security-port-$theme.png" "$main_window"
  check "$theme: a port above 65535 is never stored ($(stored direct-access-port))" [ "$(stored direct-access-port)" = 9999 ]
  "$probe" "$core" --set direct-server "" >/dev/null
  "$probe" "$core" --set direct-access-port "" >/dev/null
  keys_drawn Tab Tab Tab
  check "$theme: Tab keeps the focus in the window" active_is "$main_window"
  stop_main

  # After a restart the box is still unticked (the tab locked again). Each
  # click waits for the page it opens (a busy program can still show the home
  # tab after a short settle), and the locked tab can still be taking its
  # rows' places, so its look is waited for.
  start_main_themed "$theme"
  open_security
  # One grab, three boxes: the keyboard row's box looks like the unticked one
  # below, and unlike the ticked printer row's under it (not two gaps).
  keyboard_unticked() {
    dump
    local keyboard
    keyboard=$(box_digest 344 $((${LOCKED_KEYBOARD_Y:-198} - 6)) 13 13)
    [ "$keyboard" = "$(box_digest 344 $((${LOCKED_CONFIG_MOD_Y:-473} - 6)) 13 13)" ] &&
      [ "$keyboard" != "$(box_digest 344 $((${LOCKED_PRINTER_Y:-223} - 6)) 13 13)" ]
  }
  check "$theme: after a restart \"Enable keyboard/mouse\" is still unticked" wait_until -t 5 keyboard_unticked
  stop_main
done

# The General tab: the theme set to Dark changes the window, the language
# set to 简体中文 changes the rail's texts, "Stop" stops the service and the
# home tab shows it; after a restart every choice is still there.
general=(250 ${FIRST_ENTRY_Y:-120})
rail_box=(0 100 168 140)
local_stored() { "$probe" "$core" "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("local", "?"))'; }
local_stored_is() { [ "$(local_stored "$1")" = "$2" ]; } # local_stored_is KEY VALUE
for theme in light dark; do
  "$probe" "$core" --set stop-service "" >/dev/null
  "$probe" "$core" --set-store local lang "" >/dev/null
  start_main_themed "$theme"
  click_page "$main_window" "${rail_settings[@]}"
  click "${general[@]}"
  wait_settled "$main_window"
  screen_png "$shots/settings-general-$theme.png" "$main_window"
  # Service: "Stop" stores the option; the home tab's status follows.
  click ${SERVICE_X:-375} ${SERVICE_Y:-99}
  wait_until stored_is stop-service Y
  check "$theme: \"Stop\" stops the service ($(stored stop-service))" [ "$(stored stop-service)" = Y ]
  # The home tab's status line shows the stopped service.
  click_page "$main_window" ${HOME_X:-84} ${HOME_Y:-170}
  screen_png "$shots/settings-general-stopped-home-$theme.png" "$main_window"
  click_page "$main_window" "${rail_settings[@]}"
  # The other theme, from its radio.
  other=$([ "$theme" = light ] && echo dark || echo light)
  dump
  before=$(box_digest "${page_box[@]}")
  click_page "$main_window" ${THEME_X:-350} $([ "$other" = dark ] && echo ${DARK_Y:-220} || echo ${LIGHT_Y:-196})
  wait_until local_stored_is theme "$other"
  dump
  check "$theme: choosing $other stores it ($(local_stored theme)) and the window follows" \
    [ "$(local_stored theme)" = "$other" ] '&&' [ "$(box_digest "${page_box[@]}")" != "$before" ]
  screen_png "$shots/settings-general-$other-from-$theme.png" "$main_window"
  # The language: the last entry of the box is 简体中文.
  dump
  rail_before=$(box_digest "${rail_box[@]}")
  click ${LANG_X:-385} ${LANG_Y:-336}
  xdotool key End Return
  wait_until local_stored_is lang zh-cn
  rail_changed() { dump; [ "$(box_digest "${rail_box[@]}")" != "$rail_before" ]; }
  wait_until rail_changed
  wait_settled "$main_window"
  dump
  check "$theme: 简体中文 is stored ($(local_stored lang)) and the rail's texts change" \
    [ "$(local_stored lang)" = zh-cn ] '&&' [ "$(box_digest "${rail_box[@]}")" != "$rail_before" ]
  screen_png "$shots/settings-general-zh-$theme.png" "$main_window"
  # Nothing on this tab shows where they leave the focus: the window
  # settled is the only sign of the keys having been handled.
  xdotool key Tab Tab Tab Escape
  wait_settled "$main_window"
  check "$theme: Tab and Escape keep the focus in the window" active_is "$main_window"
  stop_main
  # After a restart the choices are still there.
  start_main
  wait_settled "$main_window"
  check "$theme: after a restart the theme ($(local_stored theme)), the language ($(local_stored lang)) and the stopped service ($(stored stop-service)) stay" \
    [ "$(local_stored theme)" = "$other" ] '&&' [ "$(local_stored lang)" = zh-cn ] '&&' [ "$(stored stop-service)" = Y ]
  screen_png "$shots/settings-general-restart-$theme.png" "$main_window"
  stop_main
done
"$probe" "$core" --set stop-service "" >/dev/null
"$probe" "$core" --set-store local lang "" >/dev/null

# A connection manager started now gives its accepted visitor no keyboard.
python3 - "$work/peers.json" <<'PY'
import json, sys
document = json.load(open(sys.argv[1]))
document["visitors"] = [{"peer_id": "300000009", "name": "Di Remote", "kind": "remote", "authorized": True}]
json.dump(document, open(sys.argv[1], "w"))
PY
"$program" --cm >"$work/cm.log" 2>&1 &
cm_pid=$!
pids+=("$cm_pid")
wait_control_socket
wait_for '{"op":"visitors"}' "len(a['visitors'])" 1
keyboard=$(control '{"op":"visitors"}' "a['visitors'][0]['keyboard']")
check "a connection manager's visitor has no keyboard ($keyboard)" [ "$keyboard" = False ]
end_own "$cm_pid"
wait "$cm_pid" 2>/dev/null

# The Network and Display tabs of a portable copy on a private server: a
# proxy with a port above 65535 shows the core's error and stores nothing, a
# good one is stored and shows again after a restart; "Custom" quality
# brings its sliders; Tab keeps the focus and Escape closes the dialog.
demo_device '{"installed": false, "public_server": false}'
network=(250 $((first_entry[1] + 2 * entry_step)))
display=(250 $((first_entry[1] + 3 * entry_step)))
proxy_tile=(${PROXY_X:-470} ${PROXY_Y:-133})
custom_quality=(${CUSTOM_X:-393} ${CUSTOM_Y:-402})
stored_proxy() {
  python3 - "$QUILLON_CONFIG_DIR/options.json" <<'PY'
import json, sys
try:
    print(json.load(open(sys.argv[1])).get("socks", {}).get("proxy", ""))
except (OSError, ValueError):
    print("")
PY
}
stored_default() { "$probe" "$core" "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("user_default", "?"))'; }
dialog_box=(300 200 600 400)
for theme in light dark; do
  rm -f "$QUILLON_CONFIG_DIR/options.json"
  "$probe" "$core" --set-store user_default image_quality "" >/dev/null
  start_main_themed "$theme"
  click_page "$main_window" "${rail_settings[@]}"
  click_page "$main_window" "${network[@]}"
  screen_png "$shots/settings-network-$theme.png" "$main_window"
  dump
  before=$(box_digest "${dialog_box[@]}")
  click_page "$main_window" "${proxy_tile[@]}"
  dump
  check "$theme: \"Socks5/Http(s) Proxy\" opens its dialog" [ "$(box_digest "${dialog_box[@]}")" != "$before" ]
  opened=$(box_digest "${dialog_box[@]}")
  # The field has the focus: a port above 65535, then Enter.
  xdotool type --delay 30 'socks5://127.0.0.1:99999'
  changes "$main_window" xdotool key Return
  dump
  screen_png "$shots/proxy-dialog-error-$theme.png" "$main_window"
  check "$theme: a port above 65535 shows an error and keeps the dialog ($(stored_proxy))" \
    [ "$(box_digest "${dialog_box[@]}")" != "$opened" ] '&&' [ -z "$(stored_proxy)" ]
  keys_drawn Tab Tab Tab Tab Tab Tab
  check "$theme: Tab keeps the focus in the window" active_is "$main_window"
  changes "$main_window" xdotool key Escape
  dump
  check "$theme: Escape closes the dialog, nothing stored" [ "$(box_digest "${dialog_box[@]}")" = "$before" ] '&&' [ -z "$(stored_proxy)" ]
  # A good one; Enter submits while Tab was not pressed.
  click_page "$main_window" "${proxy_tile[@]}"
  xdotool key ctrl+a
  xdotool type --delay 30 'socks5://127.0.0.1:1080'
  xdotool key Return
  proxy_is() { [ "$(stored_proxy)" = "$1" ]; }
  wait_until proxy_is "socks5://127.0.0.1:1080"
  check "$theme: a good proxy is stored ($(stored_proxy))" [ "$(stored_proxy)" = "socks5://127.0.0.1:1080" ]
  stop_main

  start_main_themed "$theme"
  click_page "$main_window" "${rail_settings[@]}"
  click_page "$main_window" "${network[@]}"
  click_page "$main_window" "${proxy_tile[@]}"
  xdotool key ctrl+a ctrl+c
  shown_is() { shown=$(xclip -o -selection clipboard 2>/dev/null); [ "$shown" = "$1" ]; }
  wait_until shown_is "socks5://127.0.0.1:1080"
  check "$theme: after a restart the dialog shows the proxy ($shown)" [ "$shown" = "socks5://127.0.0.1:1080" ]
  changes "$main_window" xdotool key Escape

  click_page "$main_window" "${display[@]}"
  dump
  plain=$(box_digest "${page_box[@]}")
  click_page "$main_window" "${custom_quality[@]}"
  stored_default_is() { [ "$(stored_default "$1")" = "$2" ]; }
  wait_until stored_default_is image_quality custom
  dump
  screen_png "$shots/settings-display-$theme.png" "$main_window"
  check "$theme: \"Custom\" quality is stored and brings the sliders ($(stored_default image_quality))" \
    [ "$(stored_default image_quality)" = custom ] '&&' [ "$(box_digest "${page_box[@]}")" != "$plain" ]
  stop_main
done

echo "screenshots: $shots"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures check(s) failed"
exit $((failures > 0))
