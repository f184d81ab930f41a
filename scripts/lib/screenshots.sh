# Sourced by the check scripts: where their screen grabs go. The pictures
# the README shows are tracked in docs/screenshots; a check run leaves them
# alone unless asked to refresh them.
#
#   shots=$(shots_folder WORK [FOLDER])
#
# gives FOLDER when the script was given one, docs/screenshots when
# TAVELIN_REFRESH_SCREENSHOTS=1, else WORK/shots (a temporary folder).
shots_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The build whose programs the checks run: build/ unless TAVELIN_BUILD names
# another (CI runs them on the sanitizer build, build-asan/).
case ${TAVELIN_BUILD:=build} in
  /*) bin=$TAVELIN_BUILD/bin ;;
  *) bin=$shots_root/$TAVELIN_BUILD/bin ;;
esac
shots_folder() { # shots_folder WORK [FOLDER]
  local folder
  if [ -n "${2:-}" ]; then
    folder=$2
  elif [ "${TAVELIN_REFRESH_SCREENSHOTS:-}" = 1 ]; then
    folder="$shots_root/docs/screenshots"
  else
    folder="$1/shots"
  fi
  mkdir -p "$folder" && echo "$folder"
}

# What the display shows, as an X window dump (the format scripts/lib/
# xwd_pixels.py and netpbm's xwdtopnm read), of the whole screen or of the
# part a window covers:
#
#   screen_dump FILE [WINDOW]
#   screen_png FILE [WINDOW]     the same as a PNG (netpbm)
#
# NB: not xwd. xwd rebuilds a screen of several visuals window by window,
# and a window lying wholly inside another window of the same program (a
# pop-up, a tooltip, a main window over a session window) comes out black.
screen_grab="$bin/screen_grab"
[ -x "$screen_grab" ] || { echo "build first: $screen_grab is missing"; exit 2; }
screen_dump() { # screen_dump FILE [WINDOW]
  if [ -n "${2:-}" ]; then "$screen_grab" -id "$2" >"$1"; else "$screen_grab" >"$1"; fi
}
screen_png() { # screen_png FILE [WINDOW]
  local dump
  dump=$(mktemp)
  screen_dump "$dump" "${2:-}" && xwdtopnm "$dump" 2>/dev/null | pnmtopng >"$1" 2>/dev/null
  rm -f "$dump"
}

# surface_reads DUMP X Y W H THEME: the box of the screen dump is a surface of
# the theme (dark or light) with text on it that stands out.
surface_reads() {
  PYTHONPATH="$shots_root/scripts/lib${PYTHONPATH:+:$PYTHONPATH}" python3 - "$@" <<'PY'
import sys
from collections import Counter
from xwd_pixels import load
path, x, y, w, h, theme = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
pixel = load(path)
lum = lambda c: 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
colours = Counter(pixel(i, j) for i in range(x, x + w) for j in range(y, y + h))
back = colours.most_common(1)[0][0]
contrast = max(abs(lum(c) - lum(back)) for c in colours)
print(f"      background {back}, text contrast {contrast:.0f}", file=sys.stderr)
sys.exit(0 if (lum(back) < 90 if theme == 'dark' else lum(back) > 170) and contrast > 100 else 1)
PY
}
