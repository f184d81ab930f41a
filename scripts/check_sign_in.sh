#!/usr/bin/env bash
# The directory sign-in dialog from the keyboard, in the real program (fresh
# configuration, xdotool on a virtual display with a window manager), against
# the local directory server with its demo accounts, in the light and in the
# dark theme: "Login" in the address-book tab opens the dialog with the
# keyboard in the user name; the name, Tab, the password and Return sign in
# (the server issues a token, the core stores it, the dialog closes and the
# books show); Escape in a second dialog closes it unsigned. Run by hand
# after a build:
#
#   ./scripts/check_sign_in.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
server="$bin/directory_server"
[ -x "$server" ] || { echo "build first: $server is missing"; exit 2; }
demo_device '{"installed": true}'

dump() { screen_dump "$work/now.xwd" "$main_window"; }
box_digest() { box_digest_of "$work/now.xwd" "$@"; } # box_digest X Y W H: of the last dump
# A fresh dump's box shows DIGEST (is) or something else (differs).
box_is() { dump; [ "$(box_digest "${@:2}")" = "$1" ]; } # box_is DIGEST X Y W H
box_differs() { ! box_is "$@"; } # box_differs DIGEST X Y W H
signed_in() { box_is "$rail" "${rail_box[@]}" && box_differs "$closed" "${dialog_box[@]}"; }
token_stored() { signed=$(token); [ -n "$signed" ]; }
# The peer tab the program shows, as it stores it (3: the address book).
peer_tab_is() { [ "$(python3 -c "import json, sys; print(json.load(open(sys.argv[1])).get('', {}).get('peer-tab-index', ''))" "$QUILLON_CONFIG_DIR/local_ui.json" 2>/dev/null)" = "$1" ]; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
token() { "$probe" "$core" access_token | python3 -c 'import json, sys; print(json.load(sys.stdin).get("local", ""))'; }

port=$(free_port)
"$server" --port "$port" --data "$root/tests/support/directory_demo.json" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
"$probe" "$core" --set api-server "http://127.0.0.1:$port" >/dev/null

# Where things are in a 1200 x 800 window.
remote_assistance=(84 ${HOME_Y:-170})
ab_tab=(${AB_TAB_X:-392} ${AB_TAB_Y:-428})
login=(${LOGIN_X:-679} ${LOGIN_Y:-640})
dialog_box=(300 150 600 500)
# The rail, which only the dialog's mask darkens.
rail_box=(10 300 150 200)

for theme in light dark; do
  "$probe" "$core" --set-store local access_token "" >/dev/null
  "$probe" "$core" --set-store local user_info "" >/dev/null
  start_main_themed "$theme"
  # Each click waits for the page it opens: the digests below are what the
  # tab shows before the dialog. The second run starts on the address-book
  # tab the first one left chosen, where its click changes nothing.
  click_page "$main_window" "${remote_assistance[@]}"
  xdotool mousemove --window "$main_window" "${ab_tab[@]}" click 1
  wait_until peer_tab_is 3
  wait_settled "$main_window"
  dump
  closed=$(box_digest "${dialog_box[@]}")
  rail=$(box_digest "${rail_box[@]}")
  # Escape closes a dialog nobody signed in with.
  click_page "$main_window" "${login[@]}"
  check "$theme: \"Login\" opens the sign-in dialog" wait_until box_differs "$closed" "${dialog_box[@]}"
  screen_png "$shots/sign-in-$theme.png" "$main_window"
  xdotool key Escape
  check "$theme: Escape closes it, nobody signed in" wait_until box_is "$rail" "${rail_box[@]}" '&&' [ -z "$(token)" ]

  # The keyboard alone: name, Tab, password, Return.
  # The dialog up and settled, the keyboard in its user name.
  click_page "$main_window" "${login[@]}"
  xdotool key ctrl+a
  xdotool type --delay 40 ann
  xdotool key Tab
  sleep 0.3
  xdotool type --delay 40 ann-demo-1
  screen_png "$shots/sign-in-typed-$theme.png" "$main_window"
  xdotool key Return
  signed=
  check "$theme: name, Tab, password and Return sign in (a token is stored)" wait_until token_stored
  check "$theme: the dialog closes and the tab shows the books" wait_until signed_in
  wait_settled "$main_window"
  screen_png "$shots/sign-in-done-$theme.png" "$main_window"
  # The keys have reached the program before the active window is read (the
  # pointer query answers after the server has sent them), and were handled
  # if the window has drawn them.
  xdotool key Tab Tab Escape getmouselocation >/dev/null
  wait_settled "$main_window"
  check "$theme: the keyboard stays in the window" [ "$(xdotool getactivewindow)" = "$main_window" ]
  stop_main
done

echo "screenshots: $shots"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures check(s) failed"
exit $((failures > 0))
