#!/bin/sh
# Guest side of the comparison of the simulated control daemons with the
# stock ones (run inside a virtual machine test with mac80211_hwsim radios=2
# loaded): the stock wpa_supplicant drives wlan0 and the stock hostapd an
# access point on wlan1; the simulator serves the same interfaces at sockets
# of its own and passes VENDOR commands to the same kernel driver. Every
# request of vendor-requests.txt goes to both, and the answers must agree
# byte for byte and be the answer the table records. Every answer is written to
# /vm/share/vendor-answers.txt (daemon, request, stock answer, simulator's
# answer, in hex). Then global sockets at a path of 107 characters and at an
# abstract name, bound by both, must answer the stock client library. One
# "ok: ..." or "FAIL: ..." line per check.
#   vendor-compare-guest.sh CTRL_DAEMON_SIM CTRL_REQUEST
sim=$1
request=$2
here=$(dirname "$0")
. "$here/../../../../tests/vm/guest-checks.sh"
answers=/vm/share/vendor-answers.txt
: > "$answers"

# Waits up to 20 s for a control socket to answer PING.
serves() {
  n=0
  while [ $n -lt 200 ]; do
    [ "$(printf PING | "$request" "$1" 2>/dev/null)" = PONG ] && return 0
    sleep 0.1
    n=$((n + 1))
  done
  return 1
}

cat > /run/compare-hostapd.conf <<'CONF'
interface=wlan1
driver=nl80211
ctrl_interface=/run/stock-hostapd
ssid=vendor-compare
hw_mode=g
channel=1
CONF
wpa_supplicant -B -P /run/stock-wpa.pid -i wlan0 -D nl80211 -C /run/stock-wpa -g /run/stock-wpa-global \
  > /run/stock-wpa.log 2>&1
hostapd -B -P /run/stock-hostapd.pid -g /run/stock-hostapd-global /run/compare-hostapd.conf \
  > /run/stock-hostapd.log 2>&1
"$sim" --kind wpa_supplicant --global /run/sim-wpa-global --dir /run/sim-wpa --iface wlan0 > /dev/null &
sim_wpa=$!
"$sim" --kind hostapd --global /run/sim-hostapd-global --dir /run/sim-hostapd --iface wlan1 > /dev/null &
sim_hostapd=$!
for socket in /run/stock-wpa/wlan0 /run/stock-hostapd/wlan1 /run/sim-wpa/wlan0 /run/sim-hostapd/wlan1; do
  check "$socket answers PING" serves "$socket"
done

# compare DAEMON STOCK_SOCKET SIM_SOCKET EXPECTED COMMAND
compare() {
  stock=$(printf '%b' "$5" | "$request" --hex "$2") || stock="no reply"
  simulated=$(printf '%b' "$5" | "$request" --hex "$3") || simulated="no reply"
  printf '%s\t%s\t%s\t%s\n' "$1" "$5" "$stock" "$simulated" >> "$answers"
  what="$1 '$5': stock $stock, simulator $simulated"
  if [ "$stock" != "$simulated" ]; then
    bad "$what: the answers differ"
  elif [ "$4" != "$stock" ]; then
    bad "$what: $4 expected"
  else
    ok "$what"
  fi
}

while read -r socket expected command; do
  case $socket in
    iface)
      compare wpa_supplicant /run/stock-wpa/wlan0 /run/sim-wpa/wlan0 "$expected" "$command"
      compare hostapd /run/stock-hostapd/wlan1 /run/sim-hostapd/wlan1 "$expected" "$command"
      ;;
    wpa_supplicant-global)
      compare wpa_supplicant /run/stock-wpa-global /run/sim-wpa-global "$expected" "$command" ;;
    hostapd-global)
      compare hostapd /run/stock-hostapd-global /run/sim-hostapd-global "$expected" "$command" ;;
  esac
done < "$here/vendor-requests.txt"

# The radio's own commands, which this driver refuses, on their way to the
# kernel: netlink captured on nlmon0 into /vm/share/vendor-netlink.pcapng,
# each request sent by the stock daemon and then by the simulator, for the
# host to compare (vendor-netlink-check.sh). The capture also holds iw's
# look-up of the nl80211 family, which the dissector needs.
capture=/vm/share/vendor-netlink.pcapng
modprobe nlmon && ip link add nlmon0 type nlmon && ip link set nlmon0 up
dumpcap -q -i nlmon0 -w "$capture" > /run/dumpcap.log 2>&1 &
dumpcap=$!
# Makes nl80211 traffic until the capture file grows past $1 bytes: what was
# captured before is then in the file (dumpcap writes in order).
grown() {
  n=0
  while [ $n -lt 200 ]; do
    iw dev wlan0 info > /dev/null 2>&1
    [ "$(stat -c %s "$capture" 2>/dev/null || echo 0)" -gt "$1" ] && return 0
    sleep 0.1
    n=$((n + 1))
  done
  return 1
}
check "netlink is captured on nlmon0" grown 2048
while read -r command; do
  for pair in "/run/stock-wpa/wlan0 /run/sim-wpa/wlan0" "/run/stock-hostapd/wlan1 /run/sim-hostapd/wlan1"; do
    for socket in $pair; do printf '%s' "$command" | "$request" "$socket" > /dev/null; done
  done
done <<'REQUESTS'
VENDOR 02a5c3 127 1800000000000000617f0101
VENDOR 02a5c3 127 1800000000000000617f0101 nested=0
VENDOR 02a5c3 127 0E00000000000000617f010101
VENDOR 02a5c3 127 1D0000000000000000
REQUESTS
check "the capture holds the requests" grown "$(stat -c %s "$capture")"
kill "$dumpcap"
wait "$dumpcap"

kill "$sim_wpa" "$sim_hostapd" "$(cat /run/stock-wpa.pid)" "$(cat /run/stock-hostapd.pid)" 2>/dev/null
wait "$sim_wpa" "$sim_hostapd"

# Global control paths at the edge of a socket address, bound by the stock
# wpa_supplicant and by the simulator alike and reached by the daemons' own
# client library: a path of 107 characters, and an abstract name (which the
# stock daemon binds padded to the whole address).
pad=$(printf '%0101d' 0)
wpa_supplicant -B -P /run/stock-long.pid -g "/run/s$pad" > /run/stock-long.log 2>&1
wpa_supplicant -B -P /run/stock-abstract.pid -g @abstract:tvx-stock-global > /run/stock-abstract.log 2>&1
"$sim" --kind wpa_supplicant --global "/run/t$pad" --dir /run/sim-long > /dev/null &
sim_long=$!
"$sim" --kind wpa_supplicant --global @abstract:tvx-sim-global --dir /run/sim-abstract > /dev/null &
sim_abstract=$!
for socket in "/run/s$pad" @abstract:tvx-stock-global "/run/t$pad" @abstract:tvx-sim-global; do
  check "the global socket $socket (${#socket} characters) answers PING" serves "$socket"
done
kill "$sim_long" "$sim_abstract" "$(cat /run/stock-long.pid)" "$(cat /run/stock-abstract.pid)" 2>/dev/null
wait "$sim_long" "$sim_abstract"
checks_passed
