#!/usr/bin/env bash
# Runs ctest with the given arguments and prints how many tests ran and how
# many were skipped. As root (as CI runs) a skipped test fails the run: CI
# has root, namespaces and the virtual machine tier, so there a skip means a
# test did not run. Exit status: ctest's when it failed, else 1 for skips
# under root, else 0.
set -uo pipefail
log=$(mktemp /tmp/ctest-run.XXXXXX)
trap 'rm -f "$log"' EXIT
ctest "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log")
total=${total:-0}
echo "ctest-run: $((total - skipped)) tests ran, $skipped skipped (of $total)"
if [ "$status" -ne 0 ]; then exit "$status"; fi
if [ "$skipped" -gt 0 ] && [ "$(id -u)" -eq 0 ]; then
  echo "ctest-run: FAIL: $skipped tests were skipped on a machine that runs them all (root)" >&2
  grep -E '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" >&2
  exit 1
fi
if [ "$total" -eq 0 ]; then
  echo "ctest-run: FAIL: no test ran" >&2
  exit 1
fi
exit 0
