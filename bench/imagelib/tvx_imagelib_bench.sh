#!/usr/bin/env bash
# Flash-and-verify throughput of modflash on the simulated module: a 1 MiB
# firmware image written with "modflash -i" (erase, write in 8192-byte
# blocks, each read back and compared) through the boot loader and the UMAC
# agent, on a 2048 KB flash (the firmware section of a 1 MB flash is
# smaller than 1 MiB). Prints seconds, payload bytes per second, the ratio
# to the serial link's limit as the agent benchmark (bench/agents) measures
# it in the same run, the processor time and the peak memory of modflash
# (/usr/bin/time -v). On a busy machine the seconds follow the load; the
# processor time of modflash much less so.
#
# With a second build folder (an older build of modflash, say of the commit
# before a change), the runs of the two builds alternate, ROUNDS times each
# (default 3), and the median figures of both are printed: the "before" and
# "after" of the change on the same machine at the same time.
# Not a test: it prints figures. Needs root (module namespace).
#   bench/imagelib/tvx_imagelib_bench.sh [build dir] [baseline build dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
baseline=""
[ -n "${2:-}" ] && baseline=$(cd "$2" && pwd)
rounds=${ROUNDS:-3}
[ -z "$baseline" ] && rounds=1
payload=1048576

work=$(mktemp -d /tmp/tvx-imagelib-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/modflash/app/tests/fixture/tvx_module_fixture_gen" "$work/fx" $payload
image=$work/fx/image.bin
size=$(stat -c %s "$image")

echo "== Agent benchmark (the link limit), 1 MiB written and read per agent"
"$build/bench/agents/tvx_agents_bench" | tee "$work/agents.txt"

# "<agent> <write|read> ... byte-per-read client N B/s ... bulk-read client M B/s"
rate() {  # agent, direction, which ("agent", "byte", "bulk")
  awk -v a="$1" -v d="$2" -v w="$3" '$1 == a && $2 == d {
    for (i = 1; i <= NF; ++i) {
      if (w == "agent" && $i == "agent") { print $(i + 1); exit }
      if (w == "byte" && $i == "byte-per-read") { print $(i + 2); exit }
      if (w == "bulk" && $i == "bulk-read") { print $(i + 2); exit }
    }
  }' "$work/agents.txt"
}

# One "modflash -i" run of a build's modflash; appends "erase write total
# peak cpu" to $work/<label>.<mode>.
measure() {  # label, modflash, mode
  local out=$work/$1.$3.out
  TVX_BUILD_DIR=$build sim/module/tvx-module-run --sim "$build/sim/module/tvx_module_sim" \
    --module "--mode $3 --flash-size-kb 2048 --flash $work/$3.flash --net wlan0" \
    -- /usr/bin/time -v -o "$work/$3.time" "$2" -i "$image" >"$out"
  if ! cmp -s "$image" <(head -c "$size" "$work/$3.flash"); then
    echo "$1 $3: the flash does not hold the image" >&2
    exit 1
  fi
  rm -f "$work/$3.flash"
  echo "$(awk '/s Erased flash/ { sub(/s$/, "", $1); print $1 }' "$out")" \
       "$(awk '/s Wrote / { sub(/s$/, "", $1); print $1 }' "$out")" \
       "$(sed -n 's/.*SUCCESS (\(.*\)s)/\1/p' "$out")" \
       "$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$3.time")" \
       "$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/$3.time")" >>"$work/$1.$3"
}

# The median of each column of a figures file.
medians() {
  for column in 1 2 3 4 5; do
    awk -v c=$column '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  done | paste -sd ' '
}

report() {  # label, agent, erase, write, total, peak, cpu
  awk -v label="$1" -v agent="$2" -v size="$size" -v erase="$3" -v write="$4" -v total="$5" \
      -v peak="$6" -v cpu="$7" -v aw="$(rate "$2" write agent)" -v ar="$(rate "$2" read agent)" \
      -v cw="$(rate "$2" write byte)" -v cr="$(rate "$2" read byte)" \
      -v bw="$(rate "$2" write bulk)" -v br="$(rate "$2" read bulk)" 'BEGIN {
    link = size / cw + size / cr      # the protocol client: one byte per read
    bulk = size / bw + size / br      # a client that reads in bulk
    agents = size / aw + size / ar    # the agent alone, same bytes
    printf "%s%-10s erase %.2f s, write+verify %.2f s (%.0f payload B/s), whole run %.2f s, modflash processor time %.2f s\n",
           label, agent, erase, write, size / write, total, cpu
    printf "%s%-10s link limit (byte-per-read client) %.2f s: ratio %.2f | bulk client %.2f s: ratio %.2f | agent alone %.2f s: ratio %.2f\n",
           label, agent, link, write / link, bulk, write / bulk, agents, write / agents
    printf "%s%-10s peak memory %d KB (image %d KB + 8 MB = %d KB limit)\n",
           label, agent, peak, size / 1024, size / 1024 + 8192
  }'
}

echo
echo "== modflash -i with a $size-byte image"
[ -n "$baseline" ] && echo "   (before: $baseline, after: $build; $rounds alternating runs each, medians)"
for mode in bootloader umac; do
  agent=$([ $mode = bootloader ] && echo Bootloader || echo UMAC)
  for _ in $(seq "$rounds"); do
    [ -n "$baseline" ] && measure before "$baseline/modflash/app/modflash" $mode
    measure after "$build/modflash/app/modflash" $mode
  done
  if [ -n "$baseline" ]; then
    # shellcheck disable=SC2046
    report "before: " $agent $(medians "$work/before.$mode")
    # shellcheck disable=SC2046
    report "after:  " $agent $(medians "$work/after.$mode")
  else
    # shellcheck disable=SC2046
    report "" $agent $(medians "$work/after.$mode")
  fi
done
