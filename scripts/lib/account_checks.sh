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
