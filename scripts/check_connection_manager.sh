#!/usr/bin/env bash
# The connection-manager window (`tavelin --cm`) in the real program, from a
# fresh configuration folder on a virtual display with a window manager:
# without visitors the program ends by itself with 0 within 8 s; with two
# visitors waiting for acceptance that give up after 3 and 5 s, the window
# comes up at the top right of the screen with a tab for each (a grab,
# connection-manager.png), and the program ends with 0 about 6.5 s after the
# second left. Run by hand after a build:
#
#   ./scripts/check_connection_manager.sh [FOLDER FOR THE GRABS]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

now() { date +%s.%N; }
seconds_between() { python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$2"; }
within() { python3 -c "import sys; sys.exit(0 if float(sys.argv[2]) <= float(sys.argv[1]) <= float(sys.argv[3]) else 1)" "$@"; }

# 1. No visitors: the empty window closes itself.
echo '{"peers": []}' >"$work/none.json"
export QUILLON_PEERS_FILE="$work/none.json"
started=$(now)
timeout 30 "$program" --cm >"$work/cm-empty.log" 2>&1
rc=$?
took=$(seconds_between "$started" "$(now)")
echo "      without visitors: exit $rc after $took s"
check "without visitors the connection manager exits with 0" [ "$rc" = 0 ]
check "... within 8 s" within "$took" 0 8

# 2. Two waiting visitors that give up.
cat >"$work/visitors.json" <<'JSON'
{"peers": [], "visitors": [
  {"peer_id": "300000001", "name": "Ada Waiting", "give_up_ms": 3000},
  {"peer_id": "300000002", "name": "Bo Waiting", "give_up_ms": 5000}
]}
JSON
export QUILLON_PEERS_FILE="$work/visitors.json"
rm -rf "$QUILLON_CONFIG_DIR" && mkdir -p "$QUILLON_CONFIG_DIR"
started=$(now)
"$program" --cm >"$work/cm.log" 2>&1 &
cm_pid=$!
pids+=("$cm_pid")
cm_window=$(wait_window 'Connection Manager$') || { echo "FAIL  the connection-manager window did not show"; exit 1; }
for _ in $(seq 100); do [ -S "$QUILLON_SIM_CONTROL_SOCKET" ] && break; sleep 0.1; done
# The visitors count from the core's start; a slow start eats into their wait.
waiting=$(control '{"op":"visitors"}' "len(a['visitors'])")
echo "      $waiting visitors waiting when the window showed ($(seconds_between "$started" "$(now)") s after the start)"
sleep 0.7
screen_png "$shots/connection-manager.png" "$cm_window"
X=-1 Y=-1 WIDTH=0 HEIGHT=0
eval "$(xdotool getwindowgeometry --shell "$cm_window" 2>/dev/null)"
screen_width=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1] }')
echo "      window at $X,$Y size ${WIDTH}x$HEIGHT on a screen $screen_width wide"
check "the window is at the top right" within "$((X + WIDTH))" "$((screen_width - 2))" "$((screen_width + 2))"
check "... at the top" within "$Y" 0 40
check "the grab was written" [ -s "$shots/connection-manager.png" ]

# The second visitor gives up 5 s after the core's start (its first cm_init, just before the window shows).
rc=timeout
for _ in $(seq 250); do
  if ! kill -0 "$cm_pid" 2>/dev/null; then wait "$cm_pid"; rc=$?; break; fi
  sleep 0.1
done
took=$(seconds_between "$started" "$(now)")
echo "      exit $rc $took s after the start (the second visitor left 5 s after the core's start)"
check "the connection manager exits with 0" [ "$rc" = 0 ]
check "... about 6.5 s after the last visitor left" within "$took" 11 20

echo "screen grabs: $shots"
[ "$failures" = 0 ] && echo "all checks passed" || echo "$failures checks failed"
[ "$failures" = 0 ]
