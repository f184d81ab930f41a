#!/usr/bin/env bash
# The file-transfer window through the real program, as a new user meets it,
# on a virtual display with a window manager: HOME is a prepared folder with
# "outbox" (nested files and an empty folder), the configuration folder is
# fresh, and the demo peer 100000001 (a Windows computer) has its default
# folder. `tavelin --file-transfer 100000001` opens the window; "outbox" is
# chosen in this computer's pane by typing its name and sent, "Documents" in
# the peer's pane and received; both trees arrive with equal digests and
# their empty folders. Sending "outbox" again asks about the conflict once
# when "Do this for all conflicts" is ticked before "Skip". "setup.zip"
# received twice: the second time the question says the copy is identical,
# Enter answers OK, and the file keeps the peer's bytes. "Create Folder"
# on the peer's side makes the folder in the peer's folder on disk, and its
# deletion, answered with Enter, removes it; Escape closes each dialog.
# A restart in the dark theme receives "Music". Run by hand after a build:
#
#   ./scripts/check_file_window.sh [SCREENSHOT_FOLDER]
#
# Needs Xvfb, openbox, xdotool, python3 and build/bin/screen_grab.
set -uo pipefail

peer=100000001
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

export HOME="$work/home"
outbox="$HOME/outbox"
mkdir -p "$outbox/photos/deep" "$outbox/empty"
printf 'notes\n' >"$outbox/notes.txt"
head -c 300000 /dev/urandom >"$outbox/photos/p1.bin"
head -c 70000 /dev/urandom >"$outbox/photos/deep/p2.bin"
peer_home="$QUILLON_CONFIG_DIR/peer-files/$peer/C/Users/alice"

set_theme() { # set_theme light|dark
  python3 - "$QUILLON_CONFIG_DIR/local.json" "$1" <<'PY'
import json, os, sys
store = json.load(open(sys.argv[1])) if os.path.exists(sys.argv[1]) else {}
store.setdefault("", {})["theme"] = sys.argv[2]
json.dump(store, open(sys.argv[1], "w"))
PY
}

# The digests of a tree's files and the names of its folders, one a line.
tree_sum() { # tree_sum DIR
  [ -d "$1" ] || { echo "missing $1"; return; }
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum && find . -type d | sort)
}
same_tree() { # same_tree A B: within 20 s
  for _ in $(seq 200); do
    [ "$(tree_sum "$1")" = "$(tree_sum "$2")" ] && return 0
    sleep 0.1
  done
  diff <(tree_sum "$1") <(tree_sum "$2") >&2
  return 1
}
# Both files hold the same bytes, and some.
same_file() { # same_file A B
  [ -s "$1" ] && [ "$(sha256sum <"$1")" = "$(sha256sum <"$2")" ]
}
eventually() { # eventually COMMAND...: within 10 s
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  return 1
}
journal_count() { # journal_count OP
  control '{"op":"journal"}' "sum(1 for e in a['entries'] if e['op'] == '$1')"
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
geometry() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}

start_window() { # the window of the peer at 0,0, 1400 x 800, and its connected session
  "$program" --file-transfer "$peer" >>"$work/run.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  window=$(wait_window "$peer - File Transfer") || { echo "FAIL  the file-transfer window did not show"; exit 1; }
  wait_control_socket
  xdotool windowmove --sync "$window" 0 0
  xdotool windowsize --sync "$window" 1400 800
  xdotool windowactivate --sync "$window"
  read -r wx wy ww wh <<<"$(geometry "$window")"
  check "the file-transfer session connects" \
    wait_for '{"op":"sessions"}' "any(x['peer'] == '$peer' and x['phase'] == 'connected' for x in a['sessions'])" True
  # The page's row: this computer's pane, the peer's pane, the job list at 3:3:2.
  local_right=$((wx + ww * 3 / 8))
  remote_left=$local_right
  remote_right=$((wx + ww * 6 / 8))
  # Under the tab bar: the pane's title (50), the path bar (34) and its tool row.
  tools_y=$((wy + 140))
  list_empty_y=$((wy + wh - 100))
  send_x=$((local_right - 38))
  receive_x=$((remote_left + 46))
  new_folder_x=$((remote_right - 88))
  delete_x=$((remote_right - 52))
  # The peer's folder is listed a while after the window shows: a name
  # typed before would select nothing.
  wait_until remote_listed
  wait_settled "$window"
}
# The first row of the peer's pane shows something over the list's background.
remote_listed() {
  screen_dump "$work/list.xwd" "$window"
  python3 - "$work/list.xwd" $((remote_left - wx)) <<'PY2'
import sys, xwd_pixels
p = xwd_pixels.load(sys.argv[1])
left = int(sys.argv[2])
back = p(left + 300, 600)
sys.exit(0 if sum(1 for x in range(left + 5, left + 120) for y in range(190, 212) if p(x, y) != back) > 20 else 1)
PY2
}
stop_window() {
  end_own "$app_pid"
  wait "$app_pid" 2>/dev/null
  for _ in $(seq 50); do [ -z "$(window_of "$peer - File Transfer")" ] && break; sleep 0.1; done
}
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; }
# A click that opens or closes a dialog: it waits for the window to show the
# change, so that the keys after it go to the dialog.
click_changes() { # click_changes X Y (screen)
  xdotool mousemove "$1" "$2"
  wait_settled "$window"
  changes "$window" xdotool click 1
}
# The panes are read again when a job has ended: a read of the peer's folder
# after the last call named OP (which starts a job or answers its question).
ended_after() { # ended_after OP
  [ "$(control '{"op":"journal"}' "(lambda o: '$1' in o and 'session_read_remote_dir' in o[len(o) - o[::-1].index('$1'):])([e['op'] for e in a['entries']])")" = True ]
}
removals() { control '{"op":"journal"}' "sum(1 for e in a['entries'] if e['op'] in ('session_remove_all_empty_dirs', 'session_remove_file'))"; }
# Selects the entry of a pane by typing its name into the pane's list.
choose() { # choose local|remote NAME
  if [ "$1" = local ]; then click $(((wx + local_right) / 2)) "$list_empty_y"; else click $(((remote_left + remote_right) / 2)) "$list_empty_y"; fi
  xdotool type --delay 40 "$2"
  sleep 0.5
}

# A point of the top band beside this computer's pane title, where only the
# band's background shows.
band_x() { echo $((local_right - wx - 12)); }
band_y=${BAND_Y:-70}

set_theme light
start_window
light_band=$(colour_at "$window" "$(band_x)" "$band_y")

choose local outbox
click "$send_x" "$tools_y"
check "\"outbox\" arrives in the peer's folder with equal digests" same_tree "$outbox" "$peer_home/outbox"
check "... with its empty folder" [ -d "$peer_home/outbox/empty" ]
choose remote Documents
click "$receive_x" "$tools_y"
check "\"Documents\" arrives in this computer's folder with equal digests" same_tree "$peer_home/Documents" "$HOME/Documents"
check "... with its empty folders" [ "$(cd "$HOME/Documents" && find . -type d -empty | sort)" = "$(cd "$peer_home/Documents" && find . -type d -empty | sort)" ]
sleep 1
screen_png "$shots/file-transfer.png" "$window"

# The same folder again: one question for its three files, "Do this for all
# conflicts" ticked, then "Skip" (the dialog stands in the middle of the page).
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
printf 'changed\n' >"$peer_home/outbox/notes.txt"
choose local outbox
click "$send_x" "$tools_y"
question_shown() { [ "$(colour_at "$window" 717 330)" = ffffff ]; }
check "the overwrite question shows" wait_until question_shown
screen_png "$shots/file-transfer-overwrite.png" "$window"
click $((wx + 548)) $((wy + 441))
click $((wx + 749)) $((wy + 486))
check "one overwrite question answered for three conflicts" eventually [ "$(journal_count session_set_confirm_override_file)" = 1 ]
check "... no question is left on screen" wait_until not question_shown
# Another question would come before the job ends.
wait_until ended_after session_set_confirm_override_file
check "... and none asked after it" [ "$(journal_count session_set_confirm_override_file)" = 1 ]
check "... the peer's file was skipped" [ "$(cat "$peer_home/outbox/notes.txt")" = changed ]

# A file received over an identical copy: OK keeps its bytes.
choose remote setup.zip
click "$receive_x" "$tools_y"
check "\"setup.zip\" arrives with an equal digest" eventually same_file "$peer_home/setup.zip" "$HOME/setup.zip"
wait_until ended_after session_send_files
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
choose remote setup.zip
click "$receive_x" "$tools_y"
check "the question for the identical copy shows" wait_until question_shown
screen_png "$shots/file-transfer-identical.png" "$window"
xdotool key Return
check "... Enter answers it with OK" eventually [ "$(control '{"op":"journal"}' "[e['args'][3] for e in a['entries'] if e['op'] == 'session_set_confirm_override_file']")" = "[True]" ]
# The copy is written anew; it is read once that job has ended.
wait_until ended_after session_set_confirm_override_file
check "... and the copy keeps the peer's bytes" eventually same_file "$peer_home/setup.zip" "$HOME/setup.zip"

# Create Folder on the peer's side; Escape closes its dialog first.
click_changes "$new_folder_x" "$tools_y"
changes "$window" xdotool key Escape
click_changes "$new_folder_x" "$tools_y"
xdotool type --delay 40 "fresh"
xdotool key Return
check "\"Create Folder\" makes the folder in the peer's folder" eventually [ -d "$peer_home/fresh" ]
# Its deletion: Escape keeps it, Enter removes it.
choose remote fresh
click_changes "$delete_x" "$tools_y"
changes "$window" xdotool key Escape
check "Escape closes the deletion's question and keeps the folder" [ -d "$peer_home/fresh" ] '&&' [ "$(removals)" = 0 ]
choose remote fresh
click_changes "$delete_x" "$tools_y"
xdotool key Return
check "Enter on the deletion's question removes the folder" eventually [ ! -e "$peer_home/fresh" ]
stop_window

# The dark theme: a restart receives "Music".
set_theme dark
start_window
choose remote Music
click "$receive_x" "$tools_y"
check "\"Music\" arrives in the dark theme" same_tree "$peer_home/Music" "$HOME/Music"
sleep 1
screen_png "$shots/file-transfer-dark.png" "$window"
dark_band=$(colour_at "$window" "$(band_x)" "$band_y")
# The theme changed while the window is open, as the main window's choice
# reaches it: the backgrounds turn with the text.
for live in light dark; do
  control "{\"op\":\"broadcast\",\"event\":{\"name\":\"theme\",\"dark\":\"$live\"}}" 1 >/dev/null
  expected=$([ "$live" = light ] && echo "$light_band" || echo "$dark_band")
  band_is() { now=$(colour_at "$window" "$(band_x)" "$band_y"); [ "$now" = "$1" ]; }
  wait_until band_is "$expected"
  check "turned $live while open, the top band is #$now as at a start in $live (#$expected)" \
    [ "$now" = "$expected" ] '&&' [ "$light_band" != "$dark_band" ]
  screen_png "$shots/file-transfer-live-$live.png" "$window"
done
stop_window

echo "$failures failed"
[ "$failures" -eq 0 ]
