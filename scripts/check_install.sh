#!/usr/bin/env bash
# The install window in the real program, as a new user meets it (fresh
# configuration folder, xdotool on a virtual display with a window manager),
# in the light and in the dark theme: `tavelin --install` opens an 800 x 600
# window in the middle of the screen; Tab keeps the focus in it; "Change
# Path" to a folder that already holds the program's files asks first, and
# Escape (light) or "Cancel" (dark) gives the page back; a folder the core
# refuses shows the core's reason; then a good folder is installed: the
# configuration folder holds the record, a later start counts as installed
# at that folder, and the page ends with its outcome: "Close" (where
# "Cancel" was) ends the window. Its title names the program once. Run by
# hand after a build:
#
#   ./scripts/check_install.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, xclip, x11-utils, python3 and netpbm.
set -uo pipefail

extra_tools=(xclip)
source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
demo_device '{}'

# Folders the user picks: one holding an earlier copy's files, one the
# core refuses, two new ones.
mkdir -p "$work/used/Tavelin" "$work/fresh-light" "$work/fresh-dark" "$work/refused"
echo old >"$work/used/Tavelin/tavelin"

dump() { screen_dump "$work/now.xwd" "$install_window"; }
# A digest of a box of the last dump.
box_digest() { box_digest_of "$work/now.xwd" "$@"; } # box_digest X Y W H: of the last dump
keys() { # keys KEY...: typed into the install window
  xdotool windowactivate --sync "$install_window" 2>/dev/null
  xdotool key "$@"
}
# A dialog is up or gone when two boxes differ from, or are again, the
# page's own ($plain, read before the click that opens it): the middle of
# the window, where the dialog shows (in the dark theme its surface is the
# page's colour), and a corner of the page it leaves, which its mask dims
# (in the light theme the mask hardly does). A busy program can draw the
# pressed button well before the dialog.
dialog_boxes() { dump; box_digest 300 245 200 30; box_digest 10 460 150 100; }
page_is_plain() { [ "$(dialog_boxes)" = "$plain" ]; }
dialog_up() { ! page_is_plain; }
click() { click_in "$install_window" "$1" "$2" 0.6; } # click X Y (install window coordinates)
# The system's folder dialog: the folder typed into its name field.
pick_folder() { # pick_folder PATH
  local dialog
  folder_dialog() { dialog=$(xdotool search --all --onlyvisible --pid "$install_pid" --name '^Change Path' 2>/dev/null | head -n 1); [ -n "$dialog" ]; }
  wait_until folder_dialog || { echo "      no folder dialog" >&2; return 1; }
  # Under load the dialog can still be settling (listing its folder, placing
  # the focus) once it shows: a path typed then was lost or rewritten, and
  # Return chose the folder shown.
  type_into_field "$dialog" "$1" || return 1
  wait_settled "$dialog"
  xdotool key Return
  wait_gone '^Change Path'
  wait_settled "$install_window"
}
record="$QUILLON_CONFIG_DIR/install.json"

# Where things are in the 800 x 600 window.
change_path=(${CHANGE_PATH_X:-692} ${CHANGE_PATH_Y:-118})
accept=(${ACCEPT_X:-460} ${ACCEPT_Y:-379})
# A folder with files adds the warning line, and the buttons move down.
accept_below_warning=(${ACCEPT_X:-460} ${ACCEPT_WARNED_Y:-392})

for theme in light dark; do
  "$probe" "$core" --set-store local theme "$theme" >/dev/null
  "$program" --install >"$work/install-$theme.log" 2>&1 &
  install_pid=$!
  pids+=("$install_pid")
  install_window=
  install_shown() { install_window=$(xdotool search --onlyvisible --pid "$install_pid" 2>/dev/null | head -n 1); [ -n "$install_window" ]; }
  wait_until install_shown || { echo "FAIL  $theme: the install window did not show"; exit 1; }
  wait_control_socket
  eval "$(steady xdotool getwindowgeometry --shell "$install_window")"
  wait_settled "$install_window"
  check "$theme: an 800 x 600 window (${WIDTH} x ${HEIGHT})" [ "$WIDTH" -eq 800 ] '&&' [ "$HEIGHT" -eq 600 ]
  dx=$((X + WIDTH / 2 - 800)); dy=$((Y + HEIGHT / 2 - 500))
  check "$theme: in the middle of the 1600 x 1000 screen (at $X,$Y)" [ "${dx#-}" -le 10 ] '&&' [ "${dy#-}" -le 30 ]
  screen_png "$shots/install-$theme.png" "$install_window"
  title=$(xdotool getwindowname "$install_window")
  check "$theme: the title names the program once ($title)" [ "$title" = "Tavelin - Install" ]

  xdotool windowactivate --sync "$install_window" 2>/dev/null
  # The keys have reached the program before the active window is read (the
  # pointer query answers after the server has sent them), and were handled
  # if the window has drawn them.
  xdotool key Tab Tab Tab Tab Tab getmouselocation >/dev/null
  wait_settled "$install_window"
  check "$theme: Tab keeps the focus in the window" [ "$(xdotool getactivewindow)" = "$install_window" ]

  # A folder that already holds the program: the warning, then back.
  click "${change_path[@]}"
  pick_folder "$work/used"
  plain=$(dialog_boxes)
  click_page "$install_window" "${accept_below_warning[@]}"
  check "$theme: a folder with files asks first" wait_until dialog_up
  wait_settled "$install_window"
  screen_png "$shots/install-warning-$theme.png" "$install_window"
  if [ "$theme" = light ]; then
    keys Escape
  else
    click ${DIALOG_CANCEL_X:-428} ${DIALOG_CANCEL_Y:-370} # the dialog's "Cancel"
  fi
  check "$theme: nothing was installed after the warning was refused" wait_until page_is_plain '&&' [ ! -e "$record" ]

  # A folder the core refuses: its reason, and the page back.
  control '{"op":"device","install_error":"The folder is on a disk this user cannot write to."}' 'a' >/dev/null
  click "${change_path[@]}"
  pick_folder "$work/refused"
  plain=$(dialog_boxes)
  click_page "$install_window" "${accept[@]}"
  check "$theme: a refused folder shows the core's reason" wait_until dialog_up
  wait_settled "$install_window"
  screen_png "$shots/install-error-$theme.png" "$install_window"
  keys Return # "OK"
  wait_until page_is_plain
  control '{"op":"device","reset":true}' 'a' >/dev/null
  check "$theme: nothing was recorded for the refused folder" [ ! -e "$record" ]

  # A good folder is installed.
  click "${change_path[@]}"
  pick_folder "$work/fresh-$theme"
  click "${accept[@]}"
  wait_until [ -e "$record" ]
  recorded=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["path"])' "$record" 2>/dev/null)
  check "$theme: the configuration folder holds the record ($recorded)" [ "$recorded" = "$work/fresh-$theme/Tavelin" ]
  check "$theme: the record is the user's alone" [ "$(stat -c %a "$record" 2>/dev/null)" = 600 ]
  wait_settled "$install_window"
  screen_png "$shots/install-done-$theme.png" "$install_window"
  installed_at() { # installed_at PATH: what a later start reads
    installed=$("$probe" "$core" --installed)
    python3 -c 'import json,sys; a=json.loads(sys.argv[1]); sys.exit(0 if a["installed"] and a["path"]==sys.argv[2] else 1)' \
      "$installed" "$1"
  }
  installed=
  check "$theme: a later start counts as installed there" wait_until installed_at "$work/fresh-$theme/Tavelin"
  echo "      a later start reads: $installed"
  # The outcome, and "Close" where "Cancel" was.
  click ${CLOSE_X:-300} ${CLOSE_Y:-378}
  check "$theme: the page ends with its outcome: \"Close\" ends the window" wait_exit "$install_pid"
  end_own "$install_pid"
  wait "$install_pid" 2>/dev/null
  rm -f "$record"
done

echo "$failures failed"
[ "$failures" -eq 0 ]
