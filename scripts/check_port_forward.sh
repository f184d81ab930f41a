#!/usr/bin/env bash
# The port-forwarding window through the real program, on a virtual display
# with a window manager and a fresh configuration folder: a python3 echo
# server listens on 127.0.0.1:P; `tavelin --port-forward 100000001` opens
# the window; the local port L, an empty host and P are typed into the add
# row and "Add" is clicked; the green banner and the rule's row show, and
# bytes sent to 127.0.0.1:L come back from the echo server. After a restart
# of the program (in the dark theme) the rule is listed and forwards again. Then an RDP tab
# (`tavelin --rdp 100000001`) shows its row. Run by hand after a build:
#
#   ./scripts/check_port_forward.sh [SCREENSHOT_FOLDER]
#
# Needs Xvfb, openbox, xdotool, python3 and build/bin/screen_grab
# (apt-get install xvfb openbox xdotool x11-utils).
set -uo pipefail

peer=100000001
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
echo_port=$(free_port)
local_port=$(free_port)

python3 - "$echo_port" >"$work/echo.log" 2>&1 <<'PY' &
import socket, sys, threading
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(16)
def echo(c):
    while True:
        data = c.recv(65536)
        if not data:
            break
        c.sendall(data)
    c.close()
while True:
    client, _ = server.accept()
    threading.Thread(target=echo, args=(client,), daemon=True).start()
PY
pids+=($!)

# Bytes to 127.0.0.1:L come back: prints "echoed" or the failure.
through_forward() {
  python3 - "$local_port" <<'PY'
import os, socket, sys
data = os.urandom(256 * 1024)
try:
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    got = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
    print("echoed" if got == data else "%d of %d bytes came back" % (len(got), len(data)))
except OSError as e:
    print("failed: %s" % e)
PY
}

banner_shown() { [ "$(banner_rows "$window" "$wh")" -ge 40 ]; }
colour_is() { [ "$(colour_at "$window" "$1" "$2")" = "$3" ]; } # colour_is X Y RRGGBB

# The window's geometry: wx wy ww wh.
geometry() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}

# The colour at x, y of the window, as rrggbb.
colour_at() { # colour_at WINDOW X Y
  local dump="$work/grab.xwd"
  screen_dump "$dump" "$1"
  python3 - "$dump" "$2" "$3" <<'PY'
import sys, xwd_pixels
print('%02x%02x%02x' % xwd_pixels.load(sys.argv[1])(int(sys.argv[2]), int(sys.argv[3])))
PY
}

# Rows of the window (from its top) whose left part shows the banner's green.
banner_rows() {
  local dump="$work/grab.xwd"
  screen_dump "$dump" "$1"
  python3 - "$dump" "$2" <<'PY'
import sys, xwd_pixels
pixel = xwd_pixels.load(sys.argv[1])
height = int(sys.argv[2])
print(sum(1 for y in range(height) if pixel(40, y) == (0x00, 0x7f, 0x00)))
PY
}

start_window() { # start_window ARGS...: the window of 100000001, its geometry and its connected session
  "$program" "$@" >>"$work/run.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  window=$(wait_window "$peer - Port Forward") || { echo "FAIL  the port-forwarding window did not show"; exit 1; }
  wait_control_socket
  xdotool windowmove --sync "$window" 100 100
  xdotool windowsize --sync "$window" 900 500
  xdotool windowactivate --sync "$window"
  read -r wx wy ww wh <<<"$(geometry "$window")"
  wait_for '{"op":"sessions"}' "any(x['peer'] == '$peer' and x['phase'] == 'connected' for x in a['sessions'])" True
}

start_window --port-forward "$peer"
check "the port-forward session connects" [ $? -eq 0 ]
wait_settled "$window"
check "no rule yet: no banner" [ "$(banner_rows "$window" "$wh")" -eq 0 ]

# The add row sits under the tab bar (28 high) and the 25-pixel header; its cells
# share the row's width after the arrow (40) and the spacing.
tabbar=28
row_y=$((wy + tabbar + 25 + 30))
cell=$(((ww - 2 - 16 - 40 - 32) / 4))
local_x=$((wx + 1 + 8 + cell / 2))
host_x=$((wx + 1 + 8 + cell + 8 + 40 + 8 + cell / 2))
remote_x=$((host_x + cell + 8))
add_x=$((remote_x + cell + 8))
xdotool mousemove "$local_x" "$row_y" click 1
xdotool type --delay 30 "$local_port"
xdotool mousemove "$remote_x" "$row_y" click 1
xdotool type --delay 30 "$echo_port"
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
xdotool mousemove "$add_x" "$row_y" click 1
check "\"Add\" reaches the core" wait_for '{"op":"journal"}' "'session_add_port_forward' in [e['op'] for e in a['entries']]" True
check "the core listens on L" wait_for '{"op":"port_forwards"}' "[x['local_port'] for x in a['listeners']]" "[$local_port]"
check "the banner shows" wait_until banner_shown
check "the rule is stored as [L, \"localhost\", P]" python3 - "$QUILLON_CONFIG_DIR/device.json" "$local_port" "$echo_port" <<'PY'
import json, sys
record = json.loads(json.load(open(sys.argv[1]))["peers"]["100000001"])
sys.exit(record["port_forwards"] != [[int(sys.argv[2]), "localhost", int(sys.argv[3])]])
PY
check "bytes sent to 127.0.0.1:L come back from the echo server" [ "$(through_forward)" = echoed ]
# The first rule's row, under the banner (45), the header (25) and the add row (60).
rule_y=$((tabbar + 45 + 25 + 60 + 30))
check "the first rule's row is shaded (light theme)" wait_until colour_is 40 "$rule_y" f4f5f6
screen_png "$shots/port-forward.png" "$window"

# A restart, in the dark theme, lists the rule and forwards again.
end_own "$app_pid"
wait "$app_pid" 2>/dev/null
wait_gone "$peer - Port Forward"
check "closing the program closes L" [ "$(through_forward | cut -c1-6)" = failed ]
python3 - "$QUILLON_CONFIG_DIR/local.json" <<'PY'
import json, os, sys
store = json.load(open(sys.argv[1])) if os.path.exists(sys.argv[1]) else {}
store.setdefault("", {})["theme"] = "dark"
json.dump(store, open(sys.argv[1], "w"))
PY
start_window --port-forward "$peer"
check "after a restart the banner shows" wait_until banner_shown
check "the first rule's row is shaded (dark theme)" wait_until colour_is 40 "$rule_y" 202020
screen_png "$shots/port-forward-dark.png" "$window"
check "... the core listens on L again" wait_for '{"op":"port_forwards"}' "[x['local_port'] for x in a['listeners']]" "[$local_port]"
check "... and bytes come back" [ "$(through_forward)" = echoed ]
end_own "$app_pid"
wait "$app_pid" 2>/dev/null

# An RDP tab: the banner and the "New RDP" row, whatever rules are stored.
wait_gone "$peer - Port Forward"
start_window --rdp "$peer"
check "the RDP tab shows the banner" wait_until banner_shown
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
xdotool mousemove "$((wx + 1 + 8 + 60))" "$((wy + tabbar + 45 + 25 + 30))" click 1
check "\"New RDP\" reaches the core" wait_for '{"op":"journal"}' "'session_new_rdp' in [e['op'] for e in a['entries']]" True
screen_png "$shots/port-forward-rdp.png" "$window"
end_own "$app_pid"

echo "$failures failed"
[ "$failures" -eq 0 ]
