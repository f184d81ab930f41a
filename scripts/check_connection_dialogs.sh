#!/usr/bin/env bash
# Connecting as a new user does, on a virtual display with a window manager:
# the password of 100000002 (a wrong one first), the second factor of
# 100000003, the acceptance wait of 100000004, the refusal of 100000005, the
# lost connection of 100000007 that comes back by itself (its live desktop
# shows again within 3 s, the waiting box gone), the relay hint of
# 100000009, an unknown id and the elevation on 100000010. What the peers saw is read from the stand-in
# core's test control on a local socket. Run by hand after a build:
#
#   ./scripts/check_connection_dialogs.sh
#
# Needs Xvfb, openbox, xdotool, build/bin/screen_grab and netpbm; writes
# password-dialog.png, reconnect-countdown.png and relay-hint.png into the
# screenshot folder (scripts/lib/screenshots.sh).
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work")

phase_of() { # phase_of PEER: the phase of the newest session to the peer
  control '{"op":"sessions"}' "next((x['phase'] for x in reversed(a['sessions']) if x['peer'] == '$1'), '')" 2>/dev/null
}
session_of() {
  control '{"op":"sessions"}' "next((x['session'] for x in reversed(a['sessions']) if x['peer'] == '$1'), '')" 2>/dev/null
}
wait_phase() { # wait_phase PEER PHASE [SECONDS]
  local got
  wait_until -t "${3:-20}" phase_is "$1" "$2" && return 0
  echo "      phase: $got" >&2
  return 1
}
phase_is() { got=$(phase_of "$1"); [ "$got" = "$2" ]; }
# The journal's arguments of one operation, as a Python list of lists.
journal_args() { # journal_args OP
  control '{"op":"journal"}' "[e['args'][1:] for e in a['entries'] if e['op'] == '$1']"
}
# The program's log has a line with the text (the session logs each box's type).
wait_log() { # wait_log TEXT
  wait_until grep -qF "$1" "$log"
}
shot() { # shot NAME
  screen_png "$shots/$1.png"
}
app=
log=
start() { # start PEER: the program connecting to the peer, its window in front
  [ -n "$app" ] && { end_own "$app"; wait "$app" 2>/dev/null; }
  log="$work/run-$1.log"
  "$program" --connect "$1" >"$log" 2>&1 &
  app=$!
  pids+=($app)
  local window
  window=$(wait_window "$1 - Remote Desktop") || { echo "FAIL  the session window of $1 did not show"; return 1; }
  wait_control_socket
  control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
  # Where the whole window shows: a busy window manager may place a new
  # window partly off the screen, and the checks below look at its middle.
  xdotool windowmove --sync "$window" 150 130 2>/dev/null
  xdotool windowactivate --sync "$window"
}

# The access password: a wrong one, Retry, the right one, the desktop.
start 100000002
check "100000002 asks for the password" wait_phase 100000002 awaiting_password
wait_log "msgbox input-password"
xdotool type --delay 40 "wrong"
shot password-dialog
xdotool key Return
check "a wrong password brings the wrong-password box" wait_log "msgbox re-input-password"
check "the wrong password went to the peer" wait_for '{"op":"journal"}' "[x[3] for x in [e['args'] for e in a['entries'] if e['op'] == 'session_login']]" "['wrong']"
# Return ("Retry") once the box is drawn, and the password typed once the
# box asking for it again is.
window2=$(wait_window "100000002 - Remote Desktop")
wait_settled "$window2"
changes "$window2" xdotool key Return
xdotool type --delay 40 "  demo123  "
xdotool key Return
check "demo123 (trimmed) logs in" wait_for '{"op":"journal"}' "[x[3] for x in [e['args'] for e in a['entries'] if e['op'] == 'session_login']]" "['wrong', 'demo123']"
check "100000002 connects" wait_phase 100000002 connected
check "the wait for the first image shows" wait_log "msgbox success"
session=$(session_of 100000002)
check "its frames are taken" wait_for "{\"op\":\"sessions\"}" "next(x['frames_released'] + x.get('texture_frames', 0) > 0 for x in a['sessions'] if x['session'] == '$session')" "True"

# The second factor after the password.
start 100000003
check "100000003 asks for the password" wait_phase 100000003 awaiting_password
wait_log "msgbox input-password"
xdotool type --delay 40 "demo123"
xdotool key Return
check "100000003 then asks for the code" wait_phase 100000003 awaiting_second_factor
wait_log "msgbox input-2fa"
xdotool type --delay 40 "123456"
xdotool key Return
check "the code connects 100000003" wait_phase 100000003 connected

start 100000004
check "100000004 shows the acceptance wait" wait_log "msgbox wait-remote-accept-nook"
check "100000004 accepts" wait_phase 100000004 connected 8

start 100000005
check "100000005 refuses" wait_phase 100000005 failed 8
check "the refusal box shows" wait_log "msgbox error"

start 100000009
check "the relay hint stops 100000009" wait_phase 100000009 failed
# The program has taken the failure in: its box is up.
wait_log "msgbox relay-hint"
wait_settled "$(window_of "100000009 - Remote Desktop")"
shot relay-hint
check "100000009 is not connected without the relay" [ "$(phase_of 100000009)" = failed ]

start 100000123
check "an unknown id is offline" wait_phase 100000123 failed

# The session window's screen grabs are taken in a tight loop for SECONDS
# and judged afterwards, so that a slow machine does not stretch the time
# measured. A look at a grab gives the shares (in %) of the demo desktop's
# blue, undimmed, in the middle third of the window and in its centre, where
# a box shows (a box or the dimmed page over the desktop shows none), and a
# print of the whole picture.
grab_for() { # grab_for SECONDS (into $grabs_dir, $work unless set)
  local dir=${grabs_dir:-$work}
  mkdir -p "$dir"
  rm -f "$dir"/live-*.xwd
  local begin now
  begin=$(date +%s%N)
  now=$begin
  while [ $(( (now - begin) / 1000000 )) -lt $(( $1 * 1000 )) ]; do
    screen_dump "$dir/live-$(( (now - begin) / 1000000 )).xwd"
    sleep 0.1
    now=$(date +%s%N)
  done
}
judge_grabs() { # judge_grabs WINDOW CHECK LIMIT: runs the Python CHECK on the looks
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  python3 - "$X" "$Y" "$WIDTH" "$HEIGHT" "$3" "$2" "${grabs_dir:-$work}"/live-*.xwd <<'PY'
import os, sys
from xwd_pixels import load
x0, y0, w, h, limit = map(int, sys.argv[1:6])
check = sys.argv[6]
def blue(pixel, xs, ys):
    n = hit = 0
    for y in ys:
        for x in xs:
            r, g, b = pixel(x, y)
            n += 1
            hit += abs(r - 31) <= 14 and abs(g - 58) <= 14 and abs(b - 95) <= 14
    return 100 * hit // n if n else 0
def look(path):
    pixel = load(path)
    middle = blue(pixel, range(x0 + w // 3, x0 + 2 * w // 3, 3), range(y0 + h // 3, y0 + 2 * h // 3, 3))
    cx, cy = x0 + w // 2, y0 + h // 2
    centre = blue(pixel, range(cx - 100, cx + 100, 2), range(cy - 40, cy + 40, 2))
    seen = []
    for y in range(y0 + 30, y0 + h, 5):
        seen.extend(pixel(x, y) for x in range(x0, x0 + w, 5))
    return middle, centre, hash(tuple(seen))
grabs = sorted((int(os.path.basename(p)[5:-4]), p) for p in sys.argv[7:])
looks = [(ms, *look(p)) for ms, p in grabs]
desktop = lambda middle, centre: middle >= 60 and centre >= 80
if check == "live":
    # The desktop shows, no box over it, and a later look differs (the peer's frames come in).
    for i, (ms, middle, centre, picture) in enumerate(looks):
        if ms > limit * 1000 or not desktop(middle, centre):
            continue
        if any(other != picture for _, m, c, other in looks[i + 1:] if desktop(m, c)):
            print(f"      the desktop shows {ms} ms after the check began")
            sys.exit(0)
else:
    # A box covers the centre of the desktop.
    for ms, middle, centre, _ in looks:
        if centre < 30:
            print(f"      a box covers the desktop {ms} ms after the check began")
            sys.exit(0)
print(f"      window at {x0},{y0} {w}x{h}; desktop shares (middle, centre) by time: "
      + ", ".join(f"{ms}:{middle}%,{centre}%" for ms, middle, centre, _ in looks))
sys.exit(1)
PY
}
# Within SECONDS the desktop shows live, no box over it.
live_desktop() { # live_desktop WINDOW SECONDS
  grab_for $(( $2 + 1 ))
  judge_grabs "$1" live "$2"
}

# Lost after 20 s, then back by itself after the countdown; within 3 s the
# live desktop shows again, the waiting box gone.
start 100000007
# Asked again: a busy window manager can map it anew after start saw it.
window7=$(wait_window "100000007 - Remote Desktop")
# The core's own line: the lost phase lasts only until the countdown starts
# over, too short to be sure to catch it by polling. The countdown's box
# stands for about a second, and the loss comes while the live desktop is
# being judged: a watcher in the background reads the log every 20 ms and
# grabs the screen from the moment the line is there.
(wait_until -q -t 40 -i 0.02 grep -qF "connection to 100000007 lost" "$log" && grabs_dir="$work/lost" grab_for $((3 * ${TAVELIN_CHECK_PATIENCE:-1}))) &
watcher=$!
check "100000007 connects" wait_phase 100000007 connected
check "100000007 shows its live desktop" live_desktop "$window7" 10
wait "$watcher"
lost=$?
check "100000007 loses the connection" [ $lost = 0 ]
check "the lost connection counts down to its reconnect" wait_log "msgbox error"
grabs_dir="$work/lost"
check "a box covers the desktop until it is back" judge_grabs "$window7" box $((1 * ${TAVELIN_CHECK_PATIENCE:-1}))
# The first of those grabs, at the countdown.
first=$(cd "$grabs_dir" && ls live-*.xwd | sort -t- -k2 -n | head -n 1)
xwdtopnm "$grabs_dir/$first" 2>/dev/null | pnmtopng >"$shots/reconnect-countdown.png"
grabs_dir=
check "100000007 comes back by itself" wait_phase 100000007 connected 10
check "the live desktop shows again within 3 s, no box" live_desktop "$window7" 3

# The peer's UAC prompt blocks its input: Enter on the report requests the
# elevation, Enter again asks the peer's user, who approves after 3 s.
start 100000010
window10=$(wait_window "100000010 - Remote Desktop")
check "100000010 connects" wait_phase 100000010 connected
check "its UAC prompt is reported" wait_log "msgbox on-uac"
# Each Return once the box it answers is drawn: the log line comes first,
# and on a busy machine a Return sent a second later still met nothing.
wait_settled "$window10"
changes "$window10" xdotool key Return
xdotool key Return
check "the request asks the peer's user" wait_for '{"op":"journal"}' "len([e for e in a['entries'] if e['op'] == 'session_elevate_direct'])" "1"
check "the peer shows its UAC prompt" wait_log "msgbox wait-uac"
session=$(session_of 100000010)
check "the peer's user lifts the block" wait_for "{\"op\":\"desktop\",\"session\":\"$session\"}" "a['input_block']" ""

echo "$failures failed"
exit $((failures > 0))
