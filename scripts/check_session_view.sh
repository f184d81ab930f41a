#!/usr/bin/env bash
# Checks that a session shows the peer's desktop, through the real program
# on a virtual display: `tavelin --connect 100000001` with texture rendering
# on (the default) and off ("use-texture-render" "N"). Each run's screen grab
# must show the demo desktop's blue background across the middle of the
# window, and the program's log must show the path taken. Run by hand after
# a build:
#
#   ./scripts/check_session_view.sh [screenshot folder]
#
# Needs Xvfb, build/bin/screen_grab and netpbm (apt-get install xvfb netpbm).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/bin/tavelin"
for tool in Xvfb xwdtopnm pnmtopng pamdepth pamcut pamtable; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install xvfb netpbm)"; exit 2; }
done
[ -x "$program" ] || { echo "build first: $program is missing"; exit 2; }

work=$(mktemp -d)
source "$root/scripts/lib/screenshots.sh"
shots=$(shots_folder "$work" "${1:-}")
echo "work folder: $work"
unset QT_QPA_PLATFORM

display=
for n in $(seq 130 160); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display"; exit 2; }
export DISPLAY=$display
Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

failures=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "PASS  $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
}

# The share of pixels in the middle of the screen with the demo display's
# background colour (0x1f3a5f, give or take the grid and filtering).
blue_share() {
  xwdtopnm "$1" 2>/dev/null | pamdepth 255 | pamcut -left 500 -top 400 -width 600 -height 200 | pamtable | tr '|' ' ' \
    | awk '{ for (i = 1; i + 2 <= NF; i += 3) { n++; if ($i >= 20 && $i <= 45 && $(i+1) >= 45 && $(i+1) <= 70 && $(i+2) >= 80 && $(i+2) <= 110) b++ } }
           END { print (n ? int(100 * b / n) : 0) }'
}

run() { # run NAME OPTION-VALUE
  local name=$1 option=$2 config="$work/$1/config"
  mkdir -p "$config" "$work/$1/runtime"; chmod 700 "$work/$1/runtime"
  [ -n "$option" ] && printf '{"": {"use-texture-render": "%s"}}\n' "$option" >"$config/local.json"
  QUILLON_CONFIG_DIR="$config" XDG_RUNTIME_DIR="$work/$1/runtime" "$program" --connect 100000001 >"$work/$name.log" 2>&1 &
  local app=$!
  sleep 8
  screen_dump "$work/$name.xwd"
  kill "$app" 2>/dev/null; wait "$app" 2>/dev/null
  xwdtopnm "$work/$name.xwd" 2>/dev/null | pnmtopng >"$shots/session-$name.png"
  local share; share=$(blue_share "$work/$name.xwd")
  echo "      $name: $share % of the middle shows the desktop"
  check "$name: the desktop is shown" [ "$share" -ge 60 ]
}

run texture-mode ""
check "texture-mode: frames reach a texture" grep -q "EventToUI_Texture display:0, gpuTexture:false" "$work/texture-mode.log"
run image-mode N
check "image-mode: no texture item" bash -c "! grep -q EventToUI_Texture '$work/image-mode.log'"

echo "$failures failure(s)"
exit $((failures > 0))
