#!/usr/bin/env bash
# The toolbar's actions run by a keyboard shortcut through the real program,
# on a virtual display with a window manager: with shortcuts switched on and
# Ctrl+Alt+L bound to "insert_lock" before the start, pressing it in
# `tavelin --connect 100000001` locks the peer's desktop (the test control
# reports it locked) and a grab of the session is kept. The toolbar's
# actions are registered by the remote page once the first image arrived.
# Run by hand after a build:
#
#   ./scripts/check_toolbar_menus.sh
#
# Needs Xvfb, openbox, xdotool and build/bin/screen_grab (apt-get install xvfb openbox xdotool
# x11-utils netpbm).
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"

python3 - "$QUILLON_CONFIG_DIR/local.json" <<'PY'
import json, sys
bindings = [{"action": "insert_lock", "mods": ["primary", "alt"], "key": "l"}]
option = json.dumps({"enabled": True, "bindings": bindings}, separators=(",", ":"))
with open(sys.argv[1], "w") as f:
    json.dump({"": {"keyboard-shortcuts": option}}, f)
PY

start_session 100000001
wait_first_frame
xdotool windowactivate --sync "$session_window"
read -r x y width height <<<"$(steady xdotool getwindowgeometry --shell "$session_window" \
  | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')"
xdotool mousemove $((x + width / 2)) $((y + height / 2)) click 1
sleep 0.5
check "the peer's desktop starts unlocked" wait_for "$desktop" "a['locked']" "False"

xdotool key ctrl+alt+l
check "Ctrl+Alt+L locks the peer's desktop" wait_for "$desktop" "a['locked']" "True"
check "the shortcut keys never reached the peer" wait_for "$desktop" "a['typed']" ""
screenshot "$work/insert-lock.png"

echo "$failures failed"
exit $((failures > 0))
