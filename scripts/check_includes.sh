#!/usr/bin/env bash
# Checks that every source file compiles on its own, as it does in a build
# without unity batches (the bench preset): in the unity builds a file can lean
# on the includes of its batch neighbours without anyone noticing. Builds
# everything without unity batches in build-includes/ and lists every file that
# does not compile. Run by hand (it costs a whole build); not part of CI.
#   scripts/check_includes.sh
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${TAVELIN_JOBS:-$(nproc)}

bash scripts/setup.sh || exit 1
cmake -S . -B build-includes -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_UNITY_BUILD=OFF \
  -DTAVELIN_BUILD_BENCH=ON -DTAVELIN_WINDOWS_PARTS=OFF >/dev/null || exit 1
ninja -C build-includes -k 0 -j "$jobs" >build-includes/build.log 2>&1
status=$?
grep -E '^FAILED:|error:' build-includes/build.log | head -100
if [ $status -ne 0 ]; then
  echo "$(grep -c '^FAILED:' build-includes/build.log) files do not compile on their own (build-includes/build.log)"
  exit 1
fi
echo "every file compiles on its own"
