#!/usr/bin/env bash
# The account center in the real program, as a new user meets it: the local
# account service with its demo accounts, a fresh configuration, xdotool on a
# virtual display. "demo" signs in on the account tab; Settings' Account tab
# shows the same account with its credits and usage totals; a pack ordered is
# listed as pending until the service is told it was paid; the password change signs the
# program out, "前往登录" leads back to the account tab, and the new password
# signs in there. No password reaches the logs.
#
#   ./scripts/check_account_center.sh [SHOTS_FOLDER]
#
# Needs Xvfb, openbox, xdotool, x11-utils, python3 and netpbm.
set -uo pipefail

source "$(dirname "$0")/lib/xvfb_session.sh"
shots=$(shots_folder "$work" "${1:-}")

# The service reads "paid <order id>" on its standard input, as a cashier would confirm a payment.
mkfifo "$work/service.in"
exec 7<>"$work/service.in"
source "$(dirname "$0")/lib/account_checks.sh"
service_input="$work/service.in"
start_demo_account_service

count() { local n; n=$(grep -c "$1" "$work/journal.jsonl" 2>/dev/null); echo "${n:-0}"; }
at_least() { [ "$(count "$1")" -ge "$2" ]; }
# Screen coordinates: the window sits at the corner, 1200 x 800.
click_pause=0.6
# The rail's Settings entry, and the Account entry of the settings page's side panel.
settings_x=68
settings_y=213
account_x=232
account_y=288
# The account center's "修改密码", and the sign-in prompt's "前往登录".
password_x=453
password_y=225
# The credits panel's first pack and its refresh button.
pack_x=446
pack_y=472
credits_refresh_x=1130
credits_refresh_y=313
# The password dialog's "确认修改".
change_x=748
change_y=539
go_sign_in_x=426
go_sign_in_y=195


open_main center

sign_in demo demo-password
check "demo signs in on the account tab" wait_until at_least '"control":"nodes"' 1
wait_settled "$main_window"
# The window sits at the screen's corner: its points are the screen's.
click_page "$main_window" "$settings_x" "$settings_y"
click_page "$main_window" "$account_x" "$account_y"
check "the account center asks for the usage" wait_until at_least '"control":"report"' 1
check "and for the credits balance" wait_until at_least '"control":"tlCreditBalance"' 1
wait_settled "$main_window"
screenshot "$shots/account-center.png"

# A pack ordered is listed as pending; once paid, a refresh shows it credited.
click "$pack_x" "$pack_y"
check "ordering a pack goes to the service" wait_until at_least '"control":"tlCreditOrder"' 1
order_id=
ordered() { order_id=$(sed -n 's/^order \(.*\) pending$/\1/p' "$work/service.log" | tail -1); [ -n "$order_id" ]; }
wait_until ordered
check "the service took the order" [ -n "$order_id" ]
wait_settled "$main_window"
screenshot "$shots/account-center-order-pending.png"
echo "paid $order_id" >&7
wait_until grep -qx "paid $order_id" "$work/service.log"
balances=$(count '"control":"tlCreditBalance"')
click "$credits_refresh_x" "$credits_refresh_y"
check "a refresh asks for the balance again" wait_until at_least '"control":"tlCreditBalance"' $((balances + 1))
wait_settled "$main_window"
screenshot "$shots/account-center-order-paid.png"

click_page "$main_window" "$password_x" "$password_y"
xdotool type --delay 20 demo-password
xdotool key Tab
xdotool type --delay 20 demo-new-pass-2
xdotool key Tab
xdotool type --delay 20 demo-new-pass-2
screenshot "$shots/account-password.png"
click "$change_x" "$change_y"
check "the password change went to the service" wait_until at_least '"control":"changepassword"' 1
check "the program signed out" wait_until at_least '"path":"/logout"' 1
wait_settled "$main_window"
screenshot "$shots/account-center-signed-out.png"

logins=$(count '"method":"POST","path":"/"')
listed=$(count '"control":"nodes"')
click_page "$main_window" "$go_sign_in_x" "$go_sign_in_y"
sign_in demo demo-new-pass-2
check "the new password signs in" wait_until at_least '"control":"nodes"' $((listed + 1))
check "a sign-in form was posted" [ "$(count '"method":"POST","path":"/"')" -gt "$logins" ]
wait_settled "$main_window"
screenshot "$shots/account-signed-in-again.png"
stop_main

for log in "$work/main-center.log" "$work/journal.jsonl"; do
  check "no password in $(basename "$log")" bash -c "! grep -qE 'demo-password|demo-new-pass-2' '$log'"
done

echo "screen grabs: $shots"
[ "$failures" -eq 0 ]
