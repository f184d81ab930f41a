#!/usr/bin/env bash
# Lists every co_await of a braced temporary (`co_await Awaiter{...}`). GCC 12
# destroys such a temporary twice: an awaiter holding a shared pointer then
# drops one reference too many and frees what a reply or a waiter still uses.
# Name the awaiter first (`Awaiter awaiter{...}; co_await awaiter;`). Run by
# ctest (check_awaiters); cheap, no build needed.
#   scripts/check_awaiters.sh
set -uo pipefail
cd "$(dirname "$0")/.."
found=$(grep -rnE --include='*.cpp' --include='*.h' 'co_await[[:space:]]+[A-Za-z_][A-Za-z0-9_:<>]*[[:space:]]*\{' \
  src core runner tests tools bench 2>/dev/null)
if [ -n "$found" ]; then
  echo "$found"
  echo "co_await of a braced temporary: name the awaiter first (GCC 12 destroys the temporary twice)"
  exit 1
fi
echo "no co_await of a braced temporary"
