#!/usr/bin/env bash
# Starts the local account service with its demo accounts, then Tavelin on a
# fresh configuration whose account portal is that service, on a simulated
# Windows host that this computer can be bound from. The service prints its
# accounts; the passwords are in tests/support/account_demo.json. A bound
# computer comes online 3 s after its agent is downloaded. Both stop when
# Tavelin ends.
#   scripts/account-demo.sh [PORT]      (default 4433)
set -euo pipefail
cd "$(dirname "$0")/.."

port="${1:-4433}"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tavelin quillon account_service

work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

./build/bin/account_service --port "$port" --data tests/support/account_demo.json --ca "$work/ca.pem" \
  --journal "$work/journal.jsonl" --agent-online-after 3 &
service_pid=$!
for _ in $(seq 100); do
  if [ -s "$work/ca.pem" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  if ! kill -0 "$service_pid" 2>/dev/null; then echo "The account service did not start." >&2; exit 1; fi
  sleep 0.1
done

# The saved login lives under XDG_CONFIG_HOME: a fresh one, like the core's options.
export QUILLON_CONFIG_DIR="$work/config" XDG_CONFIG_HOME="$work/xdg-config" XDG_DATA_HOME="$work/xdg-data"
mkdir -p "$QUILLON_CONFIG_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
export TAVELIN_ACCOUNT_PORTAL="https://127.0.0.1:$port" TAVELIN_ACCOUNT_CA="$work/ca.pem"
# The binding's Windows: no agent yet, the elevation accepted (host.json journals its scripts).
source scripts/lib/demo_windows_host.sh
demo_windows_host "$work/windows"
echo "Tavelin's settings are in $work (removed at the end); the simulated Windows host journals its scripts in $TAVELIN_WINDOWS_HOST_FILE."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tavelin on a virtual display (Xvfb)."
  xvfb-run -a -s "-screen 0 1600x900x24" ./build/bin/tavelin
else
  ./build/bin/tavelin
fi
