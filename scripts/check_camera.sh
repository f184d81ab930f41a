#!/usr/bin/env bash
# A camera session as a new user opens it, on a virtual display with a
# window manager and a fresh configuration folder: `tavelin --view-camera
# 100000001` must show a camera window named after the peer, whose picture
# is live (two screen grabs 1 s apart differ inside the view); its close
# button must end the program with 0, the log naming the camera page's end
# and the session's. Run by hand after a build:
#
#   ./scripts/check_camera.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3, build/bin/screen_grab and netpbm; writes
# camera-window.png into the screenshot folder (scripts/lib/screenshots.sh).
set -uo pipefail

extra_tools=(xwdtopnm pnmtopng)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

"$program" --view-camera 100000001 >"$work/run.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
camera_window=$(wait_window "100000001 - View Camera") || { echo "FAIL  the camera window did not show"; exit 1; }
check "the camera window is named after the peer" [ -n "$camera_window" ]
wait_control_socket
check "the camera session connects" wait_until session_connected 100000001

eval "$(steady xdotool getwindowgeometry --shell "$camera_window")"
tab_bar=28
view_x=$X view_y=$((Y + tab_bar)) view_w=$WIDTH view_h=$((HEIGHT - tab_bar))
xdotool mousemove 5 5
# Two grabs 1 s apart differ inside the view.
picture_live() {
  screen_dump "$work/first.xwd"
  sleep 1
  screen_dump "$work/second.xwd"
  changed=$(python3 - "$work/first.xwd" "$work/second.xwd" $view_x $view_y $view_w $view_h <<'PY'
import struct, sys
def load(path):
    data = open(path, 'rb').read()
    f = struct.unpack('>25I', data[:100])
    return data, f[0] + 12 * f[19], f[12], f[11] // 8
(a, start, bpl, bpp), (b, _, _, _) = load(sys.argv[1]), load(sys.argv[2])
x0, y0, w, h = map(int, sys.argv[3:])
n = 0
for y in range(y0, y0 + h):
    p = start + y * bpl + x0 * bpp
    ra, rb = a[p:p + w * bpp], b[p:p + w * bpp]
    if ra != rb:
        n += sum(1 for i in range(0, len(ra), bpp) if ra[i:i + bpp] != rb[i:i + bpp])
print(n)
PY
)
  [ "${changed:-0}" -gt 1000 ]
}
check "the camera picture is live" wait_until picture_live
echo "      pixels changed inside the view in 1 s: $changed"
screenshot "$shots/camera-window.png"

# The close button of a window with one tab closes it; the program ends.
xdotool mousemove --window "$camera_window" $((WIDTH - 20)) 14 click 1
check "closing the window ends the program" wait_exit "$program_pid"
wait "$program_pid"
check "the program exits 0" [ $? = 0 ]
check "the log names the camera page's end" grep -q "VIEW CAMERA PAGE dispose session " "$work/run.log"
check "the log names the session's end" grep -q "model 100000001 closed" "$work/run.log"

echo "$failures failed"
exit $((failures > 0))
