# Sourced after xvfb_session.sh by the scripts that find the session
# toolbar in screen grabs by its colours. `read_bar` grabs the screen and
# sets blue (the accent buttons' centres, left to right: the pinned pin
# first), reds (every red button's centre: a ringing voice call, the close
# button), red (the last of them, the close button) and bar_y (the buttons'
# middle),
# looking in the window's top band at $wx $wy $ww.

cat >"$work/bar.py" <<'PY'
import sys
from xwd_pixels import load

def near(c, ref, tol=40):
    return all(abs(a - b) <= tol for a, b in zip(c, ref))

# The toolbar's row in the window's top band: runs of the accent colour
# (the menu buttons) and of red (the close button, a ringing call), as
# "kind:x" words, then the row's y. Only rows where every run is a whole
# button count: in the middle rows the icons split the runs.
pixel = load(sys.argv[1])
x0, y0, w = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
best, rows = [], []
for y in range(y0 + 25, y0 + 90):
    runs, kind, begin = [], None, 0
    for x in range(x0, x0 + w):
        c = pixel(x, y)
        k = 'b' if near(c, (0x46, 0x3B, 0xD6)) else 'r' if near(c, (0xF4, 0x43, 0x36), 50) else None
        if k != kind:
            if kind and x - begin >= 12:
                runs.append((kind, (begin + x) // 2, x - begin))
            kind, begin = k, x
    if any(width < 24 for _, _, width in runs):
        continue
    if len(runs) > len(best):
        best, rows = runs, [y]
    elif runs and len(runs) == len(best):
        rows.append(y)
# The buttons are 32 high and the first whole row is near their top edge.
print(' '.join('%s:%d' % r[:2] for r in best), rows[0] + 14 if rows else 0)
PY

read_bar() {
  screen_dump "$work/bar.xwd"
  local line
  line=$(python3 "$work/bar.py" "$work/bar.xwd" "$wx" "$wy" "$ww")
  bar_y=${line##* }
  blue=(); reds=(); red=
  for word in ${line% *}; do
    case $word in
      b:*) blue+=("${word#b:}") ;;
      r:*) red=${word#r:}; reds+=("$red") ;;
    esac
  done
}
