#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# The engine, wire and core tests also run under AddressSanitizer and
# UndefinedBehaviorSanitizer (leaks included).
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs" --target sanitize_tests
ctest --preset asan -L sanitize -j "$jobs"

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
