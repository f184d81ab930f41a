#!/usr/bin/env bash
# Signs in from the address-book tab of the real program as a new user does
# (xdotool on a virtual display with a window manager), against the local
# directory server with its demo data, in the light and in the dark theme:
# "Login" with a wrong password first (the dialog stays, and Escape closes
# it), then ann / ann-demo-1; the books and tags show (read back from the
# stored cache), and a tag added through the tag panel's menu reaches the
# server. The book selector's list reads in the theme, choosing "Lab
# machines" from it shows that book, and the tooltip of its share rule shows
# in the theme's colours. Then the sign-in against the server in older-server
# mode (--legacy): the one-document book shows and the new tag is in the
# document the server keeps. Run by hand after a build:
#
#   ./scripts/check_address_book.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, build/bin/screen_grab, netpbm, curl and
# python3. Its grabs go to the folder given (default: scripts/lib/screenshots.sh).
set -uo pipefail

extra_tools=(curl)
source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
server="$bin/directory_server"
[ -x "$server" ] || { echo "build first: $server is missing"; exit 2; }
shots=$(shots_folder "$work" "${1:-}")
# The demo peers on a computer that counts as installed: no help card above
# the home tab's cards, so the coordinates below hold.
demo_device '{"installed": true}'

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
grab_png() { screen_png "$2" "$1"; }
# A field of what the configuration holds of the sign-in.
account() { "$probe" "$core" --account 2>/dev/null | python3 -c "import json, sys; a = json.load(sys.stdin); print(a.get('$1', ''))"; }
token_stored() { [ -n "$(account access_token)" ]; }
cache_has() { account ab_cache | grep -q -- "$1"; }
book_is() { [ "$(ui_option current-ab-name)" = "$1" ]; }
ui_option() { python3 -c "import json, sys; print(json.load(open(sys.argv[1])).get('', {}).get(sys.argv[2], ''))" "$QUILLON_CONFIG_DIR/local_ui.json" "$1" 2>/dev/null; }
# rule_icon_y DUMP WX WY: the window's y of the middle of the share rule's
# icon pair (at x 372 and 390 of the window, nothing left of them) in the
# tag panel's foot.
rule_icon_y() {
  python3 - "$@" <<'PY'
import sys
from xwd_pixels import load
path, wx, wy = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
pixel = load(path)
def ink(i, j, back):
    return sum(abs(a - b) for a, b in zip(pixel(i, j), back)) > 120
rows = []
for j in range(wy + 400, wy + 900):
    back = pixel(wx + 340, j)
    pair = any(ink(wx + 372 + d, j, back) for d in range(-5, 6)) and any(ink(wx + 390 + d, j, back) for d in range(-5, 6))
    if pair and not any(ink(wx + 352 + d, j, back) for d in range(-3, 4)):
        rows.append(j - wy)
if not rows:
    sys.exit(1)
print((rows[0] + rows[-1]) // 2)
PY
}
# tooltip_shows DUMP X Y RGB: near the point, a tooltip of the colour RGB
# ("r,g,b") with light text on it.
tooltip_shows() {
  python3 - "$@" <<'PY'
import sys
from xwd_pixels import load
path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
want = tuple(int(v) for v in sys.argv[4].split(','))
pixel = load(path)
# Below the pointer, where the tooltip opens.
box = [(i, j) for i in range(max(0, x - 40), x + 240) for j in range(y + 10, y + 80)]
back = [(i, j) for i, j in box if all(abs(a - b) <= 2 for a, b in zip(pixel(i, j), want))]
if len(back) < 300:
    print(f"      {len(back)} pixels of the tooltip colour", file=sys.stderr)
    sys.exit(1)
left, right = min(i for i, _ in back), max(i for i, _ in back)
top, bottom = min(j for _, j in back), max(j for _, j in back)
inside = [(i, j) for i in range(left, right + 1) for j in range(top, bottom + 1)]
text = sum(1 for i, j in inside if min(pixel(i, j)) > 200)
share = len(back) / len(inside)
print(f"      tooltip {right - left + 1} x {bottom - top + 1}, {share:.0%} its colour, {text} light text pixels", file=sys.stderr)
sys.exit(0 if share > 0.6 and text >= 15 else 1)
PY
}
# page_pixel: the colour of the page right of the peer box, where a dialog's
# mask lies while the dialog is open.
page_pixel() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  screen_dump "$work/mask.xwd"
  python3 - "$work/mask.xwd" $((X + 1175)) $((Y + 860)) <<'PY'
import sys
from xwd_pixels import load
print(','.join(str(v) for v in load(sys.argv[1])(int(sys.argv[2]), int(sys.argv[3]))))
PY
}
# dialog_open: that pixel is not the page's colour read before the dialog opened.
dialog_open() { [ "$(page_pixel)" != "$page_colour" ]; }
click() { # click X Y (window coordinates)
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.5
}

# run_demo NAME THEME SERVER_FLAGS... : one round on a fresh configuration.
run_demo() {
  local name=$1 theme=$2; shift 2
  export QUILLON_CONFIG_DIR="$work/config-$name"
  mkdir -p "$QUILLON_CONFIG_DIR"
  port=$(free_port)
  api="http://127.0.0.1:$port"
  "$server" --port "$port" --data "$root/tests/support/directory_demo.json" "$@" >"$work/server-$name.log" 2>&1 &
  local server_pid=$!
  pids+=("$server_pid")
  wait_until eval "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null"
  "$probe" "$core" --set api-server "$api" >/dev/null
  "$probe" "$core" --set-store local theme "$theme" >/dev/null

  "$program" >"$work/tavelin-$name.log" 2>&1 &
  local program_pid=$!
  pids+=("$program_pid")
  window=$(wait_window '^Tavelin$')
  check "$name: the main window shows" test -n "$window"
  [ -n "$window" ] || return
  # The layout the coordinates below are read from: 1200 x 900, the home
  # tab's peer box under the id card and the device panel.
  xdotool windowsize --sync "$window" 1200 900
  # Wholly on the 1600 x 1000 screen, whatever place the window manager chose.
  xdotool windowmove --sync "$window" 200 0
  xdotool windowactivate --sync "$window" 2>/dev/null
  wait_settled "$window"
  # Each click waits for the page it opens: the colour read below is the
  # address-book tab's, not the page before it.
  click_page "$window" 84 170    # "Remote Assistance"
  click_page "$window" 392 428   # the "Address book" tab of the peer directory's tab bar
  page_colour=$(page_pixel)
  click 679 694   # "Login", centred in the tab
  wait_until dialog_open
  if [ "$name" != legacy ]; then
    # A wrong password first: the dialog stays with its message, the
    # keyboard stays in it, and Escape closes it.
    xdotool type --delay 40 "ann"
    xdotool key Tab
    xdotool type --delay 40 "not-her-password"
    # The dialog's "Login": the refusal shows in it.
    click_page "$window" 600 471
    check "$name: a wrong password leaves the sign-in dialog open" dialog_open
    xdotool key Escape
    check "$name: Escape after the failed Login closes the dialog" wait_until not dialog_open
    check "$name: nothing was stored" not token_stored
    click 679 694   # "Login" again
    wait_until dialog_open
  fi
  xdotool type --delay 40 "ann"
  xdotool key Tab
  xdotool type --delay 40 "ann-demo-1"
  click_page "$window" 600 471   # the dialog's "Login"
  check "$name: signed in from the address-book tab" wait_until -t 15 token_stored
  if [ "$name" != legacy ]; then
    check "$name: the own book and its tags show" wait_until -t 15 cache_has '"My address book"'
    check "$name: the own book's tag \"work\" is there" cache_has '"work"'
    menu_y=507
  else
    check "$name: the legacy book shows" wait_until -t 15 cache_has '"Legacy address book"'
    menu_y=463
  fi
  wait_settled "$window"
  grab_png "$window" "$work/$name-signed-in.png"
  # The tag panel's menu: "Add Tag" is its second row, under the pointer
  # (the window sits at 200, 0).
  click_for_menu $((200 + 389)) "$menu_y" "$theme"
  page_colour=$(page_pixel)
  click 429 $((menu_y + 38))
  wait_until dialog_open
  xdotool type --delay 40 "demo-tag"
  xdotool key Return
  wait_until not dialog_open
  local token; token=$(account access_token)
  if [ "$name" != legacy ]; then
    local guid
    guid=$(curl -s -X POST -H "Authorization: Bearer $token" "$api/api/ab/personal" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("guid", ""))')
    tags_on_server() { curl -s -X POST -H "Authorization: Bearer $token" "$api/api/ab/tags/$guid" | grep -q '"demo-tag"'; }
    check "$name: the added tag reached the server" wait_until -t 10 tags_on_server
    grab_png "$window" "$shots/ab-demo-$theme.png"
    # The book selector lists the shared book after the own one.
    click 306 463
    eval "$(xdotool getwindowgeometry --shell "$window")"
    selector_reads() { screen_dump "$work/selector-$theme.xwd"; surface_reads "$work/selector-$theme.xwd" $((X + 220)) $((Y + 562)) 180 28 "$theme" 2>"$work/selector.why"; }
    check "$name: the book selector's list reads in the $theme theme" wait_until selector_reads
    cat "$work/selector.why" >&2
    xwdtopnm "$work/selector-$theme.xwd" 2>/dev/null | pnmtopng >"$shots/ab-selector-$theme.png" 2>/dev/null
    click 258 575   # its "Lab machines"
    check "$name: choosing \"Lab machines\" in the selector shows it" wait_until -t 5 book_is "Lab machines"
    wait_settled "$window"
    # The shared book's rule icon ("Read-only") at the tag panel's foot, and
    # its tooltip: the home page scrolled to its end first (wheel over its
    # title), which brings the panel's foot into the window.
    xdotool mousemove --window "$window" 700 60
    for _ in $(seq 12); do xdotool click 5; sleep 0.05; done
    wait_settled "$window"
    grab_png "$window" "$work/$name-scrolled.png"
    # The foot's height follows the page's: the icon pair is looked up in the grab.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    screen_dump "$work/$name-scrolled.xwd"
    local rule_y
    rule_y=$(rule_icon_y "$work/$name-scrolled.xwd" "$X" "$Y") || rule_y=800
    xdotool mousemove --window "$window" 372 "$rule_y"
    eval "$(xdotool getmouselocation --shell)"
    local tip=97,97,97
    [ "$theme" = dark ] && tip=36,37,43
    tooltip_read() { screen_dump "$work/tooltip-$theme.xwd"; tooltip_shows "$work/tooltip-$theme.xwd" "$X" "$Y" "$tip" 2>"$work/tooltip.why"; }
    check "$name: the share rule's tooltip shows in the $theme theme" wait_until tooltip_read
    cat "$work/tooltip.why" >&2
    xwdtopnm "$work/tooltip-$theme.xwd" 2>/dev/null | pnmtopng >"$shots/ab-tooltip-$theme.png" 2>/dev/null
  else
    document_on_server() { curl -s -H "Authorization: Bearer $token" "$api/api/ab" | grep -q 'demo-tag'; }
    check "$name: the added tag is in the server's document" wait_until -t 10 document_on_server
    grab_png "$window" "$work/$name-tag-added.png"
  fi
  end_own "$program_pid" "$server_pid"
  wait "$program_pid" "$server_pid" 2>/dev/null
}

run_demo paged light
run_demo paged-dark dark
run_demo legacy light --legacy

echo "screenshots: $shots"
if [ "$failures" -eq 0 ]; then echo "all checks passed"; else echo "$failures check(s) failed"; exit 1; fi
