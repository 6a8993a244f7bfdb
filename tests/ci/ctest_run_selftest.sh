#!/usr/bin/env bash
# scripts/ctest-run.sh on a tiny project: it prints how many tests ran and
# were skipped, and as root a skipped test fails the run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../scripts/ctest-run.sh
work=$(mktemp -d /tmp/ctest-run-selftest.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "not ok: $what"; failures=$((failures + 1)); fi
}
project() {  # project DIR SKIPS
  mkdir -p "$1"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(selftest NONE)'
    echo 'enable_testing()'
    echo 'add_test(NAME runs COMMAND true)'
    if [ "$2" = 1 ]; then
      echo 'add_test(NAME skips COMMAND sh -c "echo \"[  SKIPPED ] no reason\"")'
      echo 'set_tests_properties(skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")'
    fi
  } > "$1/CMakeLists.txt"
  cmake -S "$1" -B "$1/build" >/dev/null
}

project "$work/clean" 0
out=$("$runner" --test-dir "$work/clean/build" 2>&1); status=$?
check "a clean run passes" [ "$status" -eq 0 ]
check "a clean run is counted" grep -q "ctest-run: 1 tests ran, 0 skipped (of 1)" <<<"$out"

project "$work/skip" 1
out=$("$runner" --test-dir "$work/skip/build" 2>&1); status=$?
check "a skip is counted" grep -q "ctest-run: 1 tests ran, 1 skipped (of 2)" <<<"$out"
if [ "$(id -u)" -eq 0 ]; then
  check "as root a skip fails the run" [ "$status" -eq 1 ]
else
  check "without root a skip is reported only" [ "$status" -eq 0 ]
fi
[ "$failures" -eq 0 ]
