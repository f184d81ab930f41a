# Sourced by the account checks after scripts/lib/xvfb_session.sh: the local
# account service with the demo accounts, the program's account folders in
# the work folder, and the sign-in as a user types it.
#
#   start_demo_account_service [ARGS...]  starts account_service (journal in
#       $work/journal.jsonl, output in $work/service.log, input from
#       $service_input if set) with extra ARGS, waits for its origin and
#       exports what the program needs to reach it
#   open_main NAME                        starts the program (log main-NAME.log),
#                                         1200 x 800 at the screen's corner
#   open_main_default NAME                the same at the window's own default
#                                         size and place
#   field_height X Y                      the height of the text field around
#                                         the screen point, from a fresh grab
#   sign_in NAME PASSWORD                 types both into the account tab's form

start_demo_account_service() {
  "$bin/account_service" --port 0 --data "$root/tests/support/account_demo.json" --ca "$work/ca.pem" \
    --journal "$work/journal.jsonl" "$@" >"$work/service.log" 2>&1 <"${service_input:-/dev/null}" &
  pids+=($!)
  origin=
  wait_until service_origin || { echo "FAIL  the account service did not start"; exit 1; }
  export TAVELIN_ACCOUNT_PORTAL="$origin" TAVELIN_ACCOUNT_CA="$work/ca.pem"
  export XDG_CONFIG_HOME="$work/xdg-config" XDG_DATA_HOME="$work/xdg-data"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
}

click() { xdotool mousemove --sync "$1" "$2" click 1; sleep "${click_pause:-0.4}"; }
# The account tab's name field.
field_x=512
name_y=182

open_main_default() {
  start_main "$work/main-$1.log"
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  sleep 2
}

# Between the field's two border lines (the light outline around a white
# fill), scanning up and down from a point inside it.
field_height() { # field_height X Y
  local dump="$work/field.xwd"
  screen_dump "$dump" && python3 - "$dump" "$1" "$2" <<'PY'
import sys, xwd_pixels
pixel = xwd_pixels.load(sys.argv[1])
x, y = int(sys.argv[2]), int(sys.argv[3])
def border(p):
    return p != (255, 255, 255) and min(p) >= 180
def edge(step):
    at = y
    for _ in range(200):
        at += step
        if border(pixel(x, at)):
            return at
    return None
top, bottom = edge(-1), edge(1)
print(bottom - top + 1 if top is not None and bottom is not None else 0)
PY
}

service_origin() { origin=$(sed -n 's/^origin //p' "$work/service.log"); [ -n "$origin" ]; }

open_main() {
  start_main "$work/main-$1.log"
  xdotool windowsize --sync "$main_window" 1200 800
  xdotool windowmove --sync "$main_window" 0 0
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  wait_settled "$main_window"
}

sign_in() { # sign_in NAME PASSWORD
  click "$field_x" "$name_y"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$1"
  xdotool key Return
  xdotool type --delay 20 "$2"
  xdotool key Return
}
