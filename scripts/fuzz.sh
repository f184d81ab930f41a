#!/usr/bin/env bash
# Builds the fuzz harnesses of tests/fuzz with clang and libFuzzer (in
# build-fuzz/, with AddressSanitizer and UndefinedBehaviorSanitizer) and
# fuzzes each for the given time, from its seed corpus and its regression
# inputs. New inputs collect in build-fuzz/corpus/<name>/; a finding is
# written to build-fuzz/findings/<name>/ and makes the script fail. Once it
# is fixed, keep the input in tests/fuzz/regressions/<name>/.
#   scripts/fuzz.sh [seconds per harness (default 60)] [harness names...]
set -euo pipefail
seconds=${1:-60}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DTAVELIN_FUZZ=ON -DTAVELIN_WINDOWS_PARTS=OFF >/dev/null
cmake --build "$build" -j"${TAVELIN_JOBS:-4}" --target fuzz_harnesses

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for harness in "$build"/bin/fuzz_*; do names+=("${harness##*/fuzz_}"); done
fi

failed=()
for name in "${names[@]}"; do
  corpus=$build/corpus/$name
  findings=$build/findings/$name
  mkdir -p "$corpus" "$findings"
  inputs=("$root/tests/fuzz/corpus/$name")
  [ -d "$root/tests/fuzz/regressions/$name" ] && inputs+=("$root/tests/fuzz/regressions/$name")
  echo "== fuzz_$name for ${seconds} s"
  # The first folder takes new inputs; the repository's are only read. The
  # code's own log (a line per damaged store) is closed; libFuzzer and the
  # sanitizers still report.
  if ! QT_QPA_PLATFORM=offscreen "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -max_len=16384 -close_fd_mask=2 -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "${inputs[@]}" \
      >"$build/fuzz_$name.log" 2>&1; then
    failed+=("$name")
    tail -n 40 "$build/fuzz_$name.log"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/fuzz_$name.log" | tr '\n' ' ' || true
  echo
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (inputs in $build/findings/)"
  exit 1
fi
echo "no findings"
