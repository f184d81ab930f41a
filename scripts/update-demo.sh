#!/usr/bin/env bash
# The in-app update against a local release server: a key pair made by the
# server, a build configuration that trusts its public key, this computer
# "installed" with a newer version at the server's manifest, and a release
# of a few MB sent slowly so that the progress can be watched. Then Tavelin
# on a fresh configuration: the home tab's new-version card offers "Update".
# The download is kept in the configuration folder and never run. Both stop
# when Tavelin ends.
#   scripts/update-demo.sh [SIZE_BYTES]      (default 6291456)
set -euo pipefail
cd "$(dirname "$0")/.."

size="${1:-6291456}"
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tavelin quillon release_server

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/server.out"
./build/bin/release_server --size "$size" --piece 65536 --pause 60 >"$work/server.out" &
server_pid=$!
exec 3<"$work/server.out"
read -r _ public_key <&3
read -r _ manifest <&3
[ -n "$manifest" ] || { echo "The release server did not start." >&2; exit 1; }

python3 - "$work" "$public_key" "$manifest" core/peers/demo_peers.json <<'PY'
import json, sys
work, key, manifest, peers = sys.argv[1:5]
json.dump({"incoming_only": True, "update_public_key": key}, open(work + "/build.json", "w"))
document = json.load(open(peers))
document["device"] = {"installed": True, "new_version": "2.0.0", "update_url": manifest}
json.dump(document, open(work + "/peers.json", "w"))
PY
export QUILLON_CONFIG_DIR="$work/config"
export QUILLON_BUILD_CONFIG="$work/build.json"
export QUILLON_PEERS_FILE="$work/peers.json"
mkdir -p "$QUILLON_CONFIG_DIR"
echo "Release manifest: $manifest"
echo "Tavelin's settings and the download are in $QUILLON_CONFIG_DIR (removed at the end)."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tavelin on a virtual display (Xvfb)."
  xvfb-run -a -s "-screen 0 1600x900x24" ./build/bin/tavelin
else
  ./build/bin/tavelin
fi
