#!/usr/bin/env bash
# `stats -a` on a network namespace with 100 interfaces (50 veth pairs, each
# end up with an IPv4 address and the even ones named eth*) and one 60 GHz
# radio with 32 peers (the simulated driver and hostapd, every peer reported
# by the radio), next to `ip -j -s link` and `ip -j addr` over the same
# interfaces in the same run. Prints for each the median wall time of ROUNDS
# runs (default 20) and the largest peak memory (/usr/bin/time), and the
# ratio of stats to the two ip commands together.
# Not a test: it prints figures. Needs root (private namespaces).
#   bench/stats/tvx_stats_bench.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
if [ -z "${TVX_STATS_BENCH_INSIDE:-}" ]; then
  exec env TVX_STATS_BENCH_INSIDE=1 unshare --mount --net --fork "$0" "$build"
fi
rounds=${ROUNDS:-20}
mount -t tmpfs tmpfs /run && mkdir /run/lock
mount -t tmpfs tmpfs /tmp
mount -t sysfs sysfs /sys
ip link set lo up
for i in $(seq 0 48); do
  ip link add eth$i type veth peer name port$i
  ip link set eth$i up && ip link set port$i up
  ip addr add 10.$((i / 200)).$((i % 200)).1/24 dev eth$i
  ip addr add 10.$((i / 200)).$((i % 200)).2/24 dev port$i
done
ip link add wlan0 type veth peer name wlan0p && ip link set wlan0 up && ip link set wlan0p up
ip route add default via 10.0.0.254
echo "interfaces: $(ip -o link | grep -vc ': lo:') (and lo)"

sim=$build/sim/driver/tvx_driver_sim
"$sim" --socket /tmp/nl.sock --control /tmp/ctl.sock --iface wlan0 > /tmp/driver.out &
while [ ! -S /tmp/ctl.sock ]; do sleep 0.05; done
{
  echo "wifi iface=wlan0 iftype=3 ssid=bench freq=60480 width=0 txpower=2000 noise=-90 bands=60g antennas=0x3"
  echo "mib iface=wlan0 60-7-7-2=38"
  for i in $(seq 1 32); do
    h=$(printf %x "$i")
    echo "station iface=wlan0 mac=02:00:00:00:00:$(printf %02x "$i") rx_bytes=$i tx_bytes=$i rx_packets=$i tx_packets=$i signal=-50 rx_bitrate=38500 tx_bitrate=46200 tx_mcs=9"
    echo "mib iface=wlan0 12-8-$h-1=01"
    echo "mib iface=wlan0 12-8-$h-4=0200000000$(printf %02x "$i")"
  done
} | while read -r request; do "$sim" --request /tmp/ctl.sock $request > /dev/null; done
printf 'interface=wlan0\nchannel=2\nwpa=2\nwpa_key_mgmt=WPA-PSK\nrsn_pairwise=CCMP\n' > /var/run/hostapd-wlan0.conf
"$build/sim/ctrl-daemon/tvx_ctrl_daemon_sim" --kind hostapd --iface wlan0 --driver /tmp/nl.sock > /tmp/hostapd.out &
while [ ! -S /var/run/hostapd/wlan0 ]; do sleep 0.05; done

export TVX_NL80211_SIM=/tmp/nl.sock
shim=$build/sim/driver/libtvx_nl80211_shim.so
# Wall time from hyperfine (median), peak memory from /usr/bin/time.
measure() {  # name, command...
  local name=$1; shift
  hyperfine -N --style none --warmup 3 --runs "$rounds" --export-json /tmp/run.json "$(printf '%q ' "$@")" > /dev/null
  local median peak=0 kb
  median=$(python3 -c 'import json; print("%.2f" % (json.load(open("/tmp/run.json"))["results"][0]["median"] * 1000))')
  for _ in 1 2 3; do
    kb=$(/usr/bin/time -f "%M" "$@" 2>&1 > /dev/null | tail -1)
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf "%-16s median %8s ms   peak %6d KB   (%d runs)\n" "$name" "$median" "$peak" "$rounds"
  echo "$median" >> /tmp/medians
}
: > /tmp/medians
measure "stats -a" env LD_PRELOAD="$shim" "$build/utilbox/utilbox" stats -a
measure "ip -j -s link" ip -j -s link
measure "ip -j addr" ip -j addr
measure "stats -s -i -e" "$build/utilbox/utilbox" stats -s -i -e
measure "stats -w" env LD_PRELOAD="$shim" "$build/utilbox/utilbox" stats -w
peers=$(grep -c '"peerIfName"' /var/run/stats/wireless.json)
echo "peers completed from the radio: $peers"
awk '{ ms[NR] = $1 } END { printf "stats -a / (ip -j -s link + ip -j addr): %.1f\n", ms[1] / (ms[2] + ms[3]) }' /tmp/medians
kill %1 %2 2>/dev/null || true
wait
