#!/usr/bin/env bash
# The account tab in the real program, as a new user meets it: the local
# account service with its demo accounts, a fresh configuration and saved
# login folder, xdotool on a virtual display. "coded" asks for a code (grab);
# "demo" signs in with Enter and the workspace asks for its computers; a
# restart signs in again without a password and posts no sign-in form. No
# password or code reaches the logs, and the saved login is sealed. First, at
# the window's default 800 x 600, the grab's sign-in fields are measured.
# On a simulated Windows host (as scripts/account-demo.sh sets up) the card
# binds this computer; after the restart "退出账号" keeps the name and drops
# the session from the runner's record, read by tests' saved_login; no
# cookie value the service handed out reaches a log.
#
#   ./scripts/check_account_tab.sh [SHOTS_FOLDER]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

source "$(dirname "$0")/lib/account_checks.sh"
start_demo_account_service --agent-online-after 3 --cookies "$work/cookies.txt"

# --- This computer as a simulated Windows host: no agent, elevation accepted ---
saved_login="$bin/saved_login"
[ -x "$saved_login" ] || { echo "build first: $saved_login is missing"; exit 2; }
source "$root/scripts/lib/demo_windows_host.sh"
demo_windows_host "$work/windows"
# The scripts the host ran, one a line: name, exit code, actions.
host_runs() {
  python3 - "$TAVELIN_WINDOWS_HOST_FILE" <<'PY'
import json, sys
for run in json.load(open(sys.argv[1])).get("journal", []):
    print(run.get("script", run.get("program")), run.get("exitCode"), "; ".join(run.get("actions", [])))
PY
}
# --- end of the host set-up ---

count() { local n; n=$(grep -c "$1" "$work/journal.jsonl" 2>/dev/null); echo "${n:-0}"; }
posts() { count '"method":"POST","path":"/"'; }
nodes() { count '"nodes"'; }
nodes_at_least() { [ "$(nodes)" -ge "$1" ]; }
posts_above() { [ "$(posts)" -gt "$1" ]; }
# Screen coordinates: the window sits at the corner, 1200 x 800.
password_y=230
bind_x=310
bind_y=408
account_menu_x=1111
account_menu_y=85
sign_out_x=1057
sign_out_y=147


# --- The window's default size (800 x 600), as every fresh start opens it ---
open_main_default default
read -r wx wy < <(xdotool getwindowgeometry "$main_window" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
screenshot "$shots/account-signin-default.png"
name_height=$(field_height $((wx + 484)) $((wy + 271)))
password_height=$(field_height $((wx + 470)) $((wy + 323)))
echo "      at 800 x 600 the name field is $name_height px high, the password field $password_height px"
check "at 800 x 600 both sign-in fields keep their height (24 px or more)" \
  [ "${name_height:-0}" -ge 24 ] '&&' [ "${password_height:-0}" -ge 24 ]
stop_main
# --- end of the default size ---

open_main first
screenshot "$shots/account-signin.png"

sign_in coded coded-password
# The code step shows once the service answered the sign-in.
wait_until posts_above 0
wait_settled "$main_window"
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
wait_settled "$main_window"
screenshot "$shots/account-workspace.png"

# --- Binding this computer from the card ---
main_log="$work/main-second.log"
logged() { grep -q "binding this computer$1" "$main_log"; }
click "$bind_x" "$bind_y"
started=$(date +%s%N)
ended_ms=
for _ in $(seq 150); do
  for stage in preparing installing checking; do
    [ -e "$work/bind-$stage.png" ] || ! logged ": $stage" || screenshot "$work/bind-$stage.png"
  done
  if logged " ended"; then ended_ms=$((($(date +%s%N) - started) / 1000000)); break; fi
  sleep 0.1
done
echo "      bound after ${ended_ms:-?} ms"
stages=$(sed -n 's/.*binding this computer: //p' "$main_log" | tr '\n' '|')
check "the card walks through preparing, installing and checking the connection" \
  [ "$stages" = "preparing|installing|checking the connection|" ]
check "the card ends bound and online within 10 s" logged " ended: online" '&&' [ "${ended_ms:-99999}" -le 10000 ]
host_runs >"$work/host-runs.txt"
check "the host ran the elevated installation and registered the agent" \
  grep -q '^registerService 0 .*elevated.*registered Mesh Agent.*started Mesh Agent' "$work/host-runs.txt"
check "the host probed the agent after installing it, and it runs" \
  bash -c "sed -n '/^registerService/,\$p' '$work/host-runs.txt' | grep -q '^serviceProbe 0'" '&&' \
  python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["services"]["Mesh Agent"]["state"] != "running")' \
  "$TAVELIN_WINDOWS_HOST_FILE"
wait_settled "$main_window"
screenshot "$shots/account-bound.png"
# --- end of binding ---
stop_main

before=$(posts)
open_main third
check "the restarted program lists the computers without a password" wait_until nodes_at_least 3
check "no sign-in form was posted on restart" [ "$(posts)" = "$before" ]

# --- Signing out keeps the name and drops the saved session ---
wait_settled "$main_window"
screenshot "$work/restored.png"
check "the runner's record holds the session before signing out" \
  [ "$("$saved_login" "$XDG_CONFIG_HOME/tavelin" | tr '\n' ' ')" = "username demo session saved " ]
# The menu is open before its "sign out" row is clicked: the hover settles,
# then the click waits for what it opens.
xdotool mousemove "$account_menu_x" "$account_menu_y"
wait_settled "$main_window"
changes "$main_window" xdotool click 1
screenshot "$work/account-menu.png"
click "$sign_out_x" "$sign_out_y"
wait_until grep -q '"path":"/logout"' "$work/journal.jsonl"
record_is() { [ "$("$saved_login" "$XDG_CONFIG_HOME/tavelin" | tr '\n' ' ')" = "$1" ]; }
wait_until record_is "username demo session none "
wait_settled "$main_window"
screenshot "$work/signed-out.png"
check "the runner's record keeps the name without a session, read by another process" \
  [ "$("$saved_login" "$XDG_CONFIG_HOME/tavelin" | tr '\n' ' ')" = "username demo session none " ]
# The name is filled in: the password alone signs in again.
before=$(posts) listed=$(nodes)
click "$field_x" "$password_y"
xdotool type --delay 20 demo-password
xdotool key Return
check "after signing out the name is filled in: the password alone signs in" \
  wait_until posts_above "$before" '&&' wait_until nodes_at_least $((listed + 1))
# --- end of signing out ---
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
  local demo_host=$TAVELIN_WINDOWS_HOST_FILE
  export TAVELIN_WINDOWS_HOST_FILE="$host_file"
  open_main startup
  # The checks after this one read the demo host's journal.
  export TAVELIN_WINDOWS_HOST_FILE=$demo_host
  check "the launch preference is applied at start" wait_until run_is_set
  click_page "$main_window" "$startup_link_x" "$startup_link_y"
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

# --- No cookie value in any log; the service prints secrets only in its seed listing ---
check "the service recorded the cookies it handed out" [ -s "$work/cookies.txt" ]
for log in "$work"/main-*.log "$work/journal.jsonl" "$work/service.log" "$TAVELIN_WINDOWS_HOST_FILE"; do
  check "no cookie value in $(basename "$log")" bash -c "! grep -qFf '$work/cookies.txt' '$log'"
done
check "no password or code in the service's output beyond its seed listing" \
  bash -c "! grep -vE '^(account|code) ' '$work/service.log' | grep -qE 'demo-password|coded-password|123456'"
check "no password or code in the host's journal" \
  bash -c "! grep -qE 'demo-password|coded-password|123456' '$TAVELIN_WINDOWS_HOST_FILE'"
# --- end of the cookie checks ---

echo "screen grabs: $shots"
[ "$failures" -eq 0 ]
