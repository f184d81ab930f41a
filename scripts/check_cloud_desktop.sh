#!/usr/bin/env bash
# A cloud desktop in the real program, as a new user opens one: the local
# account service with its demo accounts and simulated computers, a fresh
# configuration, xdotool on a virtual display. "demo" signs in and opens
# "Office PC", which covers the whole window; "Type text" takes the keyboard:
# nothing typed there reaches the computer before Send, Escape closes it, and
# Send types the text; typing and a click reach the computer and show on its
# screen; F11 fills the screen with the picture, edge to edge; Tab and Escape
# go to the computer, and a keymap loaded during the session (setxkbmap de)
# is followed; "结束连接" and
# closing the main window both end the relay with 1000. Grabs of the
# consent, refusal and credit states come from the other demo computers.
#
#   ./scripts/check_cloud_desktop.sh [SHOTS_FOLDER]
#
# Needs Xvfb, openbox, xdotool, x11-utils, setxkbmap (x11-xkb-utils), python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

source "$(dirname "$0")/lib/account_checks.sh"
start_demo_account_service

within_5s() { for _ in $(seq 25); do "$@" && return 0; sleep 0.2; done; return 1; }
# No journal yet counts as none (grep prints no count for a missing file).
nodes_at_least() { local n; n=$(grep -c '"nodes"' "$work/journal.jsonl" 2>/dev/null); [ "${n:-0}" -ge "$1" ]; }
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
# grep reads to the end: one that stopped at the first match could break the
# pipe under the writer, and the pipeline would fail on a match.
received_has() { received "$1" | grep -xE "$2" >/dev/null; } # received_has COMPUTER_KEY LINE_PATTERN
never_received() { ! received_has "$@"; }
ends_with_1000() { [ "$(received "$1" | tail -n 1)" = "closed 1000" ]; }
# The colour at a screen point of a fresh grab, as "r g b".
pixel_at() { # pixel_at X Y
  local dump="$work/pixel.xwd"
  screen_dump "$dump" && python3 -c "
import sys, xwd_pixels
print(*xwd_pixels.load(sys.argv[1])(int(sys.argv[2]), int(sys.argv[3])))" "$dump" "$1" "$2"
}
# Near the simulated computer's red click marker (0xe5 0x39 0x35).
red_at() { pixel_at "$1" "$2" | awk '{ exit !($1 > 180 && $2 < 110 && $3 < 110) }'; }
# The workspace's purple Connect button.
connect_button_at() { pixel_at "$1" "$2" | awk '{ exit !($1 < 130 && $3 > 150) }'; }
# The simulated desktop's background (0x20 0x34 0x4a) at a point.
desktop_at() { pixel_at "$1" "$2" | awk '{ exit !($1 < 60 && $2 > 35 && $2 < 90 && $3 > 55 && $3 < 120) }'; }
# The "Type text" dialog's white panel, in the middle of the page.
text_dialog_shown() { pixel_at 600 290 | awk '{ exit !($1 > 240 && $2 > 240 && $3 > 240) }'; }
# Letters in the first line of the dialog's field (more dark pixels than its
# caret alone has).
dialog_field_has_text() {
  screen_dump "$work/field.xwd" && python3 -c "
import sys, xwd_pixels
p = xwd_pixels.load(sys.argv[1])
sys.exit(0 if sum(1 for x in range(428, 480) for y in range(342, 366) if sum(p(x, y)) < 300) > 30 else 1)" "$work/field.xwd"
}

# Connect buttons of the workspace's rows at 1200 x 800 (sorted by name), and
# the view's end button ("结束连接") at the bar's right end.
connect_xy() { # connect_xy NAME -> "X Y"
  case "$1" in
    "Kiosk") echo "1100 493" ;;
    "Office PC") echo "1100 621" ;;
    "Reception") echo "1100 685" ;;
    "Server Room") echo "1100 749" ;;
  esac
}
# The page covers the whole window: its bar is the window's top line.
end_view_xy="1165 14"
type_text_xy="962 14"
# The status page's end button, in its app bar.
end_status_xy="1170 24"

open_computer() { # open_computer NAME
  # shellcheck disable=SC2046
  click $(connect_xy "$1")
}

open_main first
sign_in demo demo-password
check "demo signs in and the workspace lists its computers" wait_until nodes_at_least 1
wait_settled "$main_window"

# Office PC: the desktop within 5 s.
open_computer "Office PC"
check "the Office PC desktop shows within 5 s" within_5s desktop_at 600 500
# Over the whole window: the picture where the rail was.
check "the desktop covers the window, the rail's place too" wait_until desktop_at 40 500

# "Type text": the keyboard goes to the dialog; the computer gets the text on Send only.
typed_frames() { received office-pc | grep -cE '^(key|text) down'; }
frames_before=$(typed_frames)
# The keys go to the dialog only once it shows; the letters in its field
# show that the program has handled them (anything they sent left then).
# shellcheck disable=SC2046
click $type_text_xy
wait_until text_dialog_shown
xdotool type --delay 40 "zq"
wait_until dialog_field_has_text
screenshot "$shots/cloud-text-dialog-live.png"
check "typing in the text dialog sends nothing to the computer" [ "$(typed_frames)" = "$frames_before" ]
xdotool key Escape
check "Escape closes the dialog and stays here" wait_until not text_dialog_shown '&&' \
  [ "$(typed_frames)" = "$frames_before" ] '&&' never_received office-pc 'key down 27'
# shellcheck disable=SC2046
click $type_text_xy
wait_until text_dialog_shown
xdotool type --delay 40 "zq"
wait_until dialog_field_has_text
check "nothing arrives before Send" [ "$(typed_frames)" = "$frames_before" ]
# Tab to Cancel, Tab to Send, Enter presses it.
xdotool key Tab Tab Return
check "the text arrives after Send, as text" wait_until received_has office-pc "text down 007a" '&&' \
  wait_until received_has office-pc "text down 0071" '&&' never_received office-pc 'key down (90|81)'
# The computer gets the keys in the order they were handled: once the text
# is there, anything typed into the dialog before would be too.
typed_since() { received office-pc | grep -E '^(key|text) down' | tail -n +$((frames_before + 1)) | paste -sd' '; }
check "... and nothing typed before Send arrived ahead of it" [ "$(typed_since)" = "text down 007a text down 0071" ]
# The view has the keyboard back once the dialog is gone.
wait_until not text_dialog_shown
xdotool type --delay 40 "Hello, cloud!"
# A point of the fitted picture: the marker lands under it.
click_x=700 click_y=600
click "$click_x" "$click_y"
check "the click marker shows at the clicked point" wait_until red_at "$click_x" "$click_y"
screenshot "$shots/cloud-desktop.png"
# The view sends keys as the computer's key codes: H (72, with Shift 16) ... ! (Shift+1: 49).
check "the computer received the typed keys" wait_until received_has office-pc "key down 72" '&&' \
  wait_until received_has office-pc "key down 67" '&&' wait_until received_has office-pc "key down 49"
check "the computer received the click" wait_until grep -q '"received":"mouse 2 ' "$work/journal.jsonl"

# F11 fills the screen.
xdotool key F11
size_is() { geometry=$(xdotool getwindowgeometry "$main_window" | sed -n 's/.*Geometry: //p'); [ "$geometry" = "$1" ]; }
wait_until size_is 1600x1000
check "F11 fills the screen (the window is $geometry)" [ "$geometry" = "1600x1000" ]
screenshot "$shots/cloud-desktop-fullscreen.png"
check "at F11 the picture spans the screen from edge to edge" desktop_at 5 500 '&&' desktop_at 1594 500
xdotool key F11
wait_until not size_is 1600x1000

xdotool key Tab
xdotool key Escape
check "Tab reaches the computer" wait_until received_has office-pc "key down 9"
check "Escape reaches the computer" wait_until received_has office-pc "key down 27"

# The keyboard layout switched during the session is followed: the key right of P is ü on a
# German keymap, sent as that letter (a US keymap read at the start would send the key 219).
setxkbmap de
sleep 1
xdotool key udiaeresis
check "after setxkbmap de, ü reaches the computer as the letter" wait_until received_has office-pc "text down 00fc" '&&' \
  never_received office-pc 'key down 219'
setxkbmap us
sleep 1

# shellcheck disable=SC2046
click $end_view_xy
check "结束连接 ends the relay with 1000" wait_until ends_with_1000 office-pc
check "the workspace shows again" wait_until connect_button_at 1066 610

# Consent, refusal, credit.
open_computer "Reception"
sleep 1.5
screenshot "$shots/cloud-desktop-consent.png"
click $end_status_xy
sleep 1
open_computer "Server Room"
sleep 4.5
screenshot "$shots/cloud-desktop-denied.png"
click $end_status_xy
sleep 1
open_computer "Kiosk"
sleep 17
screenshot "$shots/cloud-desktop-credits.png"
click $end_status_xy
sleep 1

# Closing the main window with a desktop open.
open_computer "Office PC"
check "Office PC opens again" within_5s desktop_at 600 500
# The window manager's close, as the title bar's button asks it.
xdotool windowactivate --sync "$main_window" 2>/dev/null
xdotool key alt+F4
check "the program ends with its main window" wait_exit "$main_pid"
check "closing the main window ends the relay with 1000" wait_until ends_with_1000 office-pc

echo "screen grabs: $shots"
[ "$failures" -eq 0 ]
