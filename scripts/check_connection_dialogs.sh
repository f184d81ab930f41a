#!/usr/bin/env bash
# Connecting as a new user does, on a virtual display with a window manager:
# the password of 100000002 (a wrong one first), the second factor of
# 100000003, the acceptance wait of 100000004, the refusal of 100000005, the
# lost connection of 100000007 that comes back by itself, the relay hint of
# 100000009, an unknown id and the elevation on 100000010. What the peers saw is read from the stand-in
# core's test control on a local socket. Run by hand after a build:
#
#   ./scripts/check_connection_dialogs.sh
#
# Needs Xvfb, openbox and xdotool; with build/bin/screen_grab and netpbm it also writes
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
  for _ in $(seq $(( ${3:-10} * 10 ))); do
    got=$(phase_of "$1")
    [ "$got" = "$2" ] && return 0
    sleep 0.1
  done
  echo "      phase: $got" >&2
  return 1
}
# The journal's arguments of one operation, as a Python list of lists.
journal_args() { # journal_args OP
  control '{"op":"journal"}' "[e['args'][1:] for e in a['entries'] if e['op'] == '$1']"
}
# The program's log has a line with the text, within 10 s (the session logs each box's type).
wait_log() { # wait_log TEXT
  for _ in $(seq 100); do
    grep -qF "$1" "$log" && return 0
    sleep 0.1
  done
  return 1
}
shot() { # shot NAME
  if command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null; then
    screen_dump "$work/shot.xwd"
    xwdtopnm "$work/shot.xwd" 2>/dev/null | pnmtopng >"$shots/$1.png"
  fi
}
app=
log=
start() { # start PEER: the program connecting to the peer, its window in front
  [ -n "$app" ] && { kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; }
  log="$work/run-$1.log"
  "$program" --connect "$1" >"$log" 2>&1 &
  app=$!
  pids+=($app)
  local window
  window=$(wait_window "$1 - Remote Desktop") || { echo "FAIL  the session window of $1 did not show"; return 1; }
  for _ in $(seq 100); do [ -S "$QUILLON_SIM_CONTROL_SOCKET" ] && break; sleep 0.1; done
  control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
  xdotool windowactivate --sync "$window"
}

# The access password: a wrong one, Retry, the right one, the desktop.
start 100000002
check "100000002 asks for the password" wait_phase 100000002 awaiting_password
sleep 1
xdotool type --delay 40 "wrong"
shot password-dialog
xdotool key Return
check "a wrong password brings the wrong-password box" wait_log "msgbox re-input-password"
check "the wrong password went to the peer" wait_for '{"op":"journal"}' "[x[3] for x in [e['args'] for e in a['entries'] if e['op'] == 'session_login']]" "['wrong']"
sleep 1
xdotool key Return
sleep 1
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
sleep 1
xdotool type --delay 40 "demo123"
xdotool key Return
check "100000003 then asks for the code" wait_phase 100000003 awaiting_second_factor
sleep 1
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
sleep 1
shot relay-hint
check "100000009 is not connected without the relay" [ "$(phase_of 100000009)" = failed ]

start 100000123
check "an unknown id is offline" wait_phase 100000123 failed

# Lost after 20 s, then back by itself after the countdown.
start 100000007
check "100000007 connects" wait_phase 100000007 connected
check "100000007 loses the connection" wait_phase 100000007 lost 25
check "the lost connection counts down to its reconnect" wait_log "msgbox error"
shot reconnect-countdown
check "100000007 comes back by itself" wait_phase 100000007 connected 10

# The peer's UAC prompt blocks its input: Enter on the report requests the
# elevation, Enter again asks the peer's user, who approves after 3 s.
start 100000010
check "100000010 connects" wait_phase 100000010 connected
check "its UAC prompt is reported" wait_log "msgbox on-uac"
sleep 1
xdotool key Return
sleep 1
xdotool key Return
check "the request asks the peer's user" wait_for '{"op":"journal"}' "len([e for e in a['entries'] if e['op'] == 'session_elevate_direct'])" "1"
check "the peer shows its UAC prompt" wait_log "msgbox wait-uac"
session=$(session_of 100000010)
check "the peer's user lifts the block" wait_for "{\"op\":\"desktop\",\"session\":\"$session\"}" "a['input_block']" ""

echo "$failures failed"
exit $((failures > 0))
