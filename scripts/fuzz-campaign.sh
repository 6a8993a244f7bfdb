#!/usr/bin/env bash
# A fuzz campaign: every fuzz target (or the ones named) for a given time,
# several at once, each started the way its smoke run starts (regression
# inputs replayed, seeds written, its dictionary), with its corpus kept and
# grown from campaign to campaign outside the clone:
#   scripts/fuzz-campaign.sh [-t <seconds>] [-j <jobs>] [-c <corpus folder>] [<target>...]
# -t: the time of each target (600); -j: targets run at once (the machine's
# cores); -c: the folder of the corpora (else $TVX_FUZZ_CORPORA, else
# $XDG_CACHE_HOME/tvx-fuzz, else /var/tmp/tvx-fuzz). <folder>/<target>/ holds
# the target's corpus, its findings ("artifacts") and the log of its last run.
# Prints a table: target, runs, edges covered, corpus inputs and size,
# findings of this campaign (crash, leak, timeout and oom inputs; a run that
# failed without one shows its exit status), the findings' paths below it.
# Exit status: 0 without findings, 1 with findings, 2 for a wrong command line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
usage() {
  echo "usage: $0 [-t <seconds>] [-j <jobs>] [-c <corpus folder>] [<target>...]" >&2
  exit 2
}
seconds=600
jobs=$(nproc)
corpora=${TVX_FUZZ_CORPORA:-${XDG_CACHE_HOME:+$XDG_CACHE_HOME/tvx-fuzz}}
corpora=${corpora:-/var/tmp/tvx-fuzz}
while getopts t:j:c: option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    c) corpora=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz-campaign: -t takes seconds, not \"$seconds\"" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz-campaign: -j takes a number of jobs, not \"$jobs\"" >&2; exit 2; }
mkdir -p "$corpora"
corpora=$(cd "$corpora" && pwd -P)
case $corpora/ in
  "$root"/*) echo "fuzz-campaign: the corpora must lie outside the clone, not in $corpora" >&2; exit 2 ;;
esac

cd "$root"
scripts/setup.sh
scripts/build.sh build-fuzz --target tvx_fuzz_targets \
  -DTVX_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
listing=$root/build-fuzz/fuzz-targets
if [ $# -eq 0 ]; then
  set -- $(ls "$listing")
fi
for target in "$@"; do
  [ -f "$listing/$target" ] || { echo "fuzz-campaign: no fuzz target \"$target\" (see $listing)" >&2; exit 2; }
done

# One target's run: its smoke run's arguments with this campaign's time and
# its kept folder; the log and the exit status go into that folder.
run_target() {
  local target=$1 line arguments=() status=0
  while IFS= read -r line; do
    case $line in
      @SECONDS@) line=$seconds ;;
      @WORK@) line=$corpora/$target ;;
    esac
    arguments+=("$line")
  done <"$listing/$target"
  mkdir -p "$corpora/$target"
  echo "fuzz-campaign: $target for $seconds s"
  fuzz/smoke.sh -k "${arguments[@]}" >"$corpora/$target/last.log" 2>&1 || status=$?
  echo "$status" >"$corpora/$target/last.status"
}
export -f run_target
export seconds corpora listing
start=$corpora/.campaign-start
touch "$start"
printf '%s\0' "$@" | xargs -0 -n 1 -P "$jobs" bash -c 'run_target "$1"' run_target

findings=()
printf '\n%-28s %12s %8s %18s  %s\n' target runs edges corpus findings
for target in "$@"; do
  work=$corpora/$target
  log=$work/last.log
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || true)
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#' || true)
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || true)
  inputs=$(find "$work/corpus" -type f 2>/dev/null | wc -l)
  size=$(du -sk "$work/corpus" 2>/dev/null | cut -f 1)
  found=()
  if [ -d "$work/artifacts" ]; then
    while IFS= read -r artifact; do found+=("$artifact"); done < <(
      find "$work/artifacts" -type f -newer "$start" \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  fi
  status=$(cat "$work/last.status")
  summary=none
  if [ ${#found[@]} -gt 0 ]; then
    summary=$(printf '%s\n' "${found[@]##*/}" | cut -d - -f 1 | sort | uniq -c | awk '{printf "%s%d %s", (NR > 1 ? ", " : ""), $1, $2}')
    findings+=("${found[@]}")
  elif [ "$status" != 0 ]; then
    summary="exit status $status"
    findings+=("$log (exit status $status)")
  fi
  printf '%-28s %12s %8s %18s  %s\n' "$target" "${runs:--}" "${edges:--}" "$inputs ($size KB)" "$summary"
done
if [ ${#findings[@]} -gt 0 ]; then
  echo
  echo "Findings:"
  printf '  %s\n' "${findings[@]}"
  exit 1
fi
