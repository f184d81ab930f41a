#!/usr/bin/env bash
# Runs every test and every check script three times in a row in the sanitizer build
# while stress-ng keeps all cores busy: timing faults in the tests and the checks show
# up here before they show up in CI.
# Usage: scripts/stress-tests.sh [rounds]   (the builds must exist: run scripts/test.sh first)
set -uo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
export QT_QPA_PLATFORM=offscreen

bash scripts/setup.sh stress-ng || exit 1
stress-ng --cpu "$(nproc)" --timeout 0 --quiet &
load=$!
trap 'kill $load 2>/dev/null; wait $load 2>/dev/null' EXIT

status=0
for round in $(seq "$rounds"); do
  echo "== round $round: sanitizer build"
  ctest --preset asan -j "$(nproc)" || status=1
  echo "== round $round: check scripts"
  bash scripts/run-checks.sh build-asan || status=1
done
[ $status -eq 0 ] && echo "all $rounds rounds green under load" || echo "FAILED: a round was red"
exit $status
