#!/usr/bin/env bash
# Sets up the machine, builds every tree and runs every test.
# The sanitizer and fuzzer trees run as tests of the main tree, so the run
# ends with one ctest summary line, followed by the time each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

phases=()
# phase NAME COMMAND...: runs the command and keeps its wall time for the table.
phase() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  phases+=("$name|$((SECONDS - start))")
}
mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

phase "set-up" scripts/setup.sh
. scripts/compiler-cache.sh
phase "build build-asan" scripts/build.sh build-asan --target tvx_unit_tests -DTVX_SANITIZE=ON -DTVX_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
phase "build build-tsan" scripts/build.sh build-tsan --target tvx_tsan_tests -DTVX_SANITIZE_THREAD=ON -DTVX_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
phase "build build-fuzz" scripts/build.sh build-fuzz --target tvx_fuzz_targets -DTVX_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
# The programs at -O3: GCC warns there of things it does not see at -O2.
phase "build build-release" scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=OFF -DTVX_BUILD_BENCHMARKS=OFF
# The aarch64 tree is only configured here; its test in the main tree builds
# and runs what it needs.
phase "configure build-aarch64" cmake -S . -B build-aarch64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake -DTVX_BUILD_BENCHMARKS=OFF >/dev/null
phase "build build" scripts/build.sh build -DTVX_SANITIZED_BUILD_DIR="$root/build-asan" -DTVX_TSAN_BUILD_DIR="$root/build-tsan" -DTVX_FUZZ_BUILD_DIR="$root/build-fuzz" -DTVX_CROSS_BUILD_DIR="$root/build-aarch64"

# Prints how many tests ran and were skipped; as root a skip fails the run.
status=0
start=$SECONDS
scripts/ctest-run.sh --test-dir build -j2 --output-on-failure "$@" | tee build/ctest-run.log || status=$?
phases+=("tests (two at a time)|$((SECONDS - start))")
# What the fault-injection proofs found: cut or fault points tried, those that
# lost data, and the losses each proof found with its safeguard switched off;
# the aarch64 machine's boot time; the contract tables (outputs that cannot
# be written, hostile folders, exhausted descriptors) and the real tools'
# variants.
grep -hE '^(power cut:|mutation:|vm power cut:|Fault points tried:|aarch64 boot:|firmware vm: (time|private|root)|stdout contract:|contract:|hostile folders:|(descriptors|processes) (exhausted|back):|/tmp (full|back):|[0-9]+ variants, )' build/Testing/Temporary/LastTest.log 2>/dev/null || true

# The time table: each phase's wall time, then each test group's time summed
# over its tests (ctest's label summary; the groups overlap in wall time).
echo
printf '%-34s %8s\n' "phase" "time"
total=0
for p in "${phases[@]}"; do
  printf '%-34s %8s\n' "${p%|*}" "$(mmss "${p#*|}")"
  total=$((total + ${p#*|}))
done
printf '%-34s %8s\n' "whole run" "$(mmss "$total")"
sed -n '/^Label Time Summary:/,/^$/p' build/ctest-run.log |
  awk 'NR > 1 && NF >= 3 { sec = $3 + 0; printf "  tests labelled %-18s %8s\n", $1, sprintf("%d:%02d", sec / 60, sec % 60) }'
exit "$status"
