#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavelin on the stand-in core.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tavelin quillon

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting Tavelin on a virtual display (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1600x900x24" ./build/bin/tavelin "$@"
fi
exec ./build/bin/tavelin "$@"
