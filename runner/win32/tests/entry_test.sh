#!/usr/bin/env bash
# The Windows program's start-up under wine, as a user or an installer starts
# it: missing or broken core libraries, the core's null answer, the entry
# arguments and titles, and the hand-over to a running instance.
#   entry_test.sh <wine folder> <folder with tavelin.exe and the test cores>
set -uo pipefail
wine_folder=$1
bin=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$wine_folder/entry.XXXXXX")
trap 'jobs -p | xargs -r kill 2>/dev/null; rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL $*"; failures=$((failures + 1)); }
expect_eq() { # what got expected
  if [ "$2" != "$3" ]; then fail "$1: got [$2], expected [$3]"; else echo "PASS $1"; fi
}
expect_contains() { # what file text
  if grep -qF -- "$3" "$2"; then echo "PASS $1"; else fail "$1: [$3] not in $2:"; cat "$2"; fi
}
expect_lacks() { # what file text
  if grep -qF -- "$3" "$2" 2>/dev/null; then fail "$1: [$3] in $2"; else echo "PASS $1"; fi
}

# A folder holding the program and, when given, a core named libquillon.dll.
install() { # name core
  mkdir -p "$work/$1"
  cp "$bin/tavelin.exe" "$work/$1/"
  if [ -n "$2" ]; then cp "$bin/$2" "$work/$1/libquillon.dll"; fi
  echo "$work/$1"
}
run() { # folder args... ; prints stdout, returns the exit code
  local folder=$1
  shift
  (cd "$folder" && exec "$here/wine_prefix.sh" "$wine_folder" run "$folder/tavelin.exe" "$@" </dev/null 2>/dev/null)
}

crlf=$'\r'

# Missing library and missing exports: exact message on stdout, exit 1.
for case in ":Failed to load libquillon.dll." \
            "core_without_free_args.dll:Failed to get free_c_args." \
            "core_without_main_args.dll:Failed to get quillon_core_main."; do
  core=${case%%:*}
  message=${case#*:}
  folder=$(install "broken-${core:-none}" "$core")
  out=$(run "$folder"; echo "rc=$?")
  expect_eq "${core:-no core}: output and exit code" "$out" "$message$crlf"$'\n'"rc=1"
done

# The tool mode runs before the core is loaded; only the exact switch starts it.
folder=$(install tool "")
out=$(cd "$folder" && "$here/wine_prefix.sh" "$wine_folder" run "$folder/tavelin.exe" --service-control 2>&1 </dev/null; echo "rc=$?")
expect_eq "tool mode without arguments" "$out" "Quillon service control failed with Windows error 160$crlf"$'\n'"rc=160"
out=$(run "$folder" --service-controlx; echo "rc=$?")
expect_eq "a longer switch is a normal start" "$out" "Failed to load libquillon.dll.$crlf"$'\n'"rc=1"

# A library of the same name in the working folder is not the core.
folder=$(install planted "")
mkdir -p "$work/cwd"
cp "$bin/core_with_texts.dll" "$work/cwd/libquillon.dll"
out=$(cd "$work/cwd" && "$here/wine_prefix.sh" "$wine_folder" run "$folder/tavelin.exe" </dev/null 2>/dev/null; echo "rc=$?")
expect_eq "core only beside the program" "$out" "Failed to load libquillon.dll.$crlf"$'\n'"rc=1"

# The core handled the start itself: exit 0 without a window.
folder=$(install null core_null_answer.dll)
out=$(TAVELIN_STUB_LOG=$folder/log run "$folder"; echo "rc=$?")
expect_eq "null start-up answer exits 0 silently" "$out" "rc=0"
expect_lacks "null start-up answer starts no engine" "$folder/log" "engine started"

# Entry arguments: runner arguments (blanks and empty ones kept), then the core's texts.
folder=$(install texts core_with_texts.dll)
out=$(TAVELIN_STUB_LOG=$folder/log TAVELIN_STUB_CLOSE_AFTER_MS=300 run "$folder" --install "a b " ""; echo "rc=$?")
expect_eq "window closed: exit 0" "$out" "rc=0"
expect_contains "entry arguments" "$folder/log" "engine started with --install|a b ||--from-core|two words"
expect_contains "install title" "$folder/log" "title Tavelin - Install"
expect_contains "window created hidden" "$folder/log" "top-level visible 0"
expect_contains "channels opened" "$folder/log" "channel tavelin/host"

rm -f "$folder/log"
TEST_CORE_DISABLE_INSTALLATION=1 TAVELIN_STUB_LOG=$folder/log TAVELIN_STUB_CLOSE_AFTER_MS=300 run "$folder" --install x >/dev/null
expect_contains "install filter" "$folder/log" "engine started with x|--from-core|two words"
expect_contains "install filter gives the main title" "$folder/log" "title Tavelin"
expect_lacks "install filter: no install title" "$folder/log" "Install"

rm -f "$folder/log"
TEST_CORE_APP_NAME=Other TAVELIN_STUB_LOG=$folder/log TAVELIN_STUB_CLOSE_AFTER_MS=300 run "$folder" --cm >/dev/null
expect_contains "core's name in the connection-manager title" "$folder/log" "title Other - Connection Manager"

# Single instance: a running main window takes later starts of the same program.
main=$(install main core_with_texts.dll)
# It stays up for the whole sequence (the end of the test stops it): on a loaded machine
# a later start can take most of a minute, and one that found no window would become
# the main instance itself.
TAVELIN_STUB_LOG=$main/log TAVELIN_STUB_CLOSE_AFTER_MS=115000 run "$main" >/dev/null &
first=$!
for _ in $(seq 100); do grep -q "channel tavelin/host" "$main/log" 2>/dev/null && break; sleep 0.1; done
out=$(run "$main" "tavelin://connect/123"; echo "rc=$?")
expect_eq "link start handed over: exit 1" "$out" "rc=1"
expect_contains "running instance got the link" "$main/log" "tavelin://connect/123"
expect_lacks "running window hidden until asked" "$main/log" "top-level shown"
out=$(run "$main"; echo "rc=$?")
expect_eq "plain start shows the running window: exit 1" "$out" "rc=1"
for _ in $(seq 50); do grep -q "top-level shown" "$main/log" 2>/dev/null && break; sleep 0.1; done
expect_contains "plain start showed the running window" "$main/log" "top-level shown"
out=$(TAVELIN_STUB_LOG=$main/cm-log TAVELIN_STUB_CLOSE_AFTER_MS=300 run "$main" x --cm; echo "rc=$?")
expect_eq "--cm anywhere starts its own instance" "$out" "rc=0"
expect_contains "--cm instance ran" "$main/cm-log" "engine started with x|--cm"
other=$(install other core_with_texts.dll)
out=$(TAVELIN_STUB_LOG=$other/log TAVELIN_STUB_CLOSE_AFTER_MS=300 run "$other" "tavelin://connect/456"; echo "rc=$?")
expect_eq "another executable's window gets nothing" "$out" "rc=0"
expect_lacks "another executable's start not handed over" "$main/log" "tavelin://connect/456"
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null

echo "$failures failed"
[ "$failures" -eq 0 ]
