#!/usr/bin/env bash
# Checks the peer's cursor in a session, through the real program on a
# virtual display: `tavelin --connect 100000001` against the demo peer,
# whose timeline moves its own cursor over the desktop after 1 s and over
# the text box after 6 s. With "Show remote cursor" off (a fresh
# configuration) the peer's cursor is never drawn over the picture. With it
# stored on for the peer, the first screen grab must show the peer's arrow
# drawn over the desktop and the second its I-beam; the log must show the
# arrow registered as the mouse cursor over the view at the start, and the
# I-beam once the user's own mouse moves over the text box (while the peer
# moves its cursor itself, no mouse cursor shows over the view). Run by
# hand after a build:
#
#   ./scripts/check_session_cursor.sh [screenshot folder]
#
# Writes session-remote-cursor.png (both grabs side by side) to the folder.
# Needs Xvfb, xdotool, build/bin/screen_grab and netpbm (apt-get install xvfb xdotool netpbm).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/bin/tavelin"
for tool in Xvfb xdotool xwdtopnm pnmtopng pamdepth pamcut pamtable pnmcat; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb xdotool netpbm)"; exit 2; }
done
[ -x "$program" ] || { echo "build first: $program is missing"; exit 2; }

work=$(mktemp -d)
source "$root/scripts/lib/screenshots.sh"
shots=$(shots_folder "$work" "${1:-}")
echo "work folder: $work"
unset QT_QPA_PLATFORM

display=
for n in $(seq 130 160); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display"; exit 2; }
export DISPLAY=$display
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
app=
trap 'kill $app $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

failures=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "PASS  $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
}

# Black or grey pixels of a region: the cursors' outline, scaled with the
# picture (the demo desktop, its grid, the pointer ring and the text box
# are blue, light blue and white).
ink() { # ink XWD LEFT TOP WIDTH HEIGHT
  xwdtopnm "$1" 2>/dev/null | pamdepth 255 | pamcut -left "$2" -top "$3" -width "$4" -height "$5" | pamtable | tr '|' ' ' \
    | awk '{ for (i = 1; i + 2 <= NF; i += 3) { r = $i; g = $(i+1); bl = $(i+2)
                 if (r < 190 && g < 190 && bl < 190 && (r - bl) ^ 2 <= 400 && (r - g) ^ 2 <= 400) b++ } }
           END { print b + 0 }'
}

cat >"$work/peers.json" <<'JSON'
{"peers": [{"id": "100000001", "hostname": "demo-desk", "username": "alice",
            "timeline": [{"at_ms": 1000, "event": {"name": "cursor_position", "x": "500", "y": "450"}},
                         {"at_ms": 6000, "event": {"name": "cursor_position", "x": "600", "y": "150"}}]}]}
JSON
# One start of the program on a configuration folder of its own (PEER_OPTIONS:
# the peer's stored options as JSON); the program runs on in the background.
run() { # run NAME PEER_OPTIONS
  local config="$work/$1-config"
  mkdir -p "$config" "$work/runtime"; chmod 700 "$work/runtime"
  printf '{"100000001": %s}\n' "$2" >"$config/peers.json"
  QT_LOGGING_RULES="tavelin.session.debug=true" QUILLON_PEERS_FILE="$work/peers.json" QUILLON_CONFIG_DIR="$config" \
    XDG_RUNTIME_DIR="$work/runtime" "$program" --connect 100000001 >"$work/$1.log" 2>&1 &
  app=$!
}
stop() { kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; }

# "Show remote cursor" off: the peer's moves draw nothing over the picture.
run hidden '{}'
sleep 5
screen_dump "$work/hidden.xwd"
stop
hidden_ink=$(ink "$work/hidden.xwd" 480 440 40 40)

# On: the arrow, then the I-beam, drawn where the peer moved its cursor.
run shown '{"show-remote-cursor": "Y"}'
sleep 5
screen_dump "$work/arrow.xwd"
sleep 5
screen_dump "$work/ibeam.xwd"
# The user's mouse over the text box: the peer's shape is the mouse cursor again.
xdotool mousemove 560 262
sleep 0.3
xdotool mousemove 565 264
sleep 2
stop

xwdtopnm "$work/arrow.xwd" 2>/dev/null | pnmtopng >"$work/arrow.png"
xwdtopnm "$work/ibeam.xwd" 2>/dev/null | pnmtopng >"$work/ibeam.png"
# The window's left part, where both cursors are, side by side.
pnmcat -lr <(xwdtopnm "$work/arrow.xwd" 2>/dev/null | pamcut -left 100 -top 80 -width 800 -height 720) \
  <(xwdtopnm "$work/ibeam.xwd" 2>/dev/null | pamcut -left 100 -top 80 -width 800 -height 720) | pnmtopng >"$shots/session-remote-cursor.png"

# Around the peer's cursor at (500, 450) and then (600, 150), as the
# adaptive view style shows the 1920 x 1080 display in this window.
arrow_ink=$(ink "$work/arrow.xwd" 480 440 40 40)
ibeam_ink=$(ink "$work/ibeam.xwd" 540 235 45 45)
echo "      ink near the arrow: $arrow_ink (not shown: $hidden_ink), near the I-beam: $ibeam_ink"
check "with \"Show remote cursor\" off nothing is drawn" [ "$hidden_ink" -lt 5 ]
check "the arrow is drawn over the desktop" [ "$arrow_ink" -ge 20 ]
check "the I-beam is drawn over the text box" [ "$ibeam_ink" -ge 3 ]
check "the arrow is registered as the mouse cursor" grep -q "Register custom cursor with key [0-9]*_100000001_1001_" "$work/shown.log"
check "the I-beam is the mouse cursor once the user moves" grep -q "Register custom cursor with key [0-9]*_100000001_1002_" "$work/shown.log"
echo "$failures failure(s)"
exit $((failures > 0))
