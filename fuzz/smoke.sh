#!/bin/sh
# A short fuzz run from a fresh seed corpus:
#   smoke.sh [-d <dictionary>] [-r <regression folder>] [-k] <fuzz target>
#            <seconds> <work folder> [seed generator and its arguments]
# Every input of the regression folder is replayed first, one run each; then
# the fuzzer starts from the seeds (which it runs first) with the dictionary.
# The generator's "@CORPUS@" argument becomes the corpus folder and
# "@SCRATCH@" a folder for its other output.
# -k keeps the work folder: the corpus grows there from run to run (the
# seeds are written into it again), an input that runs longer than 25
# seconds is a finding, and findings (crash-, leak-, timeout-, oom- inputs)
# are written to its "artifacts" folder. A regression input that fails ends
# the run with the fuzzer's status (a replay writes no artifact).
set -eu
dictionary="" regressions="" keep=""
while getopts d:r:k option; do
  case $option in
    d) dictionary=$OPTARG ;;
    r) regressions=$OPTARG ;;
    k) keep=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
target=$1 seconds=$2 work=$3
shift 3
if [ -n "$keep" ]; then
  rm -rf "$work/scratch"
else
  rm -rf "$work"
fi
mkdir -p "$work/corpus" "$work/scratch"
[ -z "$keep" ] || mkdir -p "$work/artifacts"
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
  for arg do
    shift
    case $arg in
      @CORPUS@) arg=$work/corpus ;;
      @SCRATCH@) arg=$work/scratch ;;
    esac
    set -- "$@" "$arg"
  done
  "$generator" "$@"
  [ -n "$(ls -A "$work/corpus")" ] || { echo "smoke: the seed generator wrote no seeds" >&2; exit 1; }
  echo "smoke: $(ls "$work/corpus" | wc -l) seeds"
fi
set -- -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1
[ -z "$dictionary" ] || set -- "$@" -dict="$dictionary"
[ -z "$keep" ] || set -- "$@" -timeout=25 -artifact_prefix="$work/artifacts/"
exec "$target" "$@" "$work/corpus"
