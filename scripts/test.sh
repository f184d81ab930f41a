#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
# Stages: the sanitizer build of the engine, wire, core and session tests and
# their run, then the normal build and every test. A failing stage is named
# before the script exits non-zero; on success the last line is ctest's summary.
set -uo pipefail
cd "$(dirname "$0")/.."

export QT_QPA_PLATFORM=offscreen
jobs=${TAVELIN_JOBS:-$(nproc)}

# ccache keeps its cache outside the clone, and hits across clones.
export CCACHE_BASEDIR="$PWD"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR=1

# A failed test run's own lines, printed last so that a log's tail shows them.
failures() {
  local log=
  case $1 in
    "test (sanitizer build)") log=build-asan/Testing/Temporary/LastTest.log ;;
    test) log=build/Testing/Temporary/LastTest.log ;;
  esac
  [ -n "$log" ] && [ -f "$log" ] || return 0
  echo "== what failed"
  grep -E -B3 -A12 "^FAIL!|ERROR: (Address|Leak)Sanitizer|runtime error|Received signal|Test timeout" "$log" | head -120
}

stage() {
  local name=$1
  shift
  echo "== $name"
  "$@"
  local status=$?
  if [ $status -ne 0 ]; then
    failures "$name"
    echo "FAILED stage: $name (exit $status: $*)"
    exit $status
  fi
}

stage "install packages" bash scripts/setup.sh
stage "configure (sanitizer build)" cmake --preset asan
stage "build (sanitizer build)" cmake --build --preset asan -j "$jobs" --target sanitize_tests
stage "test (sanitizer build)" ctest --preset asan -L sanitize -j "$jobs"
stage "configure" cmake --preset default
stage "build" cmake --build --preset default -j "$jobs"
stage "test" ctest --preset default -j "$jobs"
