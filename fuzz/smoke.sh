#!/bin/sh
# A short fuzz run from a fresh seed corpus:
#   smoke.sh <fuzz target> <seconds> <work folder> [seed generator and its arguments]
# The generator's "@CORPUS@" argument becomes the corpus folder and
# "@SCRATCH@" a folder for its other output.
set -eu
target=$1 seconds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus" "$work/scratch"
if [ $# -gt 0 ]; then
  generator=$1
  shift
  args=""
  for arg in "$@"; do
    case $arg in
      @CORPUS@) arg=$work/corpus ;;
      @SCRATCH@) arg=$work/scratch ;;
    esac
    args="$args $arg"
  done
  # shellcheck disable=SC2086
  "$generator" $args
  [ -n "$(ls -A "$work/corpus")" ] || { echo "smoke: the seed generator wrote no seeds" >&2; exit 1; }
  echo "smoke: $(ls "$work/corpus" | wc -l) seeds"
fi
exec "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "$work/corpus"
