#!/usr/bin/env bash
# Flash-and-verify throughput of modflash on the simulated module: a 1 MiB
# firmware image written with "modflash -i" (erase, write in 8192-byte
# blocks, each read back and compared) through the boot loader and the UMAC
# agent, on a 2048 KB flash (the firmware section of a 1 MB flash is
# smaller than 1 MiB). Prints seconds, payload bytes per second, the ratio
# to the serial link's limit as the agent benchmark (bench/agents) measures
# it in the same run, and the peak memory of modflash (/usr/bin/time -v).
# Not a test: it prints figures. Needs root (module namespace).
#   bench/imagelib/tvx_imagelib_bench.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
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

echo
echo "== modflash -i with a $size-byte image"
for mode in bootloader umac; do
  agent=$([ $mode = bootloader ] && echo Bootloader || echo UMAC)
  TVX_BUILD_DIR=$build sim/module/tvx-module-run --sim "$build/sim/module/tvx_module_sim" \
    --module "--mode $mode --flash-size-kb 2048 --flash $work/$mode.flash --net wlan0" \
    -- /usr/bin/time -v -o "$work/$mode.time" "$build/modflash/app/modflash" -i "$image" >"$work/$mode.out"
  if ! cmp -s "$image" <(head -c "$size" "$work/$mode.flash"); then
    echo "$agent: the flash does not hold the image" >&2
    exit 1
  fi
  erase=$(awk '/s Erased flash/ { sub(/s$/, "", $1); print $1 }' "$work/$mode.out")
  write=$(awk '/s Wrote / { sub(/s$/, "", $1); print $1 }' "$work/$mode.out")
  total=$(sed -n 's/.*SUCCESS (\(.*\)s)/\1/p' "$work/$mode.out")
  peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$mode.time")
  awk -v agent="$agent" -v size="$size" -v erase="$erase" -v write="$write" -v total="$total" \
      -v peak="$peak" -v aw="$(rate "$agent" write agent)" -v ar="$(rate "$agent" read agent)" \
      -v cw="$(rate "$agent" write byte)" -v cr="$(rate "$agent" read byte)" \
      -v bw="$(rate "$agent" write bulk)" -v br="$(rate "$agent" read bulk)" 'BEGIN {
    link = size / cw + size / cr      # the protocol client: one byte per read
    bulk = size / bw + size / br      # a client that reads in bulk
    agents = size / aw + size / ar    # the agent alone, same bytes
    printf "%-10s erase %.2f s, write+verify %.2f s (%.0f payload B/s), whole run %.2f s\n",
           agent, erase, write, size / write, total
    printf "%-10s link limit (byte-per-read client) %.2f s: ratio %.2f | bulk client %.2f s: ratio %.2f | agent alone %.2f s: ratio %.2f\n",
           agent, link, write / link, bulk, write / bulk, agents, write / agents
    printf "%-10s peak memory %d KB (image %d KB + 8 MB = %d KB limit)\n",
           agent, peak, size / 1024, size / 1024 + 8192
  }'
done
