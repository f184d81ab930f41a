#!/usr/bin/env bash
# The connection-manager window (`tavelin --cm`) in the real program, from a
# fresh configuration folder on a virtual display with a window manager:
# without visitors the program ends by itself with 0 within 8 s; with two
# visitors waiting for acceptance that give up after 6 and 8 s, the window
# comes up at the top right of the screen with a tab for each (a grab,
# cm-two-waiting.png), and the program ends with 0 once the second left (its
# tab was the last). Then, in each theme, the window in use: a waiting visitor's
# card (its header in the theme, and in the other one after a theme change
# while open; Tab, Escape, an injected click, "Accept"), its chat, "Disconnect";
# an authorized file visitor's window minimising itself, brought back, its
# log, voice call and "Close". Last, the demo visitors file: the waiting
# visitor's card stays in front (checked in a grab: its Accept button) and the
# window up while accepted visitors come after her; a window the user works in
# does not minimise; "Disconnect" ends a connection that floods the chat. Run
# by hand after a build:
#
#   ./scripts/check_connection_manager.sh [FOLDER FOR THE GRABS]
#
# Needs Xvfb, openbox, xdotool, x11-utils (xprop), python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

now() { date +%s.%N; }
# The window of a process: its title names the selected visitor once a card shows.
wait_window_of() { # wait_window_of PID
  local id
  wait_until window_of_pid "$1" && echo "$id"
}
window_of_pid() { id=$(xdotool search --onlyvisible --pid "$1" --name 'Tavelin' 2>/dev/null | head -n 1); [ -n "$id" ]; }
# The test control's socket of the program about to start: a finished
# program leaves its socket file behind, which would answer nothing.
fresh_control() { rm -f "$QUILLON_SIM_CONTROL_SOCKET"; }
# Until the program's core answers on it.
wait_control() { wait_until -q control_answers; }
control_answers() { control '{"op":"visitors"}' "''" >/dev/null 2>&1; }
# Until the process has ended; sets rc to its exit status ("timeout" if it did not).
wait_rc() { # wait_rc PID [SECONDS]
  rc=timeout
  wait_until -t "${2:-10}" process_gone "$1" && { wait "$1"; rc=$?; }
}
# The times below allow for a slow start (the sanitizer build's program):
# TAVELIN_CHECK_PATIENCE stretches the visitors' waits and the start's share.
patience=${TAVELIN_CHECK_PATIENCE:-1}
seconds_between() { python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$2"; }
within() { python3 -c "import sys; sys.exit(0 if float(sys.argv[2]) <= float(sys.argv[1]) <= float(sys.argv[3]) else 1)" "$@"; }

# 1. No visitors: the empty window closes itself.
echo '{"peers": []}' >"$work/none.json"
export QUILLON_PEERS_FILE="$work/none.json"
started=$(now)
fresh_control
timeout 30 "$program" --cm >"$work/cm-empty.log" 2>&1
rc=$?
took=$(seconds_between "$started" "$(now)")
echo "      without visitors: exit $rc after $took s"
check "without visitors the connection manager exits with 0" [ "$rc" = 0 ]
# 6.5 s of empty polls, plus the start.
check "... within $((7 + 3 * patience)) s" within "$took" 0 $((7 + 3 * patience))

# 2. Two waiting visitors that give up.
cat >"$work/visitors.json" <<JSON
{"peers": [], "visitors": [
  {"peer_id": "300000001", "name": "Ada Waiting", "give_up_ms": $((6000 * patience))},
  {"peer_id": "300000002", "name": "Bo Waiting", "give_up_ms": $((8000 * patience))}
]}
JSON
export QUILLON_PEERS_FILE="$work/visitors.json"
rm -rf "$QUILLON_CONFIG_DIR" && mkdir -p "$QUILLON_CONFIG_DIR"
started=$(now)
fresh_control
"$program" --cm >"$work/cm.log" 2>&1 &
cm_pid=$!
pids+=("$cm_pid")
cm_window=$(wait_window_of "$cm_pid") || { echo "FAIL  the connection-manager window did not show"; exit 1; }
wait_control
# Where the window is, read first: once the last visitor has gone the
# window is hidden. The visitors count from the core's start; a slow start
# eats into their wait.
X=-1 Y=-1 WIDTH=0 HEIGHT=0
eval "$(xdotool getwindowgeometry --shell "$cm_window" 2>/dev/null)"
waiting=$(control '{"op":"visitors"}' "len(a['visitors'])")
echo "      $waiting visitors waiting when the window showed ($(seconds_between "$started" "$(now)") s after the start)"
sleep 0.7
screen_png "$shots/cm-two-waiting.png" "$cm_window"
screen_width=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1] }')
echo "      window at $X,$Y size ${WIDTH}x$HEIGHT on a screen $screen_width wide"
check "the window is at the top right" within "$((X + WIDTH))" "$((screen_width - 2))" "$((screen_width + 2))"
check "... at the top" within "$Y" 0 40
check "the grab was written" [ -s "$shots/cm-two-waiting.png" ]

# The second visitor gives up 8 s (times the patience) after the core's start
# (its first cm_init, just before the window shows).
wait_rc "$cm_pid" 30
took=$(seconds_between "$started" "$(now)")
echo "      exit $rc $took s after the start (the second visitor left $((8 * patience)) s after the core's start)"
check "the connection manager exits with 0" [ "$rc" = 0 ]
# The last tab's removal closes the window at once (the 6.5 s of empty
# polls only close a window that had no tab).
check "... once the last visitor left, not before" within "$took" $((8 * patience)).0 $((20 * patience))

# 3. The window in use, once per theme. A waiting visitor's card: Tab and
# Escape leave it waiting, a click the visitor injected does nothing, the
# user's "Accept" accepts and minimises; the visitor's chat brings the window
# back 700 wide with the chat open; a typed answer reaches the visitor, whose
# reply shows; "Disconnect" ends the program with 0. Then a file visitor: its
# log with the upload, a voice call accepted and stopped, and after it left
# only "Close", which ends the program.
need_core_probe
# The window is looked up again each time: hidden with no client left, it
# comes back as a new X window.
cm_geometry() {
  local id; id=$(xdotool search --onlyvisible --pid "$cm_pid" --name 'Tavelin' 2>/dev/null | tail -n 1)
  [ -n "$id" ] && cm_window=$id
  X=-1 Y=-1 WIDTH=0 HEIGHT=0; eval "$(xdotool getwindowgeometry --shell "$cm_window" 2>/dev/null)"
}
# A click at a screen point. Not "mousemove --sync": with the pointer
# already there it waits some 15 s for a move that never comes.
click_at() { # click_at X Y
  xdotool mousemove "$1" "$2" sleep 0.1 click 1
}
# Buttons sit at the card's bottom, 28 high, 6 apart: the n-th from the bottom.
cm_press() { # cm_press N: the n-th button from the bottom of the card
  cm_geometry
  click_at $((X + WIDTH - 150)) $((Y + HEIGHT - 23 - ($1 - 1) * 34))
}
minimised() { xprop -id "$cm_window" _NET_WM_STATE 2>/dev/null | grep -q HIDDEN; }
visitor_field() { control '{"op":"visitors"}' "a['visitors'][0]['$1'] if a['visitors'] else None"; }
journal_count() { control '{"op":"journal"}' "sum(1 for e in a['entries'] if e['op'] == '$1')"; }
clicks_asked_over() { [ "$(journal_count cm_get_click_time)" -gt "$1" ]; }
# The window has answered a press on Accept: it logged the click as the
# visitor's, or the visitor is accepted.
click_judged() { # click_judged LOG
  grep -q "came with the remote click" "$1" || [ "$(visitor_field authorized)" = True ]
}
# The status polls the window made while it listed N visitors: one each half
# second of its own clock, so they count the time the window has run, busy
# machine or not.
polls_with() { # polls_with N
  control '{"op":"journal"}' "sum(1 for e in a['entries'] if e['op'] == 'cm_check_clients_length' and e['args'] in ([$1], $1))"
}
polls_over() { [ "$(polls_with "$1")" -ge "$2" ]; } # polls_over N COUNT
wide() { cm_geometry; [ "$WIDTH" = 700 ]; }
shown_wide() { wide && ! minimised; }
for theme in light dark; do
  rm -rf "$QUILLON_CONFIG_DIR" && mkdir -p "$QUILLON_CONFIG_DIR"
  "$probe" "$core" --set-store local theme "$theme" >/dev/null
  cat >"$work/chat.json" <<'JSON'
{"peers": [], "visitors": [
  {"peer_id": "300000003", "name": "Cy Chat", "reply": "thanks, got it",
   "timeline": [{"from": "accept", "at_ms": 2000, "do": "chat", "text": "hello from Cy"}]}
]}
JSON
  export QUILLON_PEERS_FILE="$work/chat.json"
  fresh_control
  "$program" --cm >"$work/cm-chat-$theme.log" 2>&1 &
  cm_pid=$!
  pids+=("$cm_pid")
  cm_window=$(wait_window_of "$cm_pid") || { echo "FAIL  the window did not show ($theme)"; continue; }
  wait_control
  control '{"op":"journal","enable":true}' "''" >/dev/null
  wait_settled "$cm_window"
  screen_png "$shots/cm-waiting-$theme.png" "$cm_window"
  # The card's header (below the 28-high tab bar, 8 in) is a surface of the
  # theme with the visitor's name readable on it; a theme change while the
  # card shows turns it over.
  header_reads() { # header_reads THEME NAME
    screen_dump "$work/$2.xwd" "$cm_window"
    surface_reads "$work/$2.xwd" 95 44 150 56 "$1"
  }
  check "$theme: the waiting card's header is a $theme surface with its text readable" wait_until -t 5 header_reads "$theme" "header-$theme"
  other=$([ "$theme" = light ] && echo dark || echo light)
  control "{\"op\":\"broadcast\",\"event\":{\"name\":\"theme\",\"dark\":\"$other\"}}" "''" >/dev/null
  wait_until -q -t 3 header_reads "$other" "header-turned-$theme" 2>/dev/null
  check "$theme: switched to $other while open, the header follows" header_reads "$other" "header-turned-$theme"
  screen_png "$shots/cm-waiting-turned-$other.png" "$cm_window"
  control "{\"op\":\"broadcast\",\"event\":{\"name\":\"theme\",\"dark\":\"$theme\"}}" "''" >/dev/null
  wait_until -q -t 3 header_reads "$theme" "header-back-$theme" 2>/dev/null
  check "$theme: ... and back to $theme" header_reads "$theme" "header-back-$theme"
  cm_geometry
  check "$theme: the waiting card's window is 300 wide at the top right" within "$((X + WIDTH))" "$((screen_width - 2))" "$((screen_width + 2))"
  xdotool windowactivate --sync "$cm_window" 2>/dev/null
  # The keys have reached the window before it is read (the pointer query
  # answers after the server has sent them), and have been drawn if they did
  # anything.
  xdotool key --window "$cm_window" Tab Tab Escape getmouselocation >/dev/null
  wait_settled "$cm_window"
  check "$theme: Tab and Escape leave the visitor waiting" [ "$(visitor_field authorized)" = False ]
  check "$theme: ... and the window open" own_child "$cm_pid"
  # A click the visitor injects: the core's click time is the press's own.
  # It is set a minute ahead, as a loaded machine may handle the press
  # seconds after it came and the window takes the time as it handles it.
  control "{\"op\":\"visitor_do\",\"conn_id\":1,\"do\":\"click\",\"time_ms\":$(($(date +%s%3N) + 60000))}" "''" >/dev/null
  asked=$(journal_count cm_get_click_time)
  cm_press 2
  # The guard asks the core for the click time, waits, and then decides.
  wait_until -q -t 10 clicks_asked_over "$asked"
  wait_until -q -t 10 click_judged "$work/cm-chat-$theme.log"
  check "$theme: a click the visitor injected does not accept" [ "$(visitor_field authorized)" = False ]
  check "$theme: ... and the window logs it" grep -q "came with the remote click" "$work/cm-chat-$theme.log"
  # The visitor's last click long ago: the user's press counts.
  control "{\"op\":\"visitor_do\",\"conn_id\":1,\"do\":\"click\",\"time_ms\":$(($(date +%s%3N) - 60000))}" "''" >/dev/null
  cm_press 2
  # Minimised at once; the visitor's chat comes 2 s after the acceptance.
  wait_until -q -t 10 minimised
  check "$theme: the user's Accept minimises the window" minimised
  check "$theme: ... and accepts" wait_for '{"op":"visitors"}' "a['visitors'][0]['authorized']" True
  # The visitor's chat, 2 s after the acceptance, brings the window back with the side page.
  wait_until -q -t 6 shown_wide
  check "$theme: the visitor's chat brings the window back 700 wide" [ "$WIDTH" = 700 ]
  # The side page laid out before its input is clicked.
  wait_settled "$cm_window"
  screen_png "$shots/cm-chat-$theme.png" "$cm_window"
  # The chat's input at the side page's bottom.
  click_at $((X + 200)) $((Y + HEIGHT - 30))
  xdotool type --delay 20 "hello back"
  xdotool key Return
  check "$theme: the typed answer reaches the visitor" wait_for '{"op":"journal"}' \
    "any(e['op'] == 'cm_send_chat' and 'hello back' in json.dumps(e['args']) for e in a['entries'])" True
  sleep 1.5
  screen_png "$shots/cm-connected-$theme.png" "$cm_window"
  cm_press 1
  wait_rc "$cm_pid"
  check "$theme: Disconnect on the last visitor ends the program with 0" [ "$rc" = 0 ]

  # The file visitor.
  rm -rf "$QUILLON_CONFIG_DIR" && mkdir -p "$QUILLON_CONFIG_DIR"
  "$probe" "$core" --set-store local theme "$theme" >/dev/null
  mkdir -p "$work/files-$theme"
  cat >"$work/files.json" <<JSON
{"peers": [], "visitors": [
  {"peer_id": "300000004", "name": "Di Files", "kind": "file", "authorized": true, "files": {"root": "$work/files-$theme"}}
]}
JSON
  export QUILLON_PEERS_FILE="$work/files.json"
  fresh_control
  "$program" --cm >"$work/cm-files-$theme.log" 2>&1 &
  cm_pid=$!
  pids+=("$cm_pid")
  cm_window=$(wait_window_of "$cm_pid") || { echo "FAIL  the window did not show ($theme)"; continue; }
  wait_control
  control '{"op":"journal","enable":true}' "''" >/dev/null
  # An authorized visitor's window minimises itself after a few seconds; the
  # user brings it back from the task bar.
  wait_until -q -t 10 minimised
  check "$theme: the authorized visitor's window minimises itself" minimised
  xdotool windowactivate --sync "$cm_window" 2>/dev/null
  wait_until -q -t 5 not minimised
  wait_settled "$cm_window"
  # The card's file button (top right of the header) opens the log.
  cm_geometry
  click_at $((X + WIDTH - 30)) $((Y + 70))
  wait_until -q -t 10 wide
  check "$theme: the file visitor's log opens 700 wide" [ "$WIDTH" = 700 ]
  # The upload and the call come once the log is open: a transfer logged
  # before the visitor's tab was selected counts as unread, and the tab then
  # opens the log by itself, so the click above would close it.
  control '{"op":"visitor_do","conn_id":1,"do":"upload","name":"report.pdf","size":3000000,"rate":600000}' "''" >/dev/null
  control '{"op":"visitor_do","conn_id":1,"do":"voice_call"}' "''" >/dev/null
  # The call's buttons are on the card before "Accept" is pressed.
  wait_for '{"op":"visitors"}' "a['visitors'][0]['incoming_voice_call']" True >/dev/null
  # The log's picture shows the upload finished.
  check "$theme: the upload ran into the visitor's folder" wait_for '{"op":"visitors"}' \
    "__import__('os').path.getsize('$work/files-$theme/report.pdf')" 3000000
  wait_settled "$cm_window"
  screen_png "$shots/cm-file-log-$theme.png" "$cm_window"
  # The incoming call: "Accept", "Dismiss", then "Disconnect" at the bottom.
  cm_press 3
  check "$theme: the voice call is accepted" wait_for '{"op":"journal"}' \
    "sum(1 for e in a['entries'] if e['op'] == 'cm_handle_incoming_voice_call')" 1
  wait_settled "$cm_window"
  screen_png "$shots/cm-voice-call-$theme.png" "$cm_window"
  cm_press 2
  check "$theme: ... and stopped" wait_for '{"op":"journal"}' "sum(1 for e in a['entries'] if e['op'] == 'cm_close_voice_call')" 1
  # The card shows the ended connection (its "Close") before the press.
  changes "$cm_window" control '{"op":"visitor_do","conn_id":1,"do":"leave"}' "''" >/dev/null
  cm_press 1
  # The ended connection stays listed until "Close": its record goes, and as
  # the last one the window closes with it, often before the record is read.
  dropped() {
    process_gone "$cm_pid" || [ "$(control '{"op":"visitors"}' "len(a['visitors'])" 2>/dev/null)" = 0 ]
  }
  check "$theme: Close on the visitor that left drops the connection" wait_until -t 10 dropped
  wait_rc "$cm_pid"
  check "$theme: ... and the program ends with 0" [ "$rc" = 0 ]
done

# 4. The demo visitors (core/peers/demo_visitors.json): Ada waits for an
# answer while Bo (files) and Cy come in accepted half a second and a second
# later. Ada's card stays in front and the window up; once she is accepted,
# a visitor accepted later is shown and its window stays up while the user
# works in it; during a chat flood "Disconnect" still ends the connection.
rm -rf "$QUILLON_CONFIG_DIR" && mkdir -p "$QUILLON_CONFIG_DIR"
export QUILLON_PEERS_FILE="$root/core/peers/demo_visitors.json"
fresh_control
"$program" --cm >"$work/cm-demo.log" 2>&1 &
cm_pid=$!
pids+=("$cm_pid")
cm_window=$(wait_window_of "$cm_pid") || { echo "FAIL  the window did not show (demo visitors)"; exit 1; }
wait_control
control '{"op":"journal","enable":true}' "''" >/dev/null
check "the three demo visitors arrive" wait_for '{"op":"visitors"}' "len(a['visitors'])" 3
# Ten polls with the three listed: the window's 3 s minimising timer has had
# its turn.
wait_until -t 30 polls_over 3 10
cm_geometry
mapped() { xwininfo -id "$cm_window" 2>/dev/null | grep -q IsViewable && ! minimised; }
check "5 s after the accepted visitors came, the window is still up" mapped
screen_dump "$work/demo.xwd" "$cm_window"
screen_png "$shots/cm-demo-waiting.png" "$cm_window"
# The waiting card's "Accept" (accent) over "Cancel" (outlined, not red): the
# cards of Bo and Cy end with a red "Disconnect".
button_colour() { # button_colour DUMP N: the n-th button from the bottom, at its left part
  python3 -c "
import sys
from xwd_pixels import load
pixel = load(sys.argv[1])
print('%02x%02x%02x' % pixel(int(sys.argv[2]) - 150, int(sys.argv[3]) - 23 - (int(sys.argv[4]) - 1) * 34))" "$1" "$WIDTH" "$HEIGHT" "$2"
}
near() { python3 -c "import sys; a, b = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]); sys.exit(0 if max(abs(x - y) for x, y in zip(a, b)) <= 24 else 1)" "$1" "$2"; }
echo "      buttons from the bottom: $(button_colour "$work/demo.xwd" 1) $(button_colour "$work/demo.xwd" 2)"
check "the grab shows Ada's waiting card: Accept in the accent colour" near "$(button_colour "$work/demo.xwd" 2)" 463bd6
not_near() { ! near "$@"; }
check "... over Cancel, not a red Disconnect" not_near "$(button_colour "$work/demo.xwd" 1)" e04f5f
check "... and the title names Ada's ID" eval 'xdotool getwindowname "$cm_window" | grep -q "^300000001 - "'
check "... still waiting" wait_for '{"op":"visitors"}' "[v['authorized'] for v in a['visitors'] if v['peer_id'] == '300000001']" "[False]"
# The user accepts her: nobody waits any more, so the window goes down.
cm_press 2
check "Accept accepts Ada" wait_for '{"op":"visitors"}' "[v['authorized'] for v in a['visitors'] if v['peer_id'] == '300000001']" "[True]"
check "... and with nobody waiting the window minimises" wait_until -t 5 minimised
# Eve comes in accepted: her card is shown; the user presses its chat button
# at once, and the window stays up past the usual 3 s. Only a press well
# inside those 3 s shows that, so the point is found before she comes and
# pressed as soon as her card is in front; a busy machine's late press is
# made again after Eve left and came back (her ended card stays listed),
# three times at most.
eve_in_front() { xdotool getwindowname "$cm_window" | grep -q "^300000005 - " && ! minimised; }
eve=
listed=3
for try in 1 2 3; do
  [ -n "$eve" ] && control "{\"op\":\"visitor_do\",\"conn_id\":$eve,\"do\":\"leave\"}" "''" >/dev/null
  xdotool windowactivate --sync "$cm_window" 2>/dev/null
  wait_until -q -t 5 not minimised
  wait_settled "$cm_window"
  cm_geometry
  polls=$(polls_with $((listed + 1)))
  arrived=$(now)
  eve=$(control '{"op":"visitor_arrive","visitor":{"peer_id":"300000005","name":"Eve Helper","authorized":true}}' "a['conn_id']")
  listed=$((listed + 1))
  # Her card in front and the window up (it comes back for her), then the click.
  wait_until -q -t 5 eve_in_front
  click_at $((X + WIDTH - 30)) $((Y + 70))
  late=$(seconds_between "$arrived" "$(now)")
  echo "      the press came $late s after Eve arrived (try $try)"
  within "$late" 0 2 && break
done
check "Eve's card is shown" wait_for '{"op":"visitors"}' "len(a['visitors'])" "$listed"
check "... and pressed within 2 s of her arrival" within "$late" 0 2
# Ten polls after the click: past the 3 s the window would have waited.
wait_until -t 30 polls_over "$listed" $((polls + 10))
cm_geometry
check "the window the user works in stays up 5 s after Eve came" mapped
screen_png "$shots/cm-demo-working.png" "$cm_window"
# Eve floods the chat; "Disconnect" still ends her connection at once.
python3 - "$QUILLON_SIM_CONTROL_SOCKET" "$eve" >"$work/flood.log" 2>&1 <<'PY' &
import json, socket, sys
for i in range(4000):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    s.sendall(json.dumps({"op": "visitor_do", "conn_id": int(sys.argv[2]), "do": "chat", "text": "flood %d" % i}).encode() + b"\n")
    while not s.recv(65536).endswith(b"\n"):
        pass
    s.close()
PY
flood=$!
sleep 1.5
cm_geometry
[ "$WIDTH" = 700 ] || echo "      (the chat did not open: window $WIDTH wide)"
screen_png "$shots/cm-demo-flood.png" "$cm_window"
# The pointer is put on the button first, and the core is asked every 20 ms
# from one process started before the click: the time is the window's and
# the core's, not that of starting tools.
xdotool mousemove $((X + WIDTH - 150)) $((Y + HEIGHT - 23))
python3 - "$QUILLON_SIM_CONTROL_SOCKET" >"$work/gone.txt" <<'PY' &
import json, socket, sys, time
def live():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    s.sendall(b'{"op":"visitors"}\n')
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    return any(v["peer_id"] == "300000005" and not v["disconnected"] for v in json.loads(data)["visitors"])
started = time.time()
while live() and time.time() - started < 20:
    time.sleep(0.02)
print("%.3f" % time.time() if not live() else "never")
PY
poller=$!
sleep 0.3
pressed=$(now)
xdotool click 1
wait "$poller"
gone_at=$(cat "$work/gone.txt")
took=$([ "$gone_at" = never ] && echo never || seconds_between "$pressed" "$gone_at")
echo "      Disconnect during the flood: Eve's connection gone after $took s"
# A second on the normal build; the sanitizer build's program on two busy
# cores took 2 to 3.6 s, so there it has twice its patience.
patience=${TAVELIN_CHECK_PATIENCE:-1}
limit=$((patience > 1 ? 2 * patience : 1))
check "Disconnect during a chat flood ends the connection within $limit s" within "$took" 0 "$limit"
end_own "$flood"
wait "$flood" 2>/dev/null
end_own "$cm_pid"
wait "$cm_pid" 2>/dev/null

echo "screen grabs: $shots"
[ "$failures" = 0 ] && echo "all checks passed" || echo "$failures checks failed"
[ "$failures" = 0 ]
