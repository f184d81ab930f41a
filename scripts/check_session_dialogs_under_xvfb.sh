#!/usr/bin/env bash
# Checks the session dialogs a user meets while connected to the demo peer
# 100000001, through the real program on a virtual display: the incoming
# print job (answered with Enter: the job is printed and its spooled file
# goes) and the screenshot dialog (saved through the file dialog as a PNG).
# Run by hand after a build:
#
#   ./scripts/check_session_dialogs_under_xvfb.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, xclip, build/bin/screen_grab and netpbm (apt-get install xvfb
# openbox xdotool xclip netpbm). print-job.png and screenshot-dialog.png go to the
# folder given (default: scripts/lib/screenshots.sh).
set -uo pipefail

extra_tools=(xclip)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

# The demo peer, sending a print job and then a screenshot once connected.
export QUILLON_PEERS_FILE="$work/peers.json"
cat >"$QUILLON_PEERS_FILE" <<'JSON'
{
  "printers": ["Office Laser", "Label Printer", "Tavelin Printer"],
  "peers": [
    {"id": "100000001", "hostname": "demo-desk", "username": "alice",
     "timeline": [{"at_ms": 2500, "event": {"name": "printer_request"}},
                  {"at_ms": 9000, "event": {"name": "screenshot"}}]}
  ]
}
JSON

grab() { screen_png "$2" "$1"; }
# A dialog covers the middle of the session's view: little of the demo
# desktop's blue shows there.
dialog_shown() {
  eval "$(xdotool getwindowgeometry --shell "$session")"
  screen_dump "$work/view.xwd"
  python3 - "$work/view.xwd" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) <<'PY'
import sys, xwd_pixels
pixel = xwd_pixels.load(sys.argv[1])
cx, cy = int(sys.argv[2]), int(sys.argv[3])
n = hit = 0
for y in range(cy - 40, cy + 40, 2):
    for x in range(cx - 100, cx + 100, 2):
        r, g, b = pixel(x, y)
        n += 1
        hit += abs(r - 31) <= 14 and abs(g - 58) <= 14 and abs(b - 95) <= 14
sys.exit(0 if 100 * hit // n < 30 else 1)
PY
}
spooled() { ls "$QUILLON_CONFIG_DIR"/spool/job-*.pdf >/dev/null 2>&1; }
not_spooled() { ! spooled; }

"$program" --connect 100000001 >"$work/run.log" 2>&1 &
pids+=($!)
session=$(wait_window '100000001 - Remote Desktop') || { echo "FAIL  the session window did not show"; exit 1; }
xdotool windowactivate --sync "$session" 2>/dev/null
xdotool windowsize --sync "$session" 1280 800
check "the peer's print job is spooled by the core" wait_until spooled
wait_until dialog_shown
# Its printers listed, it takes Enter.
wait_box_settled $((X + WIDTH / 2 - 250)) $((Y + HEIGHT / 2 - 150)) 500 300
grab "$session" "$shots/print-job.png"
echo "wrote $shots/print-job.png"
# Enter is the dialog's OK: the job goes to the default printer.
xdotool windowactivate --sync "$session" 2>/dev/null
xdotool key --window "$session" Return
check "OK prints the job: its spooled file is gone" wait_until not_spooled

# The screenshot dialog, centred in the 1280 x 800 window: "Save as..." is
# its first button (at 486, 444 with the English texts).
wait_until not dialog_shown
wait_until dialog_shown
wait_box_settled $((X + WIDTH / 2 - 250)) $((Y + HEIGHT / 2 - 150)) 500 300
grab "$session" "$shots/screenshot-dialog.png"
echo "wrote $shots/screenshot-dialog.png"
target="$work/saved-shot.png"
xdotool windowactivate --sync "$session" 2>/dev/null
xdotool mousemove --window "$session" 486 444 click 1
chooser=$(wait_window 'Save as')
check "Save as... opens the save-file dialog" [ -n "$chooser" ]
if [ -n "$chooser" ]; then
  type_into_field "$chooser" "$target"
  xdotool key Return
fi
saved() { [ -s "$target" ] && [ "$(head -c 8 "$target" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ]; }
check "the screenshot is saved as a PNG file" wait_until saved

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
