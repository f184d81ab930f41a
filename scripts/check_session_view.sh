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

window_manager=none
extra_tools=(pamdepth pamcut pamtable)
source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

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
  local share
  check "$name: the desktop is shown" wait_until desktop_shown "$work/$name.xwd"
  echo "      $name: $share % of the middle shows the desktop"
  end_own "$app"; wait "$app" 2>/dev/null
  xwdtopnm "$work/$name.xwd" 2>/dev/null | pnmtopng >"$shots/session-$name.png"
}
desktop_shown() { # desktop_shown DUMP: a grab into DUMP shows the desktop across the middle
  screen_dump "$1"
  share=$(blue_share "$1")
  [ "$share" -ge 60 ]
}

run texture-mode ""
check "texture-mode: frames reach a texture" grep -q "EventToUI_Texture display:0, gpuTexture:false" "$work/texture-mode.log"
run image-mode N
check "image-mode: no texture item" bash -c "! grep -q EventToUI_Texture '$work/image-mode.log'"

echo "$failures failure(s)"
exit $((failures > 0))
