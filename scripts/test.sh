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
scripts/build.sh build -DTVX_SANITIZED_BUILD_DIR="$root/build-asan" -DTVX_FUZZ_BUILD_DIR="$root/build-fuzz"
# Prints how many tests ran and were skipped; as root a skip fails the run.
scripts/ctest-run.sh --test-dir build -j2 --output-on-failure --no-label-summary "$@"
