#!/bin/sh
# The benchmark runs from a checkout under /tmp, which its namespace covers
# with a tmpfs: copies of both programs there must still run it to the end.
set -eu
dir=$(mktemp -d /tmp/launchd-bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$1" "$dir/launchd_bench"
cp "$2" "$dir/utilbox"
LAUNCHD_BENCH_UTILBOX=$dir/utilbox "$dir/launchd_bench"
