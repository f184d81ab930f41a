#!/usr/bin/env bash
# The in-app update in the real program, as a user meets it (fresh
# configuration folder, xdotool on a virtual display with a window manager),
# in the light and in the dark theme, against a local release server whose
# key the build configuration trusts (an incoming-only build, whose home tab
# shows the new-version card): the card,
# "Update", the download's progress (the bar, and the bytes and percent in
# words under it), the prompt's count-down that starts the
# update by itself, and the final box, an information (not an error) saying
# where the verified download is kept (it is not executable, and no part
# file is left). Then a transfer cut
# half-way shows the failure dialog with its reason, which Tab and Enter
# close. Run by hand after a build:
#
#   ./scripts/check_update.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
server="$bin/release_server"
[ -x "$server" ] || { echo "build first: $server is missing"; exit 2; }

start_server() { # start_server ARGS...: sets $public_key and $manifest
  local out="$work/server.out"
  rm -f "$out"
  mkfifo "$out"
  "$server" "$@" >"$out" &
  pids+=($!)
  exec 3<"$out"
  read -r _ public_key <&3
  read -r _ manifest <&3
}

click() { click_in "$main_window" "$1" "$2" 0.5; } # click X Y (main window coordinates)
dump() { screen_dump "$work/now.xwd" "$main_window"; }
box_digest() { box_digest_of "$work/now.xwd" "$@"; } # box_digest X Y W H: of the last dump
# has_colour X Y W H RRGGBB: the box of the last dump holds that colour (an icon's).
has_colour() {
  python3 - "$work/now.xwd" "$@" <<'PY'
import sys, xwd_pixels
p = xwd_pixels.load(sys.argv[1])
x, y, w, h = map(int, sys.argv[2:6])
want = bytes.fromhex(sys.argv[6])
near = lambda c: all(abs(a - b) <= 24 for a, b in zip(c, want))
sys.exit(0 if sum(near(p(i, j)) for j in range(y, y + h) for i in range(x, x + w)) >= 6 else 1)
PY
}
lacks_colour() { ! has_colour "$@"; }
downloads="$QUILLON_CONFIG_DIR/downloads"
journal_has() { # journal_has KEY: a main_set_common of KEY was journaled
  control '{"op":"journal"}' "any(e['op'] == 'main_set_common' and e['args'][0] == '$1' for e in a['entries'])"
}

# Where things are in the incoming-only window (its size is its own).
update_button=(${UPDATE_X:-140} ${UPDATE_Y:-428})
dialog_box=(0 60 290 420)
# The final box's icon and title.
box_head=(30 110 230 90)

# The update check shows the card when it ends, however long that takes;
# the window grows by the card's height then.
wait_card() {
  local height
  for _ in $(seq 300); do
    height=$(xdotool getwindowgeometry --shell "$main_window" | sed -n 's/^HEIGHT=//p')
    [ "${height:-0}" -gt 450 ] && { wait_settled "$main_window"; return 0; }
    sleep 0.1
  done
  return 1
}

start_server --size 3145728 --piece 65536 --pause 40
echo "{\"incoming_only\": true, \"update_public_key\": \"$public_key\"}" >"$work/build.json"
export QUILLON_BUILD_CONFIG="$work/build.json"
demo_device "{\"installed\": true, \"new_version\": \"2.0.0\", \"update_url\": \"$manifest\"}"

for theme in light dark; do
  rm -rf "$downloads"
  start_main_themed "$theme"
  control '{"op":"journal","enable":true}' 'a' >/dev/null
  check "$theme: the update check shows the new-version card" wait_card
  screen_png "$shots/update-card-$theme.png" "$main_window"
  [ -n "${CARD_ONLY:-}" ] && exit 0
  click "${update_button[@]}"
  part_file() { ls "$downloads" 2>/dev/null | grep -q '\.part$'; }
  check "$theme: the download runs into a private part file" wait_until part_file
  screen_png "$shots/update-progress-$theme.png" "$main_window"
  wait_until [ -e "$downloads/tavelin-2.0.0.bin" ]
  check "$theme: the release is kept under its own name" [ -f "$downloads/tavelin-2.0.0.bin" ]
  # The prompt counts 5 s down before it starts the update.
  check "$theme: the prompt has not started the update yet" [ "$(journal_has update-me)" = False ]
  sleep 1.5
  screen_png "$shots/update-prompt-$theme.png" "$main_window"
  update_started() { [ "$(journal_has update-me)" = True ]; }
  check "$theme: the prompt starts the update by itself" wait_until update_started
  wait_settled "$main_window"
  screen_png "$shots/update-done-$theme.png" "$main_window"
  check "$theme: the download is not executable" [ ! -x "$downloads/tavelin-2.0.0.bin" ]
  check "$theme: no part file is left" bash -c "! ls '$downloads' | grep -q '\.part$'"
  dump
  check "$theme: the final box is information (the blue icon), not an error (red)" \
    has_colour "${box_head[@]}" 2c8cff '&&' lacks_colour "${box_head[@]}" e04f5f
  shown=$(box_digest "${dialog_box[@]}")
  changes "$main_window" xdotool key Tab Return
  dump
  check "$theme: Tab and Enter close the final box" [ "$(box_digest "${dialog_box[@]}")" != "$shown" ]
  stop_main
done

# A transfer cut half-way: the failure dialog with its reason.
start_server --size 4194304 --body cut
echo "{\"incoming_only\": true, \"update_public_key\": \"$public_key\"}" >"$work/build.json"
demo_device "{\"installed\": true, \"new_version\": \"2.0.0\", \"update_url\": \"$manifest\"}"
rm -rf "$downloads"
start_main_themed dark
check "dark: the card again" wait_card
click "${update_button[@]}"
wait_until grep -q "Download new version error" "$work/main-dark.log"
wait_settled "$main_window"
screen_png "$shots/update-failed-dark.png" "$main_window"
check "dark: a cut transfer leaves no file" [ -z "$(ls -A "$downloads" 2>/dev/null)" ]
stop_main

echo "screenshots in $shots"
[ "$failures" -eq 0 ]
