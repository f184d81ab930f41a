#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
# One build serves every Linux test: AddressSanitizer and
# UndefinedBehaviorSanitizer over the app, the stand-in core, the tests, the
# fuzz drivers and the benchmark programs (compiled, not run), beside the
# Windows cross-build whose tests run under wine. The check scripts then
# drive that build's program on virtual displays (TAVELIN_CHECKS=0 leaves
# them out), and each fuzz harness runs for a short while with libFuzzer (the
# build carries its coverage). A failing stage is named before the script
# exits non-zero; every stage prints its wall and CPU time, and the run ends
# with the table of them.
set -uo pipefail
cd "$(dirname "$0")/.."

export QT_QPA_PLATFORM=offscreen
jobs=${TAVELIN_JOBS:-$(nproc)}

# ccache keeps its cache outside the clone, and hits across clones.
export CCACHE_BASEDIR="$PWD"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR=1

ticks=$(getconf CLK_TCK)
# User and system CPU of this shell's finished children, in clock ticks.
child_cpu() {
  local stat
  stat=$(cat /proc/$$/stat)
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${14} ${15}"
}
costs=()
total_wall=0
total_user=0
total_sys=0

# A failed test run's own lines, printed last so that a log's tail shows them.
failures() {
  local log=build-asan/Testing/Temporary/LastTest.log
  [ "$1" = test ] && [ -f "$log" ] || return 0
  echo "== what failed"
  grep -E -B3 -A12 "^FAIL!|ERROR: (Address|Leak)Sanitizer|runtime error|Received signal|Test timeout" "$log" | head -120
}

# name, wall seconds, user and system ticks -> one line of the table
cost_line() {
  awk -v n="$1" -v w="$2" -v u="$3" -v s="$4" -v t="$ticks" \
    'BEGIN { printf "%-24s %8.1f s wall %8.1f s CPU (%.1f user + %.1f system)\n", n, w, (u + s) / t, u / t, s / t }'
}

cost_table() {
  echo "== cost of each stage (wall, and CPU: user + system of its processes)"
  local line
  for line in "${costs[@]}"; do echo "$line"; done
  cost_line total "$total_wall" "$total_user" "$total_sys"
}

stage() {
  local name=$1
  shift
  echo "== $name"
  local user0 sys0 start
  read -r user0 sys0 <<<"$(child_cpu)"
  start=$(date +%s%N)
  "$@"
  local status=$?
  local wall user sys
  wall=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
  read -r user sys <<<"$(child_cpu)"
  user=$((user - user0))
  sys=$((sys - sys0))
  total_wall=$(awk -v a="$total_wall" -v b="$wall" 'BEGIN { printf "%.1f", a + b }')
  total_user=$((total_user + user))
  total_sys=$((total_sys + sys))
  costs+=("$(cost_line "$name" "$wall" "$user" "$sys")")
  echo "${costs[-1]}"
  if [ $status -ne 0 ]; then
    failures "$name"
    cost_table
    echo "FAILED stage: $name (exit $status: $*)"
    exit $status
  fi
}

# A build right after a build must have nothing to do: anything left means a
# rule whose output never appears, and every later build repeats it.
nothing_left() {
  local plan
  plan=$(ninja -C build-asan -n 2>&1)
  if ! grep -q "no work to do" <<<"$plan"; then
    echo "$plan" | head -20
    ninja -C build-asan -n -d explain 2>&1 | grep -m 20 "explain:"
    return 1
  fi
}

stage "install packages" bash scripts/setup.sh
stage "configure" cmake --preset asan
stage "build" cmake --build --preset asan -j "$jobs"
# One test more than there are cores: most tests wait on sockets, timers and
# child processes for part of their time.
stage "test" ctest --preset asan -j "$((jobs + 1))"
stage "nothing left to build" nothing_left
if [ "${TAVELIN_CHECKS:-1}" = 1 ]; then
  # As many scripts as cores, not more: some measure how fast the program
  # answers.
  stage "check scripts" env TAVELIN_CHECK_JOBS="$jobs" bash scripts/run-checks.sh build-asan
fi
stage "fuzz" env TAVELIN_FUZZ_BUILD=build-asan TAVELIN_FUZZ_JOBS="$jobs" \
  bash scripts/fuzz.sh "${TAVELIN_FUZZ_SECONDS:-10}"
cost_table
