#!/usr/bin/env bash
# Sets up the machine, builds every tree and runs every test.
# The sanitizer and fuzzer trees run as tests of the main tree, so the run
# ends with one ctest summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
scripts/build.sh build-asan --target tvx_unit_tests -DTVX_SANITIZE=ON -DTVX_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
scripts/build.sh build-fuzz --target tvx_fuzz_targets -DTVX_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
# The programs at -O3: GCC warns there of things it does not see at -O2.
scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=OFF -DTVX_BUILD_BENCHMARKS=OFF
# The aarch64 tree is only configured here; its test in the main tree builds
# and runs what it needs.
cmake -S . -B build-aarch64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake -DTVX_BUILD_BENCHMARKS=OFF >/dev/null
scripts/build.sh build -DTVX_SANITIZED_BUILD_DIR="$root/build-asan" -DTVX_FUZZ_BUILD_DIR="$root/build-fuzz" -DTVX_CROSS_BUILD_DIR="$root/build-aarch64"
# Prints how many tests ran and were skipped; as root a skip fails the run.
status=0
scripts/ctest-run.sh --test-dir build -j2 --output-on-failure --no-label-summary "$@" || status=$?
# What the fault-injection proofs found: cut or fault points tried, those that
# lost data, and the losses each proof found with its safeguard switched off.
grep -hE '^(power cut:|mutation:|Fault points tried:)' build/Testing/Temporary/LastTest.log 2>/dev/null || true
exit "$status"
