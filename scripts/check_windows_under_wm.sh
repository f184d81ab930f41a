#!/usr/bin/env bash
# Checks the program's windows as a user meets them, on a virtual display
# with a window manager: resizing a frameless session window from its edges
# and corners, a session window that outlives the main window, a session
# window that reopens where it was, eight session windows opened one after
# another (each in a window of its own) that all keep their title bars on
# the screen, and, in both themes, the main window that a session window's
# "New Connection" (+) brings up when it had not been shown yet. Run by
# hand after a build:
#
#   ./scripts/check_windows_under_wm.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, build/bin/screen_grab and netpbm (apt-get install xvfb openbox
# xdotool netpbm). Screenshots of the main window before and after a
# resize go to the folder given (default: scripts/lib/screenshots.sh).
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
need_core_probe
shots=$(shots_folder "$work" "${1:-}")
# No test control: the program is started several times at once here.
unset QUILLON_SIM_CONTROL_SOCKET

near() { [ $(( $1 > $2 ? $1 - $2 : $2 - $1 )) -le "${3:-4}" ]; }

geometry() { # X Y WIDTH HEIGHT of a window
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
drag() { # drag FROM_X FROM_Y DX DY, in small steps as a hand would
  local x=$1 y=$2 dx=$3 dy=$4
  xdotool mousemove "$x" "$y"; sleep 0.2
  xdotool mousedown 1; sleep 0.2
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove "$((x + dx * step / 10))" "$((y + dy * step / 10))"; sleep 0.05
  done
  sleep 0.2
  xdotool mouseup 1; sleep 0.5
}
click() { xdotool mousemove "$1" "$2"; sleep 0.2; xdotool click 1; sleep 0.5; }
# The program logs each frame it saves: "Saving frame: ID: WIDTH/HEIGHT, offset:X/Y, ...".
close_button() { # the bar's Close button of a window: 27 wide, at the right of the 28 high bar
  read -r x y w _ < <(geometry "$1")
  echo "$((x + w - 14)) $((y + 14))"
}

# 1. The main window, then a session handed over to it.
"$program" >"$work/run1.log" 2>&1 &
app=$!
pids+=($app)
main=$(wait_window '^Tavelin$') || { echo "FAIL  the main window did not show"; exit 1; }
"$program" --connect 111111111 >>"$work/later.log" 2>&1
session=$(wait_window '111111111 - Remote Desktop')
check "a second start with --connect opens a session window" [ -n "$session" ]
[ -n "$session" ] || exit 1

# 2. Resizing from every edge and corner.
resize_case() { # NAME PRESS_X_FRACTION PRESS_Y_FRACTION DX DY EXPECT_DX EXPECT_DY EXPECT_DW EXPECT_DH [WINDOW]
  local name=$1 fx=$2 fy=$3 dx=$4 dy=$5 ex=$6 ey=$7 ew=$8 eh=$9 target=${10:-$session}
  read -r x y w h < <(geometry "$target")
  # A point on the 5-pixel strip: the fraction of the size, kept 2 pixels inside.
  local px=$((x + (w - 1) * fx / 2)) py=$((y + (h - 1) * fy / 2))
  [ "$fx" -eq 0 ] && px=$((x + 2)); [ "$fx" -eq 2 ] && px=$((x + w - 3))
  [ "$fy" -eq 0 ] && py=$((y + 2)); [ "$fy" -eq 2 ] && py=$((y + h - 3))
  drag "$px" "$py" "$dx" "$dy"
  # The window manager's last configure may come a while after the release.
  local x2 y2 w2 h2 ok=1
  wait_until -t 10 resized && ok=0
  check "resize from the $name ($x,$y ${w}x$h -> $x2,$y2 ${w2}x$h2)" [ "$ok" -eq 0 ]
}
resized() { # the target's geometry has moved by ex ey and grown by ew eh (resize_case's)
  read -r x2 y2 w2 h2 < <(geometry "$target")
  near $((x2 - x)) "$ex" 6 && near $((y2 - y)) "$ey" 6 && near $((w2 - w)) "$ew" 6 && near $((h2 - h)) "$eh" 6
}
# The main window, light, shows its frame on the dark screen.
xdotool windowactivate --sync "$main" 2>/dev/null; xdotool windowsize --sync "$main" 800 500; xdotool windowmove --sync "$main" 100 80
wait_settled "$main"
screenshot "$shots/wm-main-before-resize.png"
resize_case "main window's bottom-right corner" 2 2 160 120 0 0 160 120 "$main"
screenshot "$shots/wm-main-after-resize.png"
xdotool windowactivate --sync "$session" 2>/dev/null
xdotool windowsize --sync "$session" 900 600; xdotool windowmove --sync "$session" 300 200
#           name                fx fy  dx   dy  moves   size
resize_case "right edge"         2  1  60    0   0   0   60   0
resize_case "bottom edge"        1  2   0   50   0   0    0  50
resize_case "bottom-right corner" 2 2  40   30   0   0   40  30
resize_case "left edge"          0  1 -50    0 -50   0   50   0
resize_case "top edge"           1  0   0  -40   0 -40    0  40
resize_case "top-left corner"    0  0  30   30  30  30  -30 -30
resize_case "top-right corner"   2  0  30  -20   0 -20   30  20
resize_case "bottom-left corner" 0  2 -20   20 -20   0   20  20

# 3. Tabs on: the session window, closed and reused for the next session,
# outlives the main window.
read -r cx cy < <(close_button "$session"); click "$cx" "$cy"
check "the session window's Close hides it" wait_gone 'Remote Desktop'
"$program" --connect 222222222 >>"$work/later.log" 2>&1
# The same window, still titled for the session it was made for.
session=$(wait_window 'Remote Desktop')
check "the hidden window takes the next session" [ -n "$session" ]
read -r cx cy < <(close_button "$main"); click "$cx" "$cy"
check "the main window's Close hides it" wait_gone '^Tavelin$'
# Nothing else may follow the main window's close. The session window's
# frame, saved a second after a move, shows the program has gone on past
# anything the close left for later.
xdotool windowmove --sync "$session" 420 260
read -r sx sy sw sh < <(steady geometry "$session")
wait_until frame_saved "$work/run1.log" 1 "$sx" "$sy" "$sw" "$sh"
check "the session window stays" [ -n "$(window_of 'Remote Desktop')" ]
check "the app runs on" own_child "$app"
check "nothing closed the app" bash -c "! grep -q 'Start closing' '$work/run1.log'"

# 4. Closing the last window ends the app; the session reopens where it was.
read -r cx cy < <(close_button "$session"); click "$cx" "$cy"
check "closing the last window ends the app" wait_exit "$app"
"$program" --connect 222222222 >"$work/run2.log" 2>&1 &
pids+=($!)
session=$(wait_window '222222222 - Remote Desktop')
reopened_there() {
  read -r rx ry rw rh < <(geometry "${session:-0}")
  near "$rx" "$sx" 2 && near "$ry" "$sy" 2 && near "$rw" "$sw" 2 && near "$rh" "$sh" 2
}
reopened=1
wait_until -t 10 reopened_there && reopened=0
check "the session window reopens at its frame ($sx,$sy ${sw}x$sh -> $rx,$ry ${rw}x$rh)" [ "$reopened" -eq 0 ]

# 5. Eight session windows one after another, each in a window of its own:
# each one opens 56 pixels further on from where the last one was saved,
# but never with its title bar (its top 40 pixels, both ends) off the screen.
kill_program() { # kill_program PID: ends a run of the program, waiting for it
  end_own "$1"
  wait_exit "$1" || end_own -KILL "$1"
}
fresh_config() { # fresh_config NAME THEME
  export QUILLON_CONFIG_DIR="$work/config-$1"
  mkdir -p "$QUILLON_CONFIG_DIR"
  "$probe" "$core" --set-store local theme "$2" >/dev/null
}
title_bar_on_screen() { # title_bar_on_screen WINDOW
  read -r x y w _ < <(geometry "$1")
  [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1600 ] && [ $((y + 40)) -le 1000 ]
}
for pid in "${pids[@]:2}"; do kill_program "$pid"; done
fresh_config cascade light
"$probe" "$core" --set-store local enable-open-new-connections-in-tabs N >/dev/null
"$program" --connect 300000001 >"$work/run3.log" 2>&1 &
app=$!
pids+=($app)
for n in 1 2 3 4 5 6 7 8; do
  [ "$n" -gt 1 ] && "$program" --connect "30000000$n" >>"$work/later.log" 2>&1
  win=$(wait_window "30000000$n - Remote Desktop")
  if [ -z "$win" ]; then check "session window $n shows" false; continue; fi
  # The window's frame is saved a second after it settled; the next one
  # opens from there.
  wait_until frame_saved "$work/run3.log" "$n" $(steady geometry "$win")
  check "session window $n keeps its title bar on the screen ($(geometry "$win"))" title_bar_on_screen "$win"
done
screenshot "$shots/wm-eight-sessions.png"
kill_program "$app"

# 6. "New Connection" (+) in a session window's bar brings up the main
# window, which was hidden since the start: built and painted in the theme,
# at its home tab.
# The + is the fourth button from the right of the 28 high bar.
# The page shows the theme's canvas.
canvas() { "$bin/theme_colours" | awk -v theme="$1" '$1 == theme && $2 == "canvas" { print $3 }'; }
main_shows() { # main_shows DUMP WINDOW THEME: the rail and the page of the main window
  read -r x y w h < <(geometry "$2")
  python3 - "$1" "$x" "$y" "$w" "$h" "$(canvas "$3")" <<'PY'
import sys
from xwd_pixels import load
path, x, y, w, h, want = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
pixel = load(path)
rail = pixel(x + 80, y + h - 40)
# Above the home tab's cards, right of its title.
page = pixel(x + w - 60, y + 40)
want_page = tuple(int(want[i:i + 2], 16) for i in (0, 2, 4))
print(f"      rail {rail}, page {page}", file=sys.stderr)
near = lambda a, b: all(abs(p - q) <= 3 for p, q in zip(a, b))
sys.exit(0 if near(rail, (36, 48, 75)) and near(page, want_page) else 1)
PY
}
for theme in light dark; do
  fresh_config "new-connection-$theme" "$theme"
  "$program" --connect 100000001 >"$work/run-new-connection-$theme.log" 2>&1 &
  app=$!
  pids+=($app)
  win=$(wait_window '100000001 - Remote Desktop')
  read -r x y w _ < <(steady geometry "${win:-0}")
  click $((x + w - 95)) $((y + 14))
  main=$(wait_window '^Tavelin$')
  check "$theme: + brings up the main window" [ -n "$main" ]
  painted() { screen_dump "$work/new-connection-$theme.xwd"; main_shows "$work/new-connection-$theme.xwd" "${main:-0}" "$theme" 2>"$work/painted.why"; }
  check "$theme: the main window is painted over the session window" wait_until painted
  cat "$work/painted.why" >&2
  xwdtopnm "$work/new-connection-$theme.xwd" 2>/dev/null | pnmtopng >"$shots/wm-new-connection-$theme.png" 2>/dev/null
  kill_program "$app"
done

echo "screenshots: $shots"
[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures checks failed"
exit "$failures"
