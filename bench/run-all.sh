#!/usr/bin/env bash
# Runs every benchmark and prints one table of their figures: for each job
# the figure, the limit it is compared with (measured in the same run), their
# ratio, the target and whether the figure meets it. Figures without a
# target show "-" there. Not a test: it prints figures and always ends with
# status 0 when every benchmark ran (1 when one could not run).
# Needs root (namespaces), like most of the benchmarks it runs.
#   bench/run-all.sh [build tree] [aarch64 build tree]
# The build tree (default build/) gets the programs and benchmarks it lacks;
# the aarch64 tree (default build-aarch64/, configured with
# cmake/aarch64-linux-gnu.cmake when missing) gets the three programs, for
# the size of utilbox on the target. Each benchmark's own output is kept in
# the folder named at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cross=${2:-build-aarch64}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}

logs=$(mktemp -d /var/tmp/tvx-bench-all.XXXXXX)
rows=$logs/rows
: >"$rows"
failed=0

say() { echo "run-all: $*" >&2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja >"$logs/configure.log" 2>&1 || { cat "$logs/configure.log" >&2; exit 1; }
fi
say "building the benchmarks and what they run in $build"
cmake --build "$build" -j2 --target \
  tvx_pdb_bench tvx_agents_bench lldp_parse_bench launchd_bench tvx_vendor_bench sysconf_bench \
  update_bench tvx_vendorctl_bench tvx_vendorctl_replay_bench modflash vendorctl utilbox \
  tvx_module_fixture_gen tvx_module_sim tvx_ctrl_daemon_sim tvx_nl80211_shim tvx_driver_sim >"$logs/build.log" 2>&1 ||
  { tail -20 "$logs/build.log" >&2; exit 1; }
build=$(cd "$build" && pwd)

# row JOB FIGURE LIMIT RATIO TARGET RESULT
row() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$rows"; }
not_run() { row "$1" "not run: $2" "-" "-" "${3:--}" "not run"; failed=1; }

# verdict RATIO OP BOUND: "met" or "missed" (OP: le, lt, ge).
verdict() {
  awk -v r="$1" -v op="$2" -v b="$3" 'BEGIN {
    ok = (op == "le") ? r <= b : (op == "lt") ? r < b : r >= b
    print ok ? "met" : "missed" }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# run NAME COMMAND...: the benchmark's output in $logs/NAME.txt; false when it failed.
run() {
  local name=$1
  shift
  say "running $name"
  if "$@" >"$logs/$name.txt" 2>&1; then return 0; fi
  say "$name failed (output in $logs/$name.txt)"
  return 1
}

# Service manager: feed latency, event service start, registration, idle memory.
if run launchd "$build/bench/launchd/launchd_bench"; then
  out=$logs/launchd.txt
  feed=$(awk '/^feed latency/ { print $(NF - 4) }' "$out")
  raw=$(awk '/^raw datagram/ { print $(NF - 4) }' "$out")
  r=$(ratio "$feed" "$raw")
  row "launchd event feed latency (median)" "$feed us" "relay process $raw us" "${r}x" "<= 1.5x" "$(verdict "$r" le 1.5)"
  cpu_feed=$(awk '/^processor time per event/ { print $(NF - 5) }' "$out")
  cpu_raw=$(awk '/^processor time per event/ { print $(NF - 1) }' "$out")
  row "launchd processor time per feed event" "$cpu_feed us" "relay process $cpu_raw us" "$(ratio "$cpu_feed" "$cpu_raw")x" "-" "-"
  start=$(awk '/^event service start/ { print $(NF - 4) }' "$out")
  bare=$(awk '/^bare fork\+exec/ { print $(NF - 4) }' "$out")
  row "launchd event service start (median)" "$start us" "bare fork+exec $bare us" "$(ratio "$start" "$bare")x" "-" "-"
  reg=$(awk '/^register 1000/ { print $(NF - 3) }' "$out")
  row "launchd register 1000 definitions" "$reg ms" "-" "-" "-" "-"
  mem=$(awk '/^idle launchd/ { for (i = 1; i <= NF; ++i) if ($i == "private") print $(i + 1) }' "$out")
  row "launchd idle private memory, 100 services" "$mem KiB" "1024 KiB" "$(ratio "$mem" 1024)" "< 1 MiB" "$(verdict "$mem" lt 1024)"
else
  not_run "launchd (feed, start, registration, memory)" "see $logs/launchd.txt"
fi

# vendorctl replay of an event file next to cat of the same file.
if run vendorctl-replay "$build/bench/vendorctl-frontend/tvx_vendorctl_replay_bench"; then
  out=$logs/vendorctl-replay.txt
  for mode in text json; do
    for sink in pipe file; do
      set -- $(awk -v m="$mode" -v s="$sink:" '$1 == "replay" && $2 == m && $3 == s {
          for (i = 1; i <= NF; ++i) if ($i == "MB/s,") rate[++n] = $(i - 1)
          print rate[1], rate[2] }' "$out")
      r=$(ratio "${1:-0}" "${2:-0}")
      option=$([ "$mode" = json ] && echo "-j -r" || echo "-r")
      row "vendorctl $option replay to a $sink" "${1:-?} MB/s" "cat ${2:-?} MB/s" "${r}x" ">= 0.5x" "$(verdict "$r" ge 0.5)"
    done
  done
else
  not_run "vendorctl replay (text, JSON; pipe, file)" "see $logs/vendorctl-replay.txt" ">= 0.5x"
fi

# vendorctl front end: live events through the JSON listener.
if run vendorctl-frontend "$build/bench/vendorctl-frontend/tvx_vendorctl_bench"; then
  out=$logs/vendorctl-frontend.txt
  live=$(awk '/^live events through/ { for (i = 1; i <= NF; ++i) if ($i == "events/s") print $(i - 1) }' "$out")
  row "vendorctl live events, JSON listener" "${live:-?} events/s" "-" "-" "-" "-"
else
  not_run "vendorctl live events, JSON listener" "see $logs/vendorctl-frontend.txt"
fi

# Vendor library: decoded events next to raw reads, command round trips.
if run vendor "$build/bench/vendorctl/tvx_vendor_bench"; then
  out=$logs/vendor.txt
  decoded=$(awk '/^  decoded/ { print $(NF - 1) }' "$out")
  raw=$(awk '/^  raw \(same messages/ { print $(NF - 1) }' "$out")
  r=$(ratio "$decoded" "$raw")
  row "vendor events decoded" "$decoded events/s" "raw read $raw events/s" "${r}x" ">= 0.5x" "$(verdict "$r" ge 0.5)"
  lib=$(awk '/TvxManagedIface::SetPowerMode/ { print $(NF - 2) }' "$out")
  plain=$(awk '/raw generic netlink request/ { print $(NF - 2) }' "$out")
  row "vendor command round trips" "$lib /s" "raw generic netlink $plain /s" "$(ratio "$lib" "$plain")x" "-" "-"
else
  not_run "vendor events decoded" "see $logs/vendor.txt" ">= 0.5x"
fi

# sysconf save and load next to zlib and the raw device write.
if run sysconf "$build/bench/sysconf/sysconf_bench"; then
  out=$logs/sysconf.txt
  store=$(awk '/^sysconf save \+ load/ { print $(NF - 4) }' "$out")
  floor=$(awk '/^compress2 level 9/ { print $(NF - 4) }' "$out")
  r=$(ratio "$store" "$floor")
  row "sysconf save + load, 64 KB" "$store us" "compress2 + raw write $floor us" "${r}x" "<= 1.5x" "$(verdict "$r" le 1.5)"
else
  not_run "sysconf save + load, 64 KB" "see $logs/sysconf.txt" "<= 1.5x"
fi

# update -c next to sha256sum and sha1sum.
if run update "$build/bench/update/update_bench"; then
  out=$logs/update.txt
  while IFS=$'\t' read -r what a tool b; do
    r=$(ratio "$a" "$b")
    row "update -c $what" "$a ms" "$tool $b ms" "${r}x" "<= 1.2x" "$(verdict "$r" le 1.2)"
  done < <(awk '/ update -c .* ratio / {
      for (i = 1; i <= NF; ++i) if ($i == "update") u = i
      what = $1; for (i = 2; i < u; ++i) what = what " " $i
      printf "%s\t%s\t%s\t%s\n", what, $(u + 2), $(u + 4), $(u + 5) }' "$out")
else
  not_run "update -c" "see $logs/update.txt" "<= 1.2x"
fi

# LLDP server parser next to a bare TLV header walk.
if run lldp "$build/bench/discovery/lldp_parse_bench"; then
  out=$logs/lldp.txt
  parsed=$(awk '/^lldp-server parser:/ { print $3 }' "$out")
  walked=$(awk '/^TLV header walk only:/ { print $5 }' "$out")
  row "lldp-server parser" "$parsed frames/s" "TLV header walk $walked frames/s" "$(ratio "$parsed" "$walked")x" "-" "-"
else
  not_run "lldp-server parser" "see $logs/lldp.txt"
fi

# PDB reading and writing (Google Benchmark: one row per case).
if run pdb "$build/bench/pdb/tvx_pdb_bench" --benchmark_format=console; then
  while read -r name time unit; do
    row "pdb $name" "$time $unit" "-" "-" "-" "-"
  done < <(awk '/^BM_/ { print $1, $2, $3 }' "$logs/pdb.txt")
else
  not_run "pdb read and write" "see $logs/pdb.txt"
fi

# modflash -i through each agent (it runs the agent benchmark first: the link limit).
if run imagelib bench/imagelib/tvx_imagelib_bench.sh "$build"; then
  out=$logs/imagelib.txt
  for agent in Bootloader UMAC; do
    for dir in write read; do
      awk -v a="$agent" -v d="$dir" '$1 == a && $2 == d {
          for (i = 1; i <= NF; ++i) {
            if ($i == "agent" && !ag) ag = $(i + 1)
            if ($i == "byte-per-read") by = $(i + 2)
          }
          printf "%s\t%s\n", ag, by }' "$out" | while IFS=$'\t' read -r ag by; do
        row "$agent agent $dir, 1 MiB" "$ag B/s" "byte-per-read client $by B/s" "$(ratio "$ag" "$by")x" "-" "-"
      done
    done
    secs=$(awk -v a="$agent" '$1 == a && $2 == "erase" { for (i = 1; i <= NF; ++i) if ($i == "write+verify") print $(i + 1) }' "$out")
    link=$(awk -v a="$agent" '$1 == a && $2 == "link" { print $6 }' "$out")
    r=$(awk -v a="$agent" '$1 == a && $2 == "link" { print $9 }' "$out")
    row "modflash -i write+verify 1 MiB via $agent" "$secs s" "link limit $link s" "${r}x" "-" "-"
    peak=$(awk -v a="$agent" '$1 == a && $2 == "peak" { print $4 }' "$out")
    limit=$(awk -v a="$agent" '$1 == a && $2 == "peak" { for (i = 1; i <= NF; ++i) if ($i == "limit)") print $(i - 2) }' "$out")
    r=$(ratio "$peak" "$limit")
    row "modflash -i peak memory via $agent" "$peak KB" "image + 8 MB $limit KB" "$r" "<= limit" "$(verdict "$r" le 1)"
  done
else
  not_run "modflash -i and the agents" "see $logs/imagelib.txt"
fi

# stats -a next to ip.
if run stats bench/stats/tvx_stats_bench.sh "$build"; then
  out=$logs/stats.txt
  st=$(awk '$1 == "stats" && $2 == "-a" && $3 == "median" { print $4 }' "$out")
  r=$(awk -F': ' '/^stats -a \/ / { print $2 }' "$out")
  row "stats -a, 100 interfaces, 32 peers" "$st ms" "ip -j -s link + ip -j addr" "${r}x" "-" "-"
else
  not_run "stats -a" "see $logs/stats.txt"
fi

# Size of utilbox on the target.
if [ ! -f "$cross/CMakeCache.txt" ]; then
  say "configuring $cross for the size of the programs on aarch64"
  cmake -S . -B "$cross" -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake -DTVX_BUILD_BENCHMARKS=OFF \
    >"$logs/configure-aarch64.log" 2>&1 || say "cannot configure $cross"
fi
if run size bench/size/tvx_size.sh "$build" "$cross"; then
  kib=$(awk '/^utilbox on aarch64:/ { print $4 }' "$logs/size.txt")
  goal=$(awk '/^utilbox on aarch64:/ { print $(NF - 1) }' "$logs/size.txt")
  r=$(ratio "$kib" "$goal")
  row "utilbox stripped size on aarch64" "$kib KiB" "$goal KiB" "$r" "< $goal KiB" "$(verdict "$kib" lt "$goal")"
else
  not_run "utilbox stripped size on aarch64" "see $logs/size.txt"
fi

echo
awk -F'\t' '
  { for (i = 1; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END {
    split("job|figure|limit (same run)|ratio|target|result", head, "|")
    for (i = 1; i <= 6; ++i) if (length(head[i]) > w[i]) w[i] = length(head[i])
    line = ""
    for (i = 1; i <= 6; ++i) line = line sprintf("%-*s  ", w[i], head[i])
    print line
    line = ""
    for (i = 1; i <= 6; ++i) { dash = sprintf("%*s", w[i], ""); gsub(/ /, "-", dash); line = line dash "  " }
    print line
    for (r = 1; r <= NR; ++r) {
      line = ""
      for (i = 1; i <= 6; ++i) line = line sprintf("%-*s  ", w[i], cell[r, i])
      print line
    }
  }' "$rows"
echo
echo "met: $(grep -c $'\tmet$' "$rows"), missed: $(grep -c $'\tmissed$' "$rows"), not run: $(grep -c $'\tnot run$' "$rows"); outputs in $logs"
exit $failed
