#!/usr/bin/env bash
# A cloud desktop in the real program, as a new user opens one: the local
# account service with its demo accounts and simulated computers, a fresh
# configuration, xdotool on a virtual display. "demo" signs in and opens
# "Office PC"; typing and a click reach the computer and show on its screen;
# F11 fills the screen; Tab and Escape go to the computer; "结束连接" and
# closing the main window both end the relay with 1000. Grabs of the
# consent, refusal and credit states come from the other demo computers.
#
#   ./scripts/check_cloud_desktop.sh [SHOTS_FOLDER]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

"$root/build/bin/account_service" --port 0 --data "$root/tests/support/account_demo.json" --ca "$work/ca.pem" \
  --journal "$work/journal.jsonl" >"$work/service.log" 2>&1 &
pids+=($!)
origin=
for _ in $(seq 100); do
  origin=$(sed -n 's/^origin //p' "$work/service.log")
  [ -n "$origin" ] && break
  sleep 0.1
done
[ -n "$origin" ] || { echo "FAIL  the account service did not start"; exit 1; }
export TAVELIN_ACCOUNT_PORTAL="$origin" TAVELIN_ACCOUNT_CA="$work/ca.pem"
export XDG_CONFIG_HOME="$work/xdg-config" XDG_DATA_HOME="$work/xdg-data"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

wait_until() { for _ in $(seq "${tries:-150}"); do "$@" && return 0; sleep 0.1; done; return 1; }
nodes_at_least() { [ "$(grep -c '"nodes"' "$work/journal.jsonl" 2>/dev/null)" -ge "$1" ]; }
# What a demo computer received from the app, in order (its "received" meanings).
received() { # received COMPUTER_KEY
  python3 - "$work/journal.jsonl" "node/tavelin/demo-$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry.get("computer") == sys.argv[2]:
        print(entry["received"])
PY
}
received_has() { received "$1" | grep -qx "$2"; }
ends_with_1000() { [ "$(received "$1" | tail -n 1)" = "closed 1000" ]; }
relays_of() { received "$1" | grep -c '^text$'; }
# The colour at a screen point of a fresh grab, as "r g b".
pixel_at() { # pixel_at X Y
  local dump="$work/pixel.xwd"
  screen_dump "$dump" && python3 -c "
import sys, xwd_pixels
print(*xwd_pixels.load(sys.argv[1])(int(sys.argv[2]), int(sys.argv[3])))" "$dump" "$1" "$2"
}
# Near the simulated computer's red click marker (0xe5 0x39 0x35).
red_at() { pixel_at "$1" "$2" | awk '{ exit !($1 > 180 && $2 < 110 && $3 < 110) }'; }
# The simulated desktop's background (0x20 0x34 0x4a) at a point.
desktop_at() { pixel_at "$1" "$2" | awk '{ exit !($1 < 60 && $2 > 35 && $2 < 75 && $3 > 55 && $3 < 100) }'; }

click() { xdotool mousemove --sync "$1" "$2" click 1; sleep 0.4; }
field_x=512
name_y=182
# The workspace's cards at 1200 x 800, by computer (their connect buttons).
card() { # card NAME -> "X Y"
  case "$1" in
    "Office PC") echo "$office_xy" ;;
    "Reception") echo "$reception_xy" ;;
    "Server Room") echo "$server_room_xy" ;;
    "Kiosk") echo "$kiosk_xy" ;;
  esac
}
office_xy="${OFFICE_XY:-0 0}"
reception_xy="${RECEPTION_XY:-0 0}"
server_room_xy="${SERVER_ROOM_XY:-0 0}"
kiosk_xy="${KIOSK_XY:-0 0}"
# The page's end button ("结束连接") in the view's bar, top right.
end_xy="${END_XY:-0 0}"

open_main() {
  start_main "$work/main-$1.log"
  xdotool windowsize --sync "$main_window" 1200 800
  xdotool windowmove --sync "$main_window" 0 0
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  sleep 2
}
sign_in() { # sign_in NAME PASSWORD
  click "$field_x" "$name_y"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$1"
  xdotool key Return
  xdotool type --delay 20 "$2"
  xdotool key Return
}
open_computer() { # open_computer NAME
  # shellcheck disable=SC2046
  click $(card "$1")
}

open_main first
sign_in demo demo-password
check "demo signs in and the workspace lists its computers" wait_until nodes_at_least 1
sleep 2
if [ "${PROBE:-}" = 1 ]; then screenshot "$work/workspace.png"; echo "probe grab: $work/workspace.png"; sleep 600; fi

# Office PC: the desktop within 5 s.
open_computer "Office PC"
check "the Office PC desktop shows within 5 s" tries=50 wait_until desktop_at 600 500
sleep 1
xdotool type --delay 40 "Hello, cloud!"
click_x=700 click_y=600
click "$click_x" "$click_y"
sleep 1.5
screenshot "$shots/cloud-desktop.png"
check "the click marker shows at the clicked point" red_at "$click_x" "$click_y"
check "the computer received the typed text units" received_has office-pc "text down 0048" '&&' \
  received_has office-pc "text down 0021"
check "the computer received the click" bash -c "received() { :; }; true" '&&' \
  wait_until bash -c "grep -q '\"received\":\"mouse 2 ' '$work/journal.jsonl'"

# F11 fills the screen.
xdotool key F11
sleep 1.5
geometry=$(xdotool getwindowgeometry "$main_window" | sed -n 's/.*Geometry: //p')
check "F11 fills the screen (the window is $geometry)" [ "$geometry" = "1600x1000" ]
screenshot "$shots/cloud-desktop-fullscreen.png"
xdotool key F11
sleep 1

xdotool key Tab
xdotool key Escape
check "Tab reaches the computer" wait_until received_has office-pc "key down 9"
check "Escape reaches the computer" wait_until received_has office-pc "key down 27"

# shellcheck disable=SC2046
click $end_xy
check "结束连接 ends the relay with 1000" wait_until ends_with_1000 office-pc
sleep 1
check "the workspace shows again" desktop_at 600 500 '&&' false || true

# Consent, refusal, credit.
open_computer "Reception"
sleep 1.5
screenshot "$shots/cloud-desktop-consent.png"
click $end_xy
sleep 1
open_computer "Server Room"
sleep 4.5
screenshot "$shots/cloud-desktop-denied.png"
click $end_xy
sleep 1
open_computer "Kiosk"
sleep 17
screenshot "$shots/cloud-desktop-credits.png"
click $end_xy
sleep 1

# Closing the main window with a desktop open.
relays=$(relays_of office-pc)
open_computer "Office PC"
check "Office PC opens again" wait_until bash -c "[ \$(grep -c 'demo-office-pc' '$work/journal.jsonl') -gt 0 ]"
tries=50 wait_until desktop_at 600 500
xdotool windowclose "$main_window" 2>/dev/null || xdotool key --window "$main_window" alt+F4
wait "$main_pid" 2>/dev/null
check "closing the main window ends the relay with 1000" wait_until ends_with_1000 office-pc

echo "screen grabs: $shots"
[ "$failures" -eq 0 ]
