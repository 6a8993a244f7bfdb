#!/usr/bin/env bash
# A longer fuzz run of one target: scripts/fuzz.sh <target> [seconds]
# Keeps the corpus in fuzz/corpus-<target>/ (not committed); uses the
# target's dictionary (fuzz/<folder>/<target>.dict) when it has one.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1; seconds=${2:-600}
scripts/setup.sh
scripts/build.sh build-fuzz -DTVX_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
mkdir -p "fuzz/corpus-$target"
dictionary=$(find fuzz -name "$target.dict" | head -1)
exec "$(find build-fuzz -name "$target" -type f -executable | head -1)" \
  -max_total_time="$seconds" ${dictionary:+-dict="$dictionary"} "fuzz/corpus-$target"
