#!/usr/bin/env bash
# Fuzzes each harness of tests/fuzz with libFuzzer for the given time, from
# its seed corpus and its regression inputs, with AddressSanitizer and
# UndefinedBehaviorSanitizer. The harnesses run in fork mode, so that one
# finding does not end the run and hide the next. New inputs collect in
# OUT/corpus/<name>/; a finding is written to OUT/findings/<name>/, printed
# (its report and the input in base64 and hex) and makes the script fail.
# Once it is fixed, keep the input in tests/fuzz/regressions/<name>/.
#   scripts/fuzz.sh [seconds per harness (default 60)] [harness names...]
#
# The harnesses are built with clang in build-fuzz/ (OUT), optimised; with
# TAVELIN_FUZZ_BUILD=build-asan those of the sanitizer build are used
# (bin/libfuzzer/, built there with the asan preset; OUT is build-asan/fuzz),
# as CI does. TAVELIN_FUZZ_JOBS harnesses run at a time (default 1).
set -euo pipefail
seconds=${1:-60}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TAVELIN_FUZZ_JOBS:-1}

"$root/scripts/setup.sh"
if [ -n "${TAVELIN_FUZZ_BUILD:-}" ]; then
  build=$(cd "$root" && realpath -m "$TAVELIN_FUZZ_BUILD")
  cmake --build "$build" -j"${TAVELIN_JOBS:-4}" --target fuzz_harnesses
  harnesses=$build/bin/libfuzzer
  out=$build/fuzz
else
  build=$root/build-fuzz
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DTAVELIN_FUZZ=ON -DTAVELIN_WINDOWS_PARTS=OFF >/dev/null
  cmake --build "$build" -j"${TAVELIN_JOBS:-4}" --target fuzz_harnesses
  harnesses=$build/bin
  out=$build
fi
[ -d "$harnesses" ] || { echo "no harnesses in $harnesses"; exit 2; }

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  # TAVELIN_FUZZ_SKIP: harnesses left out of a run over all of them.
  for harness in "$harnesses"/fuzz_*; do
    name=${harness##*/fuzz_}
    [[ " ${TAVELIN_FUZZ_SKIP:-} " == *" $name "* ]] && { echo "== fuzz_$name left out (TAVELIN_FUZZ_SKIP)"; continue; }
    names+=("$name")
  done
fi

# Fuzzes one harness; prints its summary, and its findings of this run.
fuzz_one() { # fuzz_one NAME
  local name=$1
  local corpus=$out/corpus/$name findings=$out/findings/$name log=$out/fuzz_$name.log
  mkdir -p "$corpus" "$findings"
  local inputs=("$root/tests/fuzz/corpus/$name")
  [ -d "$root/tests/fuzz/regressions/$name" ] && inputs+=("$root/tests/fuzz/regressions/$name")
  touch "$findings/.started"
  rm -f "$log.findings"
  # The first folder takes new inputs; the repository's are only read. The
  # code's own log (a line per damaged store) is closed; libFuzzer and the
  # sanitizers still report.
  local status=0
  QT_QPA_PLATFORM=offscreen "$harnesses/fuzz_$name" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=16384 -close_fd_mask=2 \
    -artifact_prefix="$findings/" "$corpus" "${inputs[@]}" >"$log" 2>&1 || status=$?
  local found=()
  local file
  for file in "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-*; do
    [ -e "$file" ] && [ "$file" -nt "$findings/.started" ] && found+=("$file")
  done
  local runs
  runs=$(grep -oE 'exec/s: [0-9]+|corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -n 2 | tr '\n' ' ' || true)
  if [ ${#found[@]} -eq 0 ] && [ $status -eq 0 ]; then
    echo "fuzz_$name: no findings in $seconds s ($runs)"
    return 0
  fi
  {
    echo "FAIL fuzz_$name: ${#found[@]} findings in $seconds s (exit $status; log $log)"
    [ ${#found[@]} -gt 0 ] || tail -n 30 "$log"
    # The reports' first lines, as the fork mode's parent repeats them.
    grep -E "ERROR:|runtime error:|SUMMARY:" "$log" | sort | uniq -c | sort -rn | head -n 10 || true
    for file in "${found[@]:0:10}"; do
      echo "-- ${file##*/} ($(stat -c %s "$file") bytes), base64:"
      base64 -w 0 "$file"
      echo
      echo "   hex: $(head -c 256 "$file" | od -An -tx1 -v | tr -s ' \n' ' ')"
    done
    [ ${#found[@]} -le 10 ] || echo "-- and $((${#found[@]} - 10)) more in $findings"
  } >"$log.findings"
  cat "$log.findings"
  return 1
}

failed=()
running=0
for name in "${names[@]}"; do
  [ -x "$harnesses/fuzz_$name" ] || { echo "no harness fuzz_$name in $harnesses"; exit 2; }
  while [ "$running" -ge "$jobs" ]; do
    wait -n || true
    running=$((running - 1))
  done
  fuzz_one "$name" &
  running=$((running + 1))
done
wait
for name in "${names[@]}"; do
  if [ -e "$out/fuzz_$name.log.findings" ]; then failed+=("$name"); fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (inputs in $out/findings/)"
  exit 1
fi
echo "no findings"
