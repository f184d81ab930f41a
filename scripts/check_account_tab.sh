#!/usr/bin/env bash
# The account tab in the real program, as a new user meets it: the local
# account service with its demo accounts, a fresh configuration and saved
# login folder, xdotool on a virtual display. "coded" asks for a code (grab);
# "demo" signs in with Enter and the workspace asks for its computers; a
# restart signs in again without a password and posts no sign-in form. No
# password or code reaches the logs, and the saved login is sealed.
#
#   ./scripts/check_account_tab.sh [SHOTS_FOLDER]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

"$root/build/bin/account_service" --port 0 --data "$root/tests/support/account_demo.json" --ca "$work/ca.pem" \
  --journal "$work/journal.jsonl" >"$work/service.log" 2>&1 &
pids+=($!)
origin=
for _ in $(seq 100); do
  origin=$(sed -n 's/^origin //p' "$work/service.log")
  [ -n "$origin" ] && break
  sleep 0.1
done
[ -n "$origin" ] || { echo "FAIL  the account service did not start"; exit 1; }
export TAVELIN_ACCOUNT_PORTAL="$origin" TAVELIN_ACCOUNT_CA="$work/ca.pem"
export XDG_CONFIG_HOME="$work/xdg-config" XDG_DATA_HOME="$work/xdg-data"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

count() { local n; n=$(grep -c "$1" "$work/journal.jsonl" 2>/dev/null); echo "${n:-0}"; }
posts() { count '"method":"POST","path":"/"'; }
nodes() { count '"nodes"'; }
nodes_at_least() { [ "$(nodes)" -ge "$1" ]; }
wait_until() { for _ in $(seq 150); do "$@" && return 0; sleep 0.1; done; return 1; }
# Screen coordinates: the window sits at the corner, 1200 x 800.
click() { xdotool mousemove --sync "$1" "$2" click 1; sleep 0.4; }
field_x=512
name_y=182

open_main() {
  start_main "$work/main-$1.log"
  xdotool windowsize --sync "$main_window" 1200 800
  xdotool windowmove --sync "$main_window" 0 0
  xdotool windowactivate --sync "$main_window" 2>/dev/null
  sleep 2
}
sign_in() { # sign_in NAME PASSWORD
  click "$field_x" "$name_y"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$1"
  xdotool key Return
  xdotool type --delay 20 "$2"
  xdotool key Return
}

open_main first
screenshot "$shots/account-signin.png"

sign_in coded coded-password
sleep 3
screenshot "$shots/account-code.png"
xdotool type --delay 20 123456
xdotool key Return
check "the code step signs in" wait_until nodes_at_least 1
stop_main

# A fresh saved login for demo.
rm -rf "$XDG_CONFIG_HOME/tavelin"
open_main second
sign_in demo demo-password
check "demo signs in and the workspace asks for its computers" wait_until nodes_at_least 2
sleep 2
screenshot "$shots/account-workspace.png"
stop_main

before=$(posts)
open_main third
check "the restarted program lists the computers without a password" wait_until nodes_at_least 3
check "no sign-in form was posted on restart" [ "$(posts)" = "$before" ]
stop_main

# ---- Start-up settings over a simulated Windows host --------------------
# The program starts on a host state file: the launch preference is read and
# applied at start; "启动设置" on the sign-in page opens the dialog, whose
# switch turned off writes LaunchOnSignIn 0 and removes the Run value.
startup_link_x=415
startup_link_y=463
startup_switch_x=785
startup_switch_y=327
check_startup_settings() {
  local host_file="$work/startup-host.json"
  cat >"$host_file" <<'JSON'
{"host": {"name": "DESK-CHECK", "executable": "C:\\Program Files\\Tavelin\\tavelin.exe"}}
JSON
  registry_value() { # registry_value KEY NAME
    python3 -c 'import json, sys
print(json.load(open(sys.argv[1])).get("registry", {}).get(sys.argv[2], {}).get(sys.argv[3]))' "$host_file" "$1" "$2"
  }
  run_is_set() { [ "$(registry_value 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Run' TavelinDesktop)" = '"C:\Program Files\Tavelin\tavelin.exe"' ]; }
  run_is_gone() { [ "$(registry_value 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Run' TavelinDesktop)" = None ]; }
  launch_is_off() { [ "$(registry_value 'HKCU:\Software\Tavelin\Desktop' LaunchOnSignIn)" = 0 ]; }

  # Signed out, in folders of its own: the saved login of the runs above stays.
  local config=$XDG_CONFIG_HOME data=$XDG_DATA_HOME
  export XDG_CONFIG_HOME="$work/startup-config" XDG_DATA_HOME="$work/startup-data"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
  export TAVELIN_WINDOWS_HOST_FILE="$host_file"
  open_main startup
  unset TAVELIN_WINDOWS_HOST_FILE
  check "the launch preference is applied at start" wait_until run_is_set
  click "$startup_link_x" "$startup_link_y"
  sleep 1
  screenshot "$shots/account-startup-settings.png"
  click "$startup_switch_x" "$startup_switch_y"
  check "turning the switch off writes LaunchOnSignIn 0" wait_until launch_is_off
  check "and removes the Run value" run_is_gone
  stop_main
  export XDG_CONFIG_HOME=$config XDG_DATA_HOME=$data
}
check_startup_settings
# ---- end of the start-up settings -----------------------------------------

for log in "$work"/main-*.log "$work/journal.jsonl"; do
  check "no password or code in $(basename "$log")" \
    bash -c "! grep -qE 'demo-password|coded-password|123456' '$log'"
done
check "the saved login is sealed" bash -c "! grep -rqa 'demo' '$XDG_CONFIG_HOME/tavelin'"

echo "screen grabs: $shots"
[ "$failures" -eq 0 ]
