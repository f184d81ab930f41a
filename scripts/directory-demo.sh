#!/usr/bin/env bash
# Starts the local directory server with its demo accounts, then Tavelin on a
# fresh configuration whose API server is that server. The server prints its
# accounts and every sign-in code it sends; the passwords are in
# tests/support/directory_demo.json. Both stop when Tavelin ends.
#   scripts/directory-demo.sh [PORT]      (default 21114)
set -euo pipefail
cd "$(dirname "$0")/.."

port="${1:-21114}"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tavelin quillon directory_server core_probe

config="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$config"
}
trap cleanup EXIT

./build/bin/directory_server --port "$port" --data tests/support/directory_demo.json &
server_pid=$!
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then echo "The directory server did not start." >&2; exit 1; fi
  sleep 0.1
done

export QUILLON_CONFIG_DIR="$config"
./build/bin/core_probe build/bin/libquillon.so --set api-server "http://127.0.0.1:$port" >/dev/null
echo "Tavelin's settings are in $config (removed at the end)."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tavelin on a virtual display (Xvfb)."
  xvfb-run -a -s "-screen 0 1600x900x24" ./build/bin/tavelin
else
  ./build/bin/tavelin
fi
