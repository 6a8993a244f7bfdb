#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh <dir> [--target <t>] [cmake options...]
# (all targets, or only <t> and what it needs)
set -euo pipefail
. "$(dirname "$0")/compiler-cache.sh"
dir=$1; shift
target=()
if [ "${1:-}" = --target ]; then target=(--target "$2"); shift 2; fi
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" "${target[@]}"
