#!/usr/bin/env bash
# Checks the peer's cursor in a session, through the real program on a
# virtual display: `tavelin --connect 100000001` against the demo peer,
# which the test control has move its own cursor over the desktop, and then
# over the text box. With "Show remote cursor" off (a fresh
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

window_manager=none
extra_tools=(pamdepth pamcut pamtable pnmcat)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")
app=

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
{"peers": [{"id": "100000001", "hostname": "demo-desk", "username": "alice"}]}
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
  pids+=("$app")
  wait_control_socket
  wait_until session_connected 100000001
}
stop() { end_own "$app"; wait "$app" 2>/dev/null; rm -f "$QUILLON_SIM_CONTROL_SOCKET"; }
# The peer moves its own cursor to a point of its display.
peer_moves_cursor() { # peer_moves_cursor X Y
  control "{\"op\":\"move_cursor\",\"session\":\"$session\",\"x\":$1,\"y\":$2}" "a" >/dev/null
}
# The demo desktop's blue (0x1f3a5f) in a box of a grab, in %.
blue() { # blue XWD LEFT TOP WIDTH HEIGHT
  xwdtopnm "$1" 2>/dev/null | pamdepth 255 | pamcut -left "$2" -top "$3" -width "$4" -height "$5" | pamtable | tr '|' ' ' \
    | awk '{ for (i = 1; i + 2 <= NF; i += 3) { n++; if ($i >= 20 && $i <= 45 && $(i+1) >= 45 && $(i+1) <= 70 && $(i+2) >= 80 && $(i+2) <= 110) b++ } }
           END { print (n ? int(100 * b / n) : 0) }'
}
desktop_drawn() { # desktop_drawn DUMP: a grab into DUMP shows the desktop around the arrow's place
  screen_dump "$1"
  [ "$(blue "$1" 480 440 40 40)" -ge 30 ]
}
# A grab into DUMP has at least MIN ink in the box.
inked() { # inked DUMP MIN LEFT TOP WIDTH HEIGHT
  screen_dump "$1"
  [ "$(ink "$1" "${@:3}")" -ge "$2" ]
}

# "Show remote cursor" off: the peer's moves draw nothing over the picture,
# in any grab of the 2 s after the peer moved its cursor there.
run hidden '{}'
wait_until desktop_drawn "$work/hidden.xwd"
peer_moves_cursor 500 450
hidden_ink=0
for n in $(seq 8); do
  screen_dump "$work/hidden.xwd"
  drawn=$(ink "$work/hidden.xwd" 480 440 40 40)
  [ "$drawn" -gt "$hidden_ink" ] && hidden_ink=$drawn
  sleep 0.25
done
stop

# On: the arrow, then the I-beam, drawn where the peer moved its cursor.
run shown '{"show-remote-cursor": "Y"}'
wait_until desktop_drawn "$work/arrow.xwd"
peer_moves_cursor 500 450
wait_until inked "$work/arrow.xwd" 20 480 440 40 40
peer_moves_cursor 600 150
wait_until inked "$work/ibeam.xwd" 3 540 235 45 45
# The user's mouse over the text box: the peer's shape is the mouse cursor
# again. For a second after the peer moved its cursor the user's moves are
# held back (the peer keeps control), and then a move of more than 12 px takes
# it; a grab can come well within that second, so the mouse goes back and
# forth over the box until the I-beam is registered.
ibeam_registered() { grep -q "Register custom cursor with key [0-9]*_100000001_1002_" "$work/shown.log"; }
user_moves=0
user_takes_cursor() {
  user_moves=$((user_moves + 1))
  xdotool mousemove $((560 + 20 * (user_moves % 2))) 262
  ibeam_registered
}
wait_until -i 0.4 user_takes_cursor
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
check "the I-beam is the mouse cursor once the user moves" ibeam_registered
echo "$failures failure(s)"
exit $((failures > 0))
