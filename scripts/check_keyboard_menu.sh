#!/usr/bin/env bash
# The keyboard layout chooser as a user meets it, on a virtual display with
# a window manager: a session to a Mac OS peer with no layout type stored
# offers the chooser when its first image shows; a click (xdotool) on the
# "ISO" picture stores "ISO", and the next start of the program does not
# offer it again. Run by hand after a build:
#
#   ./scripts/check_keyboard_menu.sh
#
# Needs Xvfb, openbox, xdotool and x11-utils; with build/bin/screen_grab and netpbm it also
# writes kb-layout-chooser.png into the screenshot folder
# (scripts/lib/screenshots.sh).
set -uo pipefail

peer=100000021
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work")

export QUILLON_PEERS_FILE="$work/peers.json"
cat >"$QUILLON_PEERS_FILE" <<JSON
{"peers": [{"id": "$peer", "hostname": "demo-mac", "username": "mia", "platform": "Mac OS"}]}
JSON

stored_type() {
  python3 - "$QUILLON_CONFIG_DIR/local.json" <<'PY'
import json, sys
def find(v):
    if isinstance(v, dict):
        for k, x in v.items():
            if k == "kb_layout" and isinstance(x, str):
                return x
            r = find(x)
            if r is not None:
                return r
    return None
try:
    print(find(json.load(open(sys.argv[1]))) or "")
except (OSError, ValueError):
    print("")
PY
}
chooser_shown() { grep -q "the keyboard layout chooser is shown (Windows)" "$work/run.log"; }

start_session "$peer"
xdotool windowactivate --sync "$session_window"
check "no layout type is stored before" [ -z "$(stored_type)" ]
check "the chooser is offered at the first image" wait_until chooser_shown
sleep 0.5
screenshot "$shots/kb-layout-chooser.png"

# The dialog is centred in the window; the "ISO" picture is the left half of
# its 360 x 200 chooser. Its height depends on the title's font, so the
# click walks down the left picture's column until the store says "ISO".
eval "$(xdotool getwindowgeometry --shell "$session_window")"
cx=$((X + WIDTH / 2 - 92))
cy=$((Y + HEIGHT / 2))
# A walk that ran before the chooser was drawn, or outran a busy program,
# is walked again.
walk_to_iso() {
  for dy in $(seq -160 16 80); do
    xdotool mousemove "$cx" $((cy + dy)) click 1
    sleep 0.3
    [ "$(stored_type)" = "ISO" ] && return 0
  done
  [ "$(stored_type)" = "ISO" ]
}
check "a click on the ISO picture stores ISO" wait_until -t 10 walk_to_iso

# The next start finds the type known.
end_own "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null
unset 'pids[-1]'
: >"$work/run.log"
start_session "$peer"
# The chooser would be offered as the first image shows.
wait_first_frame
check "the next start does not offer the chooser again" bash -c "! grep -q 'the keyboard layout chooser is shown' '$work/run.log'"
check "ISO stays stored" [ "$(stored_type)" = "ISO" ]

echo "$failures failed"
[ "$failures" -eq 0 ]
