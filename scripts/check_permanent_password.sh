#!/usr/bin/env bash
# The permanent password dialog in the real program, as a new user meets it
# (fresh configuration folder, the demo peers, xdotool on a virtual display
# with a window manager), in the light and in the dark theme: the home tab's
# access settings open the settings at the Security tab (a portable copy:
# unlocked), whose "Set permanent password" button opens
# the dialog. Eight lower-case letters are refused with an error line and
# nothing is stored; Escape closes; a password that meets the rules, typed
# twice, is stored (the test control compares it, never reads it out). After
# a restart the dialog offers "Remove", which removes it. Run by hand after
# a build:
#
#   ./scripts/check_permanent_password.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
demo_device '{"installed": false}'

click() { click_in "$main_window" "$1" "$2" 0.5; } # click X Y (main window coordinates)
stored_is() { [ "$(control "{\"op\":\"permanent_password_is\",\"password\":\"$1\"}" "a['matches']")" = True ]; }
# The colour at a point of the main window, as "rrggbb".
pixel() { # pixel X Y
  screen_dump "$work/pixel.xwd" "$main_window"
  python3 - "$work/pixel.xwd" "$1" "$2" <<'PY'
import sys, xwd_pixels
print('%02x%02x%02x' % xwd_pixels.load(sys.argv[1])(int(sys.argv[2]), int(sys.argv[3])))
PY
}
# The dialog's mask dims the page: the point's colour differs from before.
dialog_open() { [ "$(pixel 600 700)" != "$page_before" ]; }
dialog_closed() { [ "$(pixel 600 700)" = "$page_before" ]; }
open_dialog() {
  # Each click waits for the page it opens: read too early, the pixel below
  # is the page before (in the dark theme a different colour).
  click_page "$main_window" 84 170 # "Remote Assistance"
  click_page "$main_window" 1132 371 # the access settings beside the one-time password (under the install banner)
  # A second apart: the sanitizer build's program can be busy building the
  # page for longer than a short settle looks.
  wait_settled -t 20 -g 1 "$main_window"
  page_before=$(pixel 600 700)
  click 480 660 # "Set permanent password" in the Security tab's Password card (a portable copy: unlocked)
  dialog_shown=$(wait_until dialog_open && echo yes || echo no)
}

for theme in light dark; do
  start_main_themed "$theme"
  open_dialog
  check "$theme: the safety page's button opens the dialog" [ "$dialog_shown" = yes ]
  screen_png "$shots/permanent-password-open-$theme.png" "$main_window"
  # The password field has the focus: type, Tab to the confirmation, Enter.
  xdotool type --delay 40 "abcdefgh"; xdotool key Tab; xdotool type --delay 40 "abcdefgh"; xdotool key Return
  wait_settled "$main_window"
  screen_png "$shots/permanent-password-rules-$theme.png" "$main_window"
  check "$theme: eight lower-case letters are not stored" not stored_is abcdefgh
  xdotool key Escape
  check "$theme: Escape closes the dialog" wait_until dialog_closed

  open_dialog
  xdotool type --delay 40 "  Secret12"; xdotool key Tab; xdotool type --delay 40 "Secret12"; xdotool key Return
  check "$theme: a password that meets the rules is stored without its blanks" wait_until stored_is Secret12
  check "$theme: the dialog closes once it is stored" wait_until dialog_closed
  check "$theme: the store file holds it sealed" not grep -q Secret12 "$QUILLON_CONFIG_DIR/device.json"
  stop_main

  # A new start offers "Remove" beside OK.
  start_main_themed "$theme"
  open_dialog
  check "$theme: after a restart the dialog opens" [ "$dialog_shown" = yes ]
  screen_png "$shots/permanent-password-remove-$theme.png" "$main_window"
  red_shown() { red=$(pixel 678 520); [ "$red" = e04f5f ]; }
  wait_until red_shown
  check "$theme: \"Remove\" is offered, on red ($red)" [ "$red" = e04f5f ]
  click 721 530 # "Remove"
  check "$theme: \"Remove\" removes the stored password" wait_until stored_is ""
  check "$theme: the dialog closes after the removal" wait_until dialog_closed
  stop_main
done

echo "screenshots: $shots"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures check(s) failed"
exit $((failures > 0))
