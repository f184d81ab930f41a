#!/usr/bin/env bash
# Signs in from the address-book tab of the real program as a new user does
# (xdotool on a virtual display with a window manager), against the local
# directory server with its demo data: "Login", ann / ann-demo-1, the books
# and tags show (read back from the stored cache), and a tag added through
# the tag panel's menu reaches the server. Then the same against the server
# in older-server mode (--legacy): the one-document book shows and the new
# tag is in the document the server keeps. Run by hand after a build:
#
#   ./scripts/check_address_book.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, xwd, netpbm, curl and python3. ab-demo.png
# goes to the folder given (default: the work folder, which the script prints).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/bin/tavelin"
server="$root/build/bin/directory_server"
probe="$root/build/bin/core_probe"
core="$root/build/bin/libquillon.so"
for tool in Xvfb openbox xdotool xwd xwdtopnm pnmtopng curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb openbox xdotool x11-apps netpbm curl)"; exit 2; }
done
for file in "$program" "$server" "$probe"; do
  [ -x "$file" ] || { echo "build first: $file is missing"; exit 2; }
done

work=$(mktemp -d)
shots=${1:-$work}
mkdir -p "$shots"
echo "work folder: $work"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
# The demo peers on a computer that counts as installed: no help card above
# the home tab's cards, so the coordinates below hold.
python3 - "$root/core/peers/demo_peers.json" "$work/peers.json" <<'PY'
import json, sys
document = json.load(open(sys.argv[1]))
document["device"] = {"installed": True}
json.dump(document, open(sys.argv[2], "w"))
PY
export QUILLON_PEERS_FILE="$work/peers.json"

display=
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display"; exit 2; }
export DISPLAY=$display

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

failures=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "PASS  $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
}
wait_for() { # wait_for SECONDS CONDITION...
  local deadline=$((SECONDS + $1)); shift
  while [ "$SECONDS" -lt "$deadline" ]; do "$@" && return 0; sleep 0.2; done
  "$@"
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
grab_png() { xwd -id "$1" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$2" 2>/dev/null; }
# A field of what the configuration holds of the sign-in.
account() { "$probe" "$core" --account 2>/dev/null | python3 -c "import json, sys; a = json.load(sys.stdin); print(a.get('$1', ''))"; }
token_stored() { [ -n "$(account access_token)" ]; }
cache_has() { account ab_cache | grep -q -- "$1"; }
click() { # click X Y (window coordinates)
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.5
}

# run_demo NAME SERVER_FLAGS... : one round on a fresh configuration.
run_demo() {
  local name=$1; shift
  export QUILLON_CONFIG_DIR="$work/config-$name"
  mkdir -p "$QUILLON_CONFIG_DIR"
  port=$(free_port)
  api="http://127.0.0.1:$port"
  "$server" --port "$port" --data "$root/tests/support/directory_demo.json" "$@" >"$work/server-$name.log" 2>&1 &
  local server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  "$probe" "$core" --set api-server "$api" >/dev/null

  "$program" >"$work/tavelin-$name.log" 2>&1 &
  local program_pid=$!
  pids+=("$program_pid")
  window=
  for _ in $(seq 150); do
    window=$(xdotool search --onlyvisible --name '^Tavelin$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  check "$name: the main window shows" test -n "$window"
  [ -n "$window" ] || return
  # The layout the coordinates below are read from: 1200 x 900, the home
  # tab's peer box under the id card and the device panel.
  xdotool windowsize --sync "$window" 1200 900
  xdotool windowactivate --sync "$window" 2>/dev/null
  sleep 1
  click 84 170    # "Remote Assistance"
  click 271 428   # the "Address book" tab
  click 679 694   # "Login", centred in the tab
  sleep 1
  xdotool type --delay 40 "ann"
  xdotool key Tab
  xdotool type --delay 40 "ann-demo-1"
  sleep 0.3
  click 600 471   # the dialog's "Login"
  check "$name: signed in from the address-book tab" wait_for 15 token_stored
  if [ "$name" = paged ]; then
    check "$name: the own book and its tags show" wait_for 15 cache_has '"My address book"'
    check "$name: the own book's tag \"work\" is there" cache_has '"work"'
    menu_y=512
  else
    check "$name: the legacy book shows" wait_for 15 cache_has '"Legacy address book"'
    menu_y=473
  fi
  sleep 1
  grab_png "$window" "$work/$name-signed-in.png"
  # The tag panel's menu: "Add Tag" is its second row, under the pointer.
  xdotool mousemove --window "$window" 371 "$menu_y" mousedown 1 mouseup 1
  sleep 0.7
  click 411 $((menu_y + 38))
  sleep 0.7
  xdotool type --delay 40 "demo-tag"
  xdotool key Return
  sleep 1.5
  local token; token=$(account access_token)
  if [ "$name" = paged ]; then
    local guid
    guid=$(curl -s -X POST -H "Authorization: Bearer $token" "$api/api/ab/personal" | python3 -c 'import json, sys; print(json.load(sys.stdin).get("guid", ""))')
    tags_on_server() { curl -s -X POST -H "Authorization: Bearer $token" "$api/api/ab/tags/$guid" | grep -q '"demo-tag"'; }
    check "$name: the added tag reached the server" wait_for 10 tags_on_server
    grab_png "$window" "$shots/ab-demo.png"
    # The book selector lists the shared book after the own one; a look only.
    click 306 463
    sleep 0.5
    import -window root "$work/selector.png" 2>/dev/null || xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$work/selector.png" 2>/dev/null
    xdotool key Escape
  else
    document_on_server() { curl -s -H "Authorization: Bearer $token" "$api/api/ab" | grep -q 'demo-tag'; }
    check "$name: the added tag is in the server's document" wait_for 10 document_on_server
    grab_png "$window" "$work/$name-tag-added.png"
  fi
  kill "$program_pid" "$server_pid" 2>/dev/null
  wait "$program_pid" "$server_pid" 2>/dev/null
}

run_demo paged
run_demo legacy --legacy

echo "screenshots: $shots/ab-demo.png, $work/*.png"
if [ "$failures" -eq 0 ]; then echo "all checks passed"; else echo "$failures check(s) failed"; exit 1; fi
