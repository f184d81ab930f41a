#!/usr/bin/env bash
# The terminal window through the real program, on a virtual display with a
# window manager and a fresh configuration folder: `tavelin --terminal
# 100000001` opens a window titled with the peer id and the tab
# "100000001 #1"; `ls --color /usr` typed with Enter shows directory names
# in ANSI blue; vim runs full screen and quits with `:q`; a line of 50
# box-drawing characters ends at column 50 and a tmux vertical split's
# border is one straight column (grabbed); a drag over "usr" and a right
# click paste it at the prompt; Ctrl+Shift+C leaves a running `sleep`
# alive and sends nothing; a program's OSC 52 write of
# "hello" shows the clipboard notice, whose "Enable" puts "hello" on the X
# clipboard (read with xclip) and stores "Y"; Ctrl+Shift+T opens #2; the close
# button with two tabs asks "Disconnect all devices?", whose OK ends the
# program with 0 and leaves no shell of the stand-in running. Then, beside
# the main window and in the dark theme: `--terminal-admin` handed to the
# running program gets the administrator's prompt and a later `--terminal`
# the user's; Tab and Escape in that question,
# tabs closed in another order, and the tab menu's "Keep terminal sessions
# on disconnect": the window closed and opened again shows both tabs, the
# same shells; there a second write needs no notice. Last, a window resized
# while its terminal is opening (the open held by the stand-in's control):
# `stty size` in the shell matches the view. Run by hand after a build:
#
#   ./scripts/check_terminal.sh [SCREENSHOT_FOLDER]
#
# Needs Xvfb, openbox, xdotool, python3, vim, tmux and xclip.
set -uo pipefail

peer=100000001
extra_tools=(vim xclip tmux)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")
need_core_probe

geometry() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}

# Pixels of the window in a colour (rrggbb, any of a list) below the tab bar.
count_colour() { # count_colour WINDOW COLOURS...
  count_colour_below "$1" 40 "${@:2}"
}
# The same from a row of the window down.
count_colour_below() { # count_colour_below WINDOW Y COLOURS...
  local dump="$work/grab.xwd" window=$1 top=$2; shift 2
  screen_dump "$dump" "$window"
  python3 - "$dump" "$top" "$@" <<'PY'
import struct, sys, xwd_pixels
pixel = xwd_pixels.load(sys.argv[1])
top = int(sys.argv[2])
wanted = {tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in sys.argv[3:]}
header = struct.unpack('>25I', open(sys.argv[1], 'rb').read()[:100])
w, h = header[4], header[5]
print(sum(1 for y in range(top, h, 2) for x in range(0, w, 2) if pixel(x, y) in wanted))
PY
}
# The view shows text in the default colour: the shell's prompt, once drawn,
# means the view is sized, has the keys, and the shell reads them.
shows_text() { [ "$(count_colour "$window" cccccc)" -gt 0 ]; }

terminals() { control '{"op":"terminals"}' "$1"; }

# Per pixel row of the window's view (below the tab bar) that shows red (the
# palette's, or blended with the background at a thin line's edges):
# "first last" x of it, one line per row.
red_rows() { # red_rows WINDOW
  local dump="$work/grab.xwd"
  screen_dump "$dump" "$1"
  python3 - "$dump" <<'PY'
import struct, sys, xwd_pixels
pixel = xwd_pixels.load(sys.argv[1])
header = struct.unpack('>25I', open(sys.argv[1], 'rb').read()[:100])
w, h = header[4], header[5]
def red(p):
    return p[0] - max(p[1], p[2]) > 60
# The view starts 30 pixels down; a box line on the first row is drawn at 36.
for y in range(30, h):
    xs = [x for x in range(w) if red(pixel(x, y))]
    if xs:
        print(xs[0], xs[-1])
PY
}

# The width of the view's cells, from its columns as the peer's terminal has them.
cell_width() { python3 -c "print(($ww - 2 - 10) / $(terminals "a['terminals'][0]['cols']"))"; }

# The window of the peer's terminals, placed and sized; sets wx wy ww wh.
place_window() {
  window=$(wait_window "^$peer - Tavelin$") || { echo "FAIL  the terminal window did not show"; exit 1; }
  wait_control_socket
  xdotool windowmove --sync "$window" 100 100
  xdotool windowsize --sync "$window" 900 560
  xdotool windowactivate --sync "$window" 2>/dev/null
  read -r wx wy ww wh <<<"$(geometry "$window")"
}

# Types a command line and Enter into the focused terminal.
run() { xdotool type --delay 20 "$1"; xdotool key Return; }

clipboard_text() { timeout 5 xclip -selection clipboard -o 2>/dev/null; }
wait_clipboard() { wait_until clipboard_is "$1"; }
clipboard_is() { [ "$(clipboard_text)" = "$1" ]; }
option_unset() { ! option_stored "$@"; }

# Whether a configuration file holds the local option with the value.
option_stored() { # option_stored KEY VALUE
  python3 - "$QUILLON_CONFIG_DIR" "$1" "$2" <<'PY'
import json, os, sys
def holds(node):
    if isinstance(node, dict):
        return node.get(sys.argv[2]) == sys.argv[3] or any(holds(v) for v in node.values())
    if isinstance(node, list):
        return any(holds(v) for v in node)
    return False
found = False
for name in os.listdir(sys.argv[1]):
    if name.endswith(".json"):
        try:
            found = found or holds(json.load(open(os.path.join(sys.argv[1], name))))
        except (OSError, ValueError):
            continue
sys.exit(0 if found else 1)
PY
}

# Whether a configuration file holds "terminal-persistent" and "Y".
persistent_stored() {
  python3 - "$QUILLON_CONFIG_DIR" <<'PY'
import json, os, sys
found = False
for name in os.listdir(sys.argv[1]):
    if name.endswith(".json"):
        try:
            text = open(os.path.join(sys.argv[1], name)).read()
        except OSError:
            continue
        found = found or ('"terminal-persistent"' in text and '"Y"' in text)
sys.exit(0 if found else 1)
PY
}

# The journal's terminal inputs, joined.
inputs() { control '{"op":"journal"}' "''.join(e['args'][2] for e in a['entries'] if e['op'] == 'session_send_terminal_input')"; }
inputs_end_with() { [[ "$(inputs)" == *"$1" ]]; } # inputs_end_with TEXT
inputs_are() { [ "$(inputs)" = "$1" ]; }

# The window's close question (a surface of the theme with text in the
# middle of the window), shown or gone.
question_shown() { # question_shown THEME
  screen_dump "$work/question.xwd" "$window"
  surface_reads "$work/question.xwd" $((ww / 2 - 120)) $((wh / 2 - 20)) 240 60 "$1" 2>/dev/null
}
ask_to_close() { # ask_to_close THEME: clicks the close button, waits for the question
  xdotool mousemove "$((wx + ww - 20))" "$((wy + 14))" click 1
  wait_until question_shown "$1" && wait_settled "$window"
}
# Switches tabs by a key; waits for the tab bar to show it and the page to
# settle (the new tab's view takes the keys a moment later).
switch_tab() { # switch_tab KEY
  local before
  before=$(tab_bar_digest)
  xdotool key "$1"
  wait_until not tab_bar_is "$before" && wait_settled "$window"
}
tab_bar_digest() { screen_dump "$work/tabs.xwd" "$window" && box_digest_of "$work/tabs.xwd" 0 0 "$ww" 28; }
tab_bar_is() { [ "$(tab_bar_digest)" = "$1" ]; }

# ---------------------------------------------------------------- alone
"$program" --terminal "$peer" >"$work/run.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
place_window
check "the window is titled with the peer id" [ "$(xdotool getwindowname "$window")" = "$peer - Tavelin" ]
check "the first terminal opens" wait_for '{"op":"terminals"}' "len(a['terminals'])" 1
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
wait_until shows_text
run "ls --color /usr"
# Directory names: bold blue (the bright blue of the palette) or blue.
blue_names() { [ "$(count_colour "$window" 3b8eea 2472c8)" -gt 40 ]; }
check "ls shows directory names in blue" wait_until blue_names
screen_png "$shots/terminal-ls.png" "$window"

run "vim -u NONE -N /etc/os-release"
# vim's screen fills the view to its last row (its message line).
vim_shown() { [ "$(count_colour_below "$window" $((wh - 30)) cccccc)" -gt 0 ]; }
titled() { [ "$(xdotool getwindowname "$window")" = "$peer - Tavelin" ]; }
check "vim runs on the alternate screen" wait_until vim_shown '&&' titled
screen_png "$shots/terminal-vim.png" "$window"
xdotool type --delay 30 ":q"
xdotool key Return
# The shell's screen is back (the drag below reads its first line).
wait_until blue_names


# The first line reads "alice@demo-desk:~$ ls --color /usr"; "usr" starts
# at column 31. The cell width follows from the terminal's columns.
cols=$(terminals "a['terminals'][0]['cols']")
view_w=$((ww - 2))
cell=$(python3 -c "print(($view_w - 10) / ($cols + 0.5))")
row_y=$((wy + 28 + 2 + 8))
from_x=$(python3 -c "print(int($wx + 1 + 5 + $cell * 31 + 2))")
to_x=$(python3 -c "print(int($wx + 1 + 5 + $cell * 34 - 2))")
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
xdotool mousemove "$from_x" "$row_y" mousedown 1
xdotool mousemove "$((from_x + 8))" "$row_y"
xdotool mousemove "$to_x" "$row_y" mouseup 1
sleep 0.3
xdotool click 3   # copies the selection
wait_clipboard usr
xdotool click 3   # pastes it
# The shell asked for bracketed paste: the paste comes between its markers.
check "a drag over \"usr\" and a right click paste it at the prompt" wait_for '{"op":"journal"}' \
  "''.join(e['args'][2] for e in a['entries'] if e['op'] == 'session_send_terminal_input').replace('\x1b[200~', '').replace('\x1b[201~', '')" usr
xdotool key ctrl+u

# Box-drawing characters, which a CJK fallback font draws two cells wide,
# stay on the grid: a red line of 50 ends at column 50.
run "clear; printf '\\e[31m'; for i in \$(seq 50); do printf '\\342\\224\\200'; done; printf '\\e[0mX\\n'"
line_cells=0
# The line may be drawn in parts: the check reads the grab the wait ended on.
line_at_50() {
  line_cells=$(red_rows "$window" | python3 -c "
import sys
rows = [tuple(map(int, l.split())) for l in sys.stdin if l.strip()]
print(round((max(r[1] for r in rows) - min(r[0] for r in rows) + 1) / $(cell_width), 1) if rows else 0)")
  python3 -c "import sys; sys.exit(0 if 49 <= $line_cells <= 50.5 else 1)"
}
wait_until -q line_at_50
screen_png "$shots/terminal-box-line.png" "$window"
check "a line of 50 box-drawing characters ends at column 50 ($line_cells cells)" python3 -c "import sys; sys.exit(0 if 49 <= $line_cells <= 50.5 else 1)"

# A tmux vertical split: its border, red, is one straight column.
run "clear; tmux -f /dev/null -L tavelin-check new-session \\; set -g status off \\; set -g pane-border-style fg=red \\; set -g pane-active-border-style fg=red \\; split-window -h"
# tmux draws its panes in parts: the check reads the grab the wait ended on.
split_drawn() {
  border_rows=$(red_rows "$window")
  border=$(sort -u <<<"$border_rows")
  [ "$(echo "$border" | awk '{print $1}' | sort -un | wc -l)" -eq 1 ] && [ "$(echo "$border_rows" | wc -l)" -gt 100 ]
}
wait_until -q split_drawn
screen_png "$shots/terminal-tmux-split.png" "$window"
check "a tmux vertical split's border is a straight column ($(echo "$border" | wc -l) forms)" \
  [ "$(echo "$border" | awk '{print $1}' | sort -un | wc -l)" -eq 1 ] '&&' [ "$(echo "$border_rows" | wc -l)" -gt 100 ]
run "tmux -L tavelin-check kill-server"
# The keys below are the shell's once tmux has left.
no_border() { [ -z "$(red_rows "$window")" ]; }
tmux_gone() { ! pgrep -f '^tmux .*-L tavelin-check' >/dev/null; }
wait_until tmux_gone && wait_until no_border

# A program asks to put "hello" on the clipboard: the notice over the top
# of the page asks; "Enable", its right button, writes and keeps the answer.
run "clear; printf '\\e]52;c;%s\\a' \"\$(printf hello | base64)\""
# The notice: 640 wide, centred, 8 below the tab bar (28), 48 high; light.
notice_shown() {
  screen_dump "$work/notice.xwd" "$window"
  surface_reads "$work/notice.xwd" $(((ww - 2 - 640) / 2 + 40)) $((28 + 8 + 8)) 400 32 light 2>/dev/null
}
# The program has taken the write when the notice shows; it has stopped
# moving before the click on its button.
wait_until notice_shown && wait_settled "$window"
screen_png "$shots/terminal-clipboard-notice.png" "$window"
check "nothing is written before the click" [ "$(clipboard_text)" != hello ]
check "... and the option is undecided" option_unset allow-terminal-clipboard-write Y
# The notice: 640 wide, centred, 8 below the tab bar (28); its buttons end 12 from its right edge.
xdotool mousemove "$((wx + 1 + (ww - 2 - 640) / 2 + 640 - 12 - 25))" "$((wy + 28 + 8 + 22))" click 1
check "\"Enable\" puts \"hello\" on the X clipboard" wait_clipboard hello
check "... and stores \"Y\"" option_stored allow-terminal-clipboard-write Y
screen_png "$shots/terminal-clipboard-enabled.png" "$window"

# Ctrl+Shift+C copies as in the platform's terminals: with nothing
# selected it sends nothing, and a running program goes on.
run "sleep 31; echo slept"
# The line has all been sent once the sleep runs.
wait_until pgrep -x -f "sleep 31" >/dev/null
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
xdotool key ctrl+shift+c
# A key after it, which the sleep leaves unread: once it has been sent,
# Ctrl+Shift+C has been handled.
xdotool type x
check "Ctrl+Shift+C leaves a running sleep alive" wait_until inputs_end_with x '&&' pgrep -x -f "sleep 31" '&&' inputs_are x
xdotool key ctrl+c
wait_until not pgrep -x -f "sleep 31" >/dev/null

xdotool key ctrl+shift+t
check "Ctrl+Shift+T opens #2" wait_for '{"op":"terminals"}' "sorted(t['id'] for t in a['terminals'])" "[1, 2]"
shells=$(terminals "' '.join(str(t['pid']) for t in a['terminals'])")
sleep 1
screen_png "$shots/terminal-two-tabs.png" "$window"

# The close button with two tabs asks first; OK ends the program.
ask_to_close light
screen_png "$shots/terminal-close-question.png" "$window"
xdotool key Return
code=timeout
wait_exit "$app_pid" && { wait "$app_pid"; code=$?; }
check "OK in \"Disconnect all devices?\" ends the program with 0" [ "$code" = 0 ]
left=0
for pid in $shells; do kill -0 "$pid" 2>/dev/null && left=$((left + 1)); done
check "no shell of the stand-in is left" [ "$left" -eq 0 ]

focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]; }
# The prompt the shell of the focused terminal was given, written to a file.
prompt_of() { # prompt_of NAME: prints the prompt
  rm -f "$work/$1.prompt"
  # A window opened beside the main window takes keys once clicked (the
  # window manager gives it the focus then).
  xdotool mousemove "$((wx + ww / 2))" "$((wy + wh / 2))" click 1
  wait_until -q focused
  run "printf %s \"\$PS1\" > $work/$1.prompt; clear"
  wait_until -q [ -s "$work/$1.prompt" ]
  cat "$work/$1.prompt" 2>/dev/null
}

# ---------------------------------------------------------------- beside the main window, dark
rm -f "$QUILLON_SIM_CONTROL_SOCKET"
start_main_themed dark
# An administrator terminal handed to the running program, then a plain one:
# only the first is the administrator's.
"$program" --terminal-admin "$peer" >>"$work/run.log" 2>&1 &
place_window
check "the administrator's terminal opens" wait_for '{"op":"terminals"}' "len(a['terminals'])" 1
wait_until shows_text
check "--terminal-admin gets the administrator's prompt" [ "$(prompt_of admin)" = 'Administrator@demo-desk:\w# ' ]
run "exit"
check "... whose exit closes its window" wait_gone "^$peer - Tavelin$"
"$program" --terminal "$peer" >>"$work/run.log" 2>&1 &
place_window
check "the dark window's terminal opens" wait_for '{"op":"terminals"}' "len(a['terminals'])" 1
wait_until shows_text
check "a later --terminal gets the user's prompt" [ "$(prompt_of user)" = 'alice@demo-desk:\w$ ' ]
xdotool key ctrl+shift+t
check "a second tab" wait_for '{"op":"terminals"}' "sorted(t['id'] for t in a['terminals'])" "[1, 2]"
run "echo second=\$\$"
switch_tab alt+Left
run "echo first=\$\$"
sleep 0.5
screen_png "$shots/terminal-dark.png" "$window"
run "printf '\\e]52;c;%s\\a' \"\$(printf again | base64)\""
check "with \"Y\" a later write needs no notice" wait_clipboard again

# Tab and Escape in the close question: the window stays.
ask_to_close dark
xdotool key Tab
xdotool key Escape
# The question has gone: what Escape does has begun; a close would have
# followed without drawing anything more.
wait_until not question_shown dark
wait_settled "$window"
check "Escape in the close question keeps the window" [ -n "$(window_of "^$peer - Tavelin$")" ]
check "... and both terminals" wait_for '{"op":"terminals"}' "len(a['terminals'])" 2

# The tab menu of the first tab: the switch keeps the terminals.
menu_box=($((wx + 90)) $((wy + 44)) 120 60) menu_theme=dark
menu_closed_digest=$(box_digest_now "${menu_box[@]}")
xdotool mousemove "$((wx + 70))" "$((wy + 14))" click 3
wait_until menu_shown "$menu_closed_digest" && wait_settled
screen_png "$shots/terminal-tab-menu.png" "$window"
# The menu opens at the pointer; the switch is its row after "New tab" and
# the divider, about 46 pixels down.
xdotool mousemove "$((wx + 90))" "$((wy + 14 + 46))" click 1
check "the switch turns \"terminal-persistent\" on" wait_until persistent_stored
xdotool key Escape
# The menu has let the pointer go before the click on the close button.
wait_menu_closed
kept_shells=$(terminals "' '.join(str(t['pid']) for t in sorted(a['terminals'], key=lambda t: t['id']))")
ask_to_close dark
xdotool key Return
check "the window closes" wait_gone "^$peer - Tavelin$"
check "its terminals stay on the peer" wait_for '{"op":"terminals"}' "[t.get('kept') for t in a['terminals']]" "['$peer', '$peer']"

"$program" --terminal "$peer" >>"$work/run.log" 2>&1 &
place_window
check "reopened, both tabs come back" wait_for '{"op":"terminals"}' "sorted((t['id'], t.get('kept')) for t in a['terminals'])" "[(1, None), (2, None)]"
check "... the same shells" wait_for '{"op":"terminals"}' "' '.join(str(t['pid']) for t in sorted(a['terminals'], key=lambda t: t['id']))" "$kept_shells"
check "the restored window shows its terminal's text" wait_until shows_text
screen_png "$shots/terminal-restored.png" "$window"

# Tabs closed in another order: the second with Ctrl+Shift+W, then the first with its button.
# The window comes back on the second tab: the key may change nothing to
# wait for.
xdotool key alt+Right
wait_settled "$window"
xdotool key ctrl+shift+w
check "Ctrl+Shift+W closes the selected tab" wait_for '{"op":"terminals"}' "len(a['terminals'])" 1
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
xdotool key ctrl+shift+w
# The line typed after it has been sent: Ctrl+Shift+W has been handled.
xdotool type --delay 20 exit
check "... but not the last one" wait_until inputs_end_with exit '&&' window_shown "^$peer - Tavelin$"
xdotool key Return
check "exit in the last tab closes the window" wait_gone "^$peer - Tavelin$"
stop_main

# ---------------------------------------------------------------- resized while opening
# The open is held until the window has another size: the shell gets the
# view's size all the same.
rm -f "$QUILLON_SIM_CONTROL_SOCKET"
python3 - "$root/core/peers/demo_peers.json" "$work/slow_peers.json" "$peer" <<'PY'
import json, sys
document = json.load(open(sys.argv[1]))
for p in document["peers"]:
    if p["id"] == sys.argv[3]:
        p["latency_ms"] = 8000 # time to hold the open before it is asked, on a loaded machine too
json.dump(document, open(sys.argv[2], "w"))
PY
QUILLON_PEERS_FILE="$work/slow_peers.json" QT_LOGGING_RULES="tavelin.terminal.info=true" "$program" --terminal "$peer" >"$work/resize.log" 2>&1 &
resize_pid=$!
pids+=("$resize_pid")
for _ in $(seq 100); do [ -S "$QUILLON_SIM_CONTROL_SOCKET" ] && break; sleep 0.05; done
control '{"op":"journal","enable":true,"clear":true}' "a" >/dev/null
control '{"op":"hold_reply","operation":"session_open_terminal"}' "a" >/dev/null
place_window
check "the terminal asks to open" wait_for '{"op":"journal"}' "sum(e['op'] == 'session_open_terminal' for e in a['entries'])" 1
# The view has taken the new size (its last size logged changes, then
# stays) before the open goes on.
last_size() { grep -o 'Terminal resized to [0-9]*x[0-9]*' "$work/resize.log" | tail -n 1; }
size_before=$(steady last_size)
xdotool windowsize --sync "$window" 1000 640
size_changed() { [ "$(last_size)" != "$size_before" ]; }
wait_until size_changed && steady last_size >/dev/null
control '{"op":"release_reply","operation":"session_open_terminal"}' "a" >/dev/null
check "... and opens once released" wait_for '{"op":"terminals"}' "len(a['terminals'])" 1
wait_until shows_text
run "stty size > $work/stty"
wait_until -q [ -s "$work/stty" ]
view_size=$(grep -o 'Terminal resized to [0-9]*x[0-9]*' "$work/resize.log" | tail -n 1 | awk '{split($4, s, "x"); print s[2], s[1]}')
check "stty size in the shell ($(cat "$work/stty" 2>/dev/null)) matches the view ($view_size)" [ -n "$view_size" ] '&&' [ "$(cat "$work/stty" 2>/dev/null)" = "$view_size" ]
end_own "$resize_pid"
wait "$resize_pid" 2>/dev/null

echo "$failures failed"
[ "$failures" -eq 0 ]
