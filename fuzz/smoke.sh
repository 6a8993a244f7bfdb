#!/bin/sh
# A short fuzz run from a fresh seed corpus:
#   smoke.sh [-d <dictionary>] [-r <regression folder>] <fuzz target> <seconds>
#            <work folder> [seed generator and its arguments]
# Every input of the regression folder is replayed first, one run each; then
# the fuzzer starts from the seeds (which it runs first) with the dictionary.
# The generator's "@CORPUS@" argument becomes the corpus folder and
# "@SCRATCH@" a folder for its other output.
set -eu
dictionary="" regressions=""
while getopts d:r: option; do
  case $option in
    d) dictionary=$OPTARG ;;
    r) regressions=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
target=$1 seconds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus" "$work/scratch"
if [ -n "$regressions" ]; then
  count=0
  for input in "$regressions"/*; do
    [ -f "$input" ] || continue
    "$target" -rss_limit_mb=2048 "$input"
    count=$((count + 1))
  done
  [ "$count" -gt 0 ] || { echo "smoke: no inputs in $regressions" >&2; exit 1; }
  echo "smoke: $count regression inputs replayed"
fi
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
set -- -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1
[ -z "$dictionary" ] || set -- "$@" -dict="$dictionary"
exec "$target" "$@" "$work/corpus"
