#!/usr/bin/env bash
# Runs every scripts/check_*.sh against the programs of one build, a few side
# by side (each on a display of its own), each within a time limit, and
# prints one line per script: its name, PASS or FAIL, its seconds and CPU. A
# script fails when it exits non-zero, when it runs out of time, and when a
# program it started wrote a sanitizer report. After the run the working
# tree must be as before: no check writes into it. Each script's output and
# its sanitizer reports are kept in BUILD/checks/; its work folders (its
# TMPDIR) are kept when it failed.
#
#   scripts/run-checks.sh [BUILD (default build-asan)] [check_NAME.sh ...]
#
# TAVELIN_CHECK_JOBS scripts run at a time (default 2), each for at most
# TAVELIN_CHECK_SECONDS (default 900).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-asan}
shift $(($# > 0 ? 1 : 0))
jobs=${TAVELIN_CHECK_JOBS:-2}
limit=${TAVELIN_CHECK_SECONDS:-900}

# Scripts run by hand only, with the reason.
declare -A by_hand=(
  [check_includes.sh]="builds the whole tree a second time, without unity batches"
)

# The longest scripts start first, so that none of them is left running alone
# at the end of the stage.
longest_first=(check_settings.sh check_whole_road.sh check_connection_dialogs.sh check_connection_manager.sh
  check_terminal.sh check_cloud_desktop.sh)

scripts=("$@")
if [ ${#scripts[@]} -eq 0 ]; then
  for name in "${longest_first[@]}"; do
    [ -f "scripts/$name" ] && scripts+=("$name")
  done
  for path in scripts/check_*.sh; do
    name=${path##*/}
    if [ -n "${by_hand[$name]:-}" ]; then
      echo "by hand only: $name (${by_hand[$name]})"
    elif [[ " ${longest_first[*]} " != *" $name "* ]]; then
      scripts+=("$name")
    fi
  done
fi

[ -x "$build/bin/tavelin" ] || { echo "build first: $build/bin/tavelin is missing"; exit 2; }
logs=$root/$build/checks
rm -rf "$logs"
mkdir -p "$logs"
tree_before=$(git status --porcelain 2>&1)
# The scripts' temporary folders, one a script. Short: the program's instance
# socket lives below them, and Qt refuses a socket path of 107 characters
# (check_windows_under_wm's second start then ran as an app of its own).
temporary=$(mktemp -d /tmp/tc.XXXXXX)

export TAVELIN_BUILD=$build
# The checks start python3 on every poll: a version manager's shim in front
# of it (pyenv's takes 1.6 CPU-s a call) would cost more than the checks
# themselves, and so would the site packages an interpreter loads on start
# (another 0.1 CPU-s a call): the checks use the standard library only. The
# interpreter, found once, goes first in PATH, without its site step.
mkdir -p "$temporary/bin"
printf '#!/bin/sh\nexec %s -S "$@"\n' "$(python3 -c 'import sys; print(sys.executable)')" >"$temporary/bin/python3"
chmod +x "$temporary/bin/python3"
export PATH="$temporary/bin:$PATH"
# The sanitizer build's program takes six to eight times the CPU of the
# normal one to start: the checks' waits are stretched (their conditions still
# end them as soon as they hold).
export TAVELIN_CHECK_PATIENCE=${TAVELIN_CHECK_PATIENCE:-3}
# Sanitizer reports of every program a check starts land in its own folder.
sanitizer_options() { # sanitizer_options FOLDER
  # A smaller quarantine and shorter allocation stacks: a quarter less CPU
  # for the program, every fault still caught (a use after free only within
  # the last 16 MB freed).
  export ASAN_OPTIONS="log_path=$1/asan:detect_leaks=0:quarantine_size_mb=16:malloc_context_size=8${TAVELIN_CHECK_ASAN_OPTIONS:+:$TAVELIN_CHECK_ASAN_OPTIONS}"
  export UBSAN_OPTIONS="log_path=$1/ubsan:print_stacktrace=1:halt_on_error=1"
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
}

# One script: its output in NAME.log, then its line (and NAME.failed when it failed).
run_one() { # run_one NAME
  local name=$1 folder="$logs/${1%.sh}"
  mkdir -p "$folder" "$temporary/${name%.sh}"
  sanitizer_options "$folder"
  local start status reason= cpu_before
  start=$(date +%s%N)
  local me=$BASHPID
  cpu_before=$(children_cpu "$me")
  TMPDIR="$temporary/${name%.sh}" timeout -k 10 "$limit" bash "scripts/$name" >"$folder.log" 2>&1 </dev/null &
  local runner=$!
  # Shortly before the limit, the script's processes go to its log: what it
  # waits on. (A read that never gets data waits without a child to leave
  # behind; timeout leads the script's process group.)
  {
    read -r -t "$((limit - 5))" _ <> <(:) && exit
    echo "== still running after $((limit - 5)) s:"
    ps -e --forest -o pgid=,pid=,etime=,stat=,args= | awk -v g="$runner" '$1 == g' | cut -c1-300
  } >>"$folder.log" 2>&1 &
  local watcher=$!
  wait "$runner"
  status=$?
  # Only while it is still this shell's child: an ended one's number may be another's.
  [ "$(awk '{ print $4 }' "/proc/$watcher/stat" 2>/dev/null)" = "$me" ] && kill "$watcher" 2>/dev/null
  local cpu
  cpu=$(awk -v a="$cpu_before" -v b="$(children_cpu "$me")" -v t="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", (b - a) / t }')
  local seconds
  seconds=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN { printf "%.0f", (b - a) / 1e9 }')
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    reason="out of time after $limit s"
  elif [ $status -ne 0 ]; then
    reason="exit $status"
  fi
  if compgen -G "$folder/*san.*" >/dev/null; then
    reason="${reason:+$reason, }sanitizer report"
  fi
  local verdict=PASS
  if [ -n "$reason" ]; then
    verdict=FAIL
    touch "$folder.failed"
  else
    rm -rf "${temporary:?}/${name%.sh}"
  fi
  printf '%-42s %s %5s s %6s CPU-s  %s\n' "$name" "$verdict" "$seconds" "$cpu" "$reason"
}
# User and system time of a shell's finished children, in clock ticks.
children_cpu() { # children_cpu PID
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${14} + ${15}))
}

echo "== check scripts on $build ($jobs at a time, at most $limit s each)"
running=0
for name in "${scripts[@]}"; do
  [ -f "scripts/$name" ] || { echo "no such check: scripts/$name"; exit 2; }
  while [ $running -ge "$jobs" ]; do
    wait -n
    running=$((running - 1))
  done
  run_one "$name" &
  running=$((running + 1))
done
wait

failed=()
for name in "${scripts[@]}"; do
  [ -e "$logs/${name%.sh}.failed" ] && failed+=("$name")
done

for name in "${failed[@]}"; do
  folder="$logs/${name%.sh}"
  echo "== $name: what failed ($folder.log; its files in $temporary/${name%.sh})"
  grep -E "^FAIL|missing|build first|did not" "$folder.log" | head -20
  sed -n '/^== still running/,$p' "$folder.log" | head -40
  for report_file in "$folder"/*san.*; do
    [ -e "$report_file" ] || continue
    echo "-- $report_file"
    head -60 "$report_file"
  done
done

tree_after=$(git status --porcelain 2>&1)
if [ "$tree_after" != "$tree_before" ]; then
  echo "== the checks changed the working tree:"
  diff <(echo "$tree_before") <(echo "$tree_after") | sed -n 's/^> //p'
  failed+=("(working tree)")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED checks: ${failed[*]}"
  exit 1
fi
rm -r "$temporary"
echo "all ${#scripts[@]} check scripts passed"
