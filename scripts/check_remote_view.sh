#!/usr/bin/env bash
# The peer's live desktop in a session tab, as a new user sees it, on a
# virtual display with a window manager and a fresh configuration folder:
# `tavelin --connect 100000001` must show the desktop within 5 s; two screen
# grabs 1 s apart must differ inside the view only (the peer's frame counter
# runs, nothing else on screen moves); a click into the view must leave the
# peer's click marker (a red dot) at that place in the next grab. Then, in
# `tavelin --connect 100000006` with "switch_display_all" bound to Ctrl+Alt+A
# before the start, the shortcut must bring all three displays of the peer
# into the view side by side. Run by hand after a build:
#
#   ./scripts/check_remote_view.sh [screenshot folder]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3, build/bin/screen_grab and netpbm; writes
# remote-view.png and remote-all-displays.png into the screenshot folder
# (scripts/lib/screenshots.sh).
set -uo pipefail

extra_tools=(xwdtopnm pnmtopng)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

# Screen grabs are read straight from the grabbed dump: converting them takes
# longer than the 5 s being measured on a loaded machine.
grab() { # grab NAME
  screen_dump "$work/$1.xwd"
}
cat >"$work/shot.py" <<'PY'
import struct

class Shot:
    """An X window dump of 24/32-bit pixels: pixel(x, y) gives (r, g, b)."""
    def __init__(self, path):
        data = open(path, 'rb').read()
        f = struct.unpack('>25I', data[:100])
        header_size, byte_order, bpp, bpl, ncolors = f[0], f[7], f[11], f[12], f[19]
        self.width, self.height = f[4], f[5]
        self.masks = f[14:17]
        self.bpp, self.bpl, self.order = bpp // 8, bpl, '<' if byte_order == 0 else '>'
        self.start = header_size + 12 * ncolors
        self.data = data
    def raw(self, x, y):
        p = self.start + y * self.bpl + x * self.bpp
        return struct.unpack(self.order + 'I', self.data[p:p + 4])[0] if self.bpp == 4 else int.from_bytes(self.data[p:p + 3], 'little' if self.order == '<' else 'big')
    def pixel(self, x, y):
        v = self.raw(x, y)
        out = []
        for m in self.masks:
            shift = (m & -m).bit_length() - 1
            out.append((v & m) >> shift)
        return tuple(out)
    def row(self, y):
        p = self.start + y * self.bpl
        return self.data[p:p + self.width * self.bpp]
PY

# Prints the share (in %) of the rectangle's pixels with the demo desktop's
# blue background (0x1f3a5f, give or take the grid and the filtering).
blue_share() { # blue_share XWD X Y W H
  python3 - "$@" <<PY
import sys; sys.path.insert(0, '$work')
from shot import Shot
s = Shot(sys.argv[1]); x0, y0, w, h = map(int, sys.argv[2:])
n = b = 0
for y in range(y0, y0 + h, 2):
    for x in range(x0, x0 + w, 2):
        r, g, bl = s.pixel(x, y)
        n += 1
        b += 20 <= r <= 45 and 45 <= g <= 70 and 80 <= bl <= 110
print(int(100 * b / n) if n else 0)
PY
}

# The shortcut of the second part, stored before the first start (shortcuts on).
python3 - "$QUILLON_CONFIG_DIR/local.json" <<'PY'
import json, sys
bindings = [{"action": "switch_display_all", "mods": ["primary", "alt"], "key": "a"}]
option = json.dumps({"enabled": True, "bindings": bindings}, separators=(",", ":"))
json.dump({"": {"keyboard-shortcuts": option}}, open(sys.argv[1], "w"))
PY

now_ms() { echo $(($(date +%s%N) / 1000000)); }
start=$(now_ms)
start_session 100000001
echo "      window shown and session connected after $(($(now_ms) - start)) ms"
eval "$(steady xdotool getwindowgeometry --shell "$session_window")"
tab_bar=28
view_x=$X view_y=$((Y + tab_bar)) view_w=$WIDTH view_h=$((HEIGHT - tab_bar))
echo "      view at $view_x,$view_y, $view_w x $view_h"

# The middle of the view shows the desktop.
shown=
for _ in $(seq 100); do
  taken=$(now_ms)
  grab shown
  share=$(blue_share "$work/shown.xwd" $((view_x + view_w / 4)) $((view_y + view_h / 3)) $((view_w / 2)) $((view_h / 3)))
  [ "$share" -ge 50 ] && { shown=$taken; break; }
  sleep 0.1
done
elapsed=$((${shown:-999999999} - start))
echo "      the desktop showed after $elapsed ms ($share % of the middle)"
# 5 s for a user's program; the sanitizer build's slower start gets the checks' patience.
limit=$((5 * ${TAVELIN_CHECK_PATIENCE:-1}))
check "the peer's desktop shows within $limit s" [ "$elapsed" -le $((limit * 1000)) ]

# Two grabs 1 s apart: changes inside the view only. The pointer stays out of
# the window so that nothing else has a reason to move.
xdotool mousemove 5 5
view_only_changes() {
  grab first
  sleep 1
  grab second
  python3 - "$work/first.xwd" "$work/second.xwd" $view_x $view_y $view_w $view_h >"$work/diff.txt" <<PY
import sys; sys.path.insert(0, '$work')
from shot import Shot
a, b = Shot(sys.argv[1]), Shot(sys.argv[2])
x0, y0, w, h = map(int, sys.argv[3:])
inside = outside = 0
for y in range(a.height):
    if a.row(y) == b.row(y):
        continue
    for x in range(a.width):
        if a.raw(x, y) != b.raw(x, y):
            if x0 <= x < x0 + w and y0 <= y < y0 + h: inside += 1
            else: outside += 1
print(inside, outside)
PY
  read -r inside outside <"$work/diff.txt"
  [ "${inside:-0}" -gt 0 ] && [ "${outside:-1}" -eq 0 ]
}
# What the pointer left (a hover fading out) may still change in the first pair.
wait_until view_only_changes
echo "      pixels changed in 1 s: $inside inside the view, $outside outside"
check "the frame counter runs: the view changes" [ "${inside:-0}" -gt 0 ]
check "nothing outside the view changes" [ "${outside:-1}" -eq 0 ]

# A click into the view leaves the peer's red marker there.
px=$((view_x + view_w / 3)) py=$((view_y + view_h / 2))
xdotool mousemove "$px" "$py"
sleep 0.3
xdotool click 1
check "the peer saw the click" wait_for "$desktop" "'left' in a['clicks']" "True"
xdotool mousemove 5 5
marker_shown() {
  grab clicked
  red=$(python3 - "$work/clicked.xwd" $px $py <<PY
import sys; sys.path.insert(0, '$work')
from shot import Shot
s = Shot(sys.argv[1]); cx, cy = int(sys.argv[2]), int(sys.argv[3])
red = 0
for y in range(cy - 2, cy + 3):
    for x in range(cx - 2, cx + 3):
        r, g, b = s.pixel(x, y)
        red += r > 170 and g < 110 and b < 110
print(red)
PY
)
  [ "$red" -ge 12 ]
}
wait_until marker_shown
echo "      $red of the 25 pixels around the click are the marker's red"
check "the click marker shows where the click was" [ "$red" -ge 12 ]
screenshot "$shots/remote-view.png"

# All displays of the three-display peer by their shortcut.
end_own "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null
start_session 100000006
eval "$(steady xdotool getwindowgeometry --shell "$session_window")"
view_x=$X view_y=$((Y + tab_bar)) view_w=$WIDTH view_h=$((HEIGHT - tab_bar))
# The first picture registers the session's shortcuts.
for _ in $(seq 100); do
  grab single
  share=$(blue_share "$work/single.xwd" $((view_x + view_w / 4)) $((view_y + view_h / 3)) $((view_w / 2)) $((view_h / 3)))
  [ "$share" -ge 50 ] && break
  sleep 0.1
done
xdotool windowactivate --sync "$session_window" 2>/dev/null
# The view takes the keys once the pointer has come over it (it asks for the
# key focus then): a move inside it, which reaches the peer, comes after that.
pointer_before=$(control "$desktop" "a['pointer']")
xdotool mousemove $((view_x + view_w / 3)) $((view_y + view_h / 2))
xdotool mousemove_relative 1 1
wait_until not answers "$desktop" "a['pointer']" "$pointer_before"
xdotool key ctrl+alt+a
check "the peer streams all three displays after Ctrl+Alt+A" \
  wait_for '{"op":"sessions"}' "[x['displays'] for x in a['sessions'] if x['peer'] == '100000006']" "[[0, 1, 2]]"
xdotool mousemove 5 5
# Three backgrounds side by side across the middle of the view: display 1's
# blue, display 2's and display 3's own colours.
three_sides() {
  grab all
  sides=$(python3 - "$work/all.xwd" $view_x $view_y $view_w $view_h <<PY
import sys; sys.path.insert(0, '$work')
from collections import Counter
from shot import Shot
s = Shot(sys.argv[1]); x0, y0, w, h = map(int, sys.argv[2:])
out = []
for fx in (1, 3, 5):
    cx, cy = x0 + w * fx // 6, y0 + h // 2
    c = Counter(s.pixel(x, y) for y in range(cy - 6, cy + 7, 3) for x in range(cx - 6, cx + 7, 3)).most_common(1)[0][0]
    out.append('%02x%02x%02x' % c)
print(' '.join(out))
PY
)
  read -r left middle right <<<"$sides"
  left_blue=$(blue_share "$work/all.xwd" $((view_x + view_w / 6 - 6)) $((view_y + view_h / 2 - 6)) 12 12)
  [ "$left" != "$middle" ] && [ "$middle" != "$right" ] && [ "$left" != "$right" ] && [ "$left_blue" -ge 50 ]
}
# Both checks read the grab the wait ended on.
sides=
wait_until -q three_sides
echo "      backgrounds across the view: $sides"
check "display 1 shows on the left third" [ "$left_blue" -ge 50 ]
distinct=$(printf '%s\n' "$left" "$middle" "$right" | sort -u | wc -l)
check "three different displays side by side" [ "$distinct" -eq 3 ]
screenshot "$shots/remote-all-displays.png"

echo "$failures failed"
exit $((failures > 0))
