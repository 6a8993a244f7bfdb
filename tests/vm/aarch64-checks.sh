#!/bin/sh
# The checks of the aarch64 boot, run beside the firmware (started by
# aarch64-guest.sh before it became init; same namespaces as the firmware,
# whose root stays the initramfs on this flash-free path). Each check appends
# "ok: aarch64: ..." or "FAIL: aarch64: ..." to the result; at the end PASS
# (or the count of failures) and the firmware is powered off.
SHARE=/vm/share
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
failures=0
ok() { echo "ok: aarch64: $*" >> $SHARE/result; }
bad() { echo "FAIL: aarch64: $*" >> $SHARE/result; failures=$((failures + 1)); }
check() { what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
# Waits up to SECONDS (of the guest's clock) for a condition.
uptime_s() { cut -d. -f1 /proc/uptime; }
wait_for() {
  deadline=$(($(uptime_s) + $1)); shift
  while ! "$@" 2>/dev/null; do
    [ "$(uptime_s)" -ge $deadline ] && return 1; sleep 0.1
  done
}
wait_until() { wait_for 30 "$@"; }
has() { grep -q -- "$2" "$1" 2>/dev/null; }
lldpcli_peer() { timeout 20 /run/peer/lldpcli -u /run/peer/lldpd.socket "$@"; }
end_boot() {
  cp /tmp/feed.txt /tmp/*.out /tmp/listed /tmp/logctl.err /run/peer/lldpd.log /run/checks.log $SHARE/ 2>/dev/null
  if [ $failures -eq 0 ]; then echo PASS >> $SHARE/result; else echo "FAIL: aarch64: $failures checks failed" >> $SHARE/result; fi
  sync
  poweroff
  sleep 60
  echo "FAIL: aarch64: the firmware did not power off" >> $SHARE/result
  sync
  /bin/busybox reboot -f
}
give_up() { bad "$*"; end_boot; exit 1; }

# ---- the firmware comes up --------------------------------------------------
init_runs() { [ "$(readlink /proc/1/exe)" = /usr/sbin/utilbox ]; }
wait_for 120 init_runs || give_up "init is not the installed utilbox after 120 s: $(readlink /proc/1/exe)"
ok "init is PID 1, the installed utilbox"
# A firmware process by name (utilbox's links, so the process names).
pid_of() {
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm rest < "$stat" 2>/dev/null || continue
    [ "$comm" = "($1)" ] && [ "$(readlink /proc/$pid/exe)" = /usr/sbin/utilbox ] && { echo "$pid"; return 0; }
  done
  return 1
}
services_ready() {
  pid_of launchd >/dev/null && pid_of lldp-server >/dev/null &&
    test -s /var/run/stats/system.json && test -s /var/run/stats/interfaces.json &&
    test -s /var/run/stats/ethernet.json && test -s /var/run/cpustat &&
    test -e /var/run/lldp_server.json && test -e /var/run/mndp_sequence_eth0 &&
    test -e /var/log/lldp-send.log && test -e /var/log/cdp-send.log
}
if wait_for 300 services_ready; then
  : > $SHARE/services-ready
  ok "services ready $(cut -d' ' -f1 /proc/uptime) s after the kernel started"
else
  give_up "services not ready after 300 s: $(ls /tmp/launchd/* /var/run /var/run/stats /var/log 2>&1 | tr '\n' ' ')"
fi

# The private memory of the idle firmware's utilbox processes.
total=0 count=0
for pid in $(ls /proc | grep '^[0-9]*$'); do
  [ "$(readlink /proc/$pid/exe 2>/dev/null)" = /usr/sbin/utilbox ] || continue
  kib=$(awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' /proc/$pid/smaps_rollup 2>/dev/null) || continue
  total=$((total + kib)) count=$((count + 1))
done
echo "$total KiB in $count processes" > $SHARE/memory

# The flash-free path: no "rootfs_data", so no overlay; the root that the
# firmware was given stays, writable.
check "no overlay without a flash (no rootfs_data)" sh -c '! grep -q " / overlay " /proc/mounts'
check "the root is writable" sh -c 'echo x > /etc/.written && test "$(cat /etc/.written)" = x'
launchd=$(pid_of launchd)
check "launchd runs once, a child of init" test -n "$launchd" -a "$(awk '/^PPid:/ {print $2}' /proc/$launchd/status)" = 1
check "rc.sysinit named the host and addressed eth0" sh -c 'test "$(hostname)" = bridge && ip addr show eth0 | grep -q "inet 192.168.1.20/24"'
check "rc.sysinit handed launchd the firmware's services" sh -c \
  'for f in /etc/launchd/services/*.json /etc/launchd/periodic/*.json; do test -e /tmp/launchd/${f#/etc/launchd/} || exit 1; done'
check "lldp-server runs (process service)" pid_of lldp-server
check "stats wrote system.json" has /var/run/stats/system.json '"memory"'
check "stats wrote interfaces.json with eth0" has /var/run/stats/interfaces.json '"eth0"'
check "stats wrote ethernet.json" has /var/run/stats/ethernet.json '"ports"'
check "cpustat wrote the load for stats" grep -qE '^[01]\.[0-9]{4}$' /var/run/cpustat
for sender in lldp-send cdp-send mndp-send; do
  check "$sender ran without error$(head -c 300 /var/log/$sender.log | tr '\n' ' ' | sed 's/^./: &/')" test ! -s /var/log/$sender.log
done
check "mndp-send keeps its sequence for eth0" test -s /var/run/mndp_sequence_eth0

# ---- discovery against lldpd -------------------------------------------------
# neighbour PROTOCOL [hidden]: lldpd lists the bridge heard through PROTOCOL.
# (lldpd hides a neighbour's other protocols while it hears LLDP from it:
# "hidden" lists those too.)
neighbour() {
  lldpcli_peer show neighbors $2 > /tmp/neighbors.out 2>&1 &&
    awk -v via="via: *$1," '/via:/ { entry = ($0 ~ via) } entry && /SysName: *bridge$/ { found = 1 }
      END { exit !found }' /tmp/neighbors.out
}
peer_log() { head -c 400 /run/peer/lldpd.log | tr '\n' ' ' | sed 's/^./; lldpd: &/'; }
cp /run/peer/lldpd.log $SHARE/ 2>/dev/null
if wait_for 30 test -S /run/peer/lldpd.socket; then ok "lldpd runs in the peer's namespace"; else bad "lldpd runs in the peer's namespace$(peer_log)"; fi
check "lldpd lists the bridge (LLDP)" wait_for 60 neighbour LLDP
check "lldpd lists the bridge (CDPv2, lldpd -c; a hidden neighbour beside LLDP)" wait_for 60 neighbour CDPv2 hidden
# lldpd sends at once when told, instead of at its next interval.
lldpcli_peer update > /dev/null 2>&1
check "lldp-server lists lldpd (peer-switch)" wait_for 60 has /var/run/lldp_server.json '"peer-switch"'
cp /var/run/lldp_server.json /tmp/lldp_server.out 2>/dev/null

# ---- event sources: rtnetlink (route) events and uevents of a hot-plugged veth
check "launchd's event feed is up" wait_until test -S /var/run/launchd.evfeed.sock
evfeed -s > /tmp/feed.txt 2>&1 &
feed=$!
# Subscribed once an event of our own comes back.
subscribed() { evfeed -p vm-probe 2>/dev/null; sleep 0.2; has /tmp/feed.txt '"vm-probe"'; }
check "evfeed -p reaches the subscriber of evfeed -s" wait_until subscribed
ip link add va type veth || bad "ip link add va type veth"
check "uevent: the hot-plugged veth matches its definition" wait_until has /tmp/feed.txt '"va-added"'
check "uevent: the event service ran" wait_until has /tmp/va-events 'va-added va'
check "route event: interface-create" wait_until has /tmp/feed.txt '"interface-create".*"INTERFACE":"va"'
ip link set va up && ip link set veth0 up
check "route event: interface-up" wait_until has /tmp/feed.txt '"interface-up".*"INTERFACE":"va"'
check "route event: link-up" wait_until has /tmp/feed.txt '"link-up".*"INTERFACE":"va"'
kill $feed

# ---- logctl against launchd: the listing, then a level written with ptrace
utilbox --log4c-dump | sed 's/^[[:space:]]*//; s/[[:space:]]*$//' > /tmp/names
timeout 60 logctl -l -p $launchd > /tmp/listed 2> /tmp/logctl.err
check "logctl -l lists launchd's contexts (status 1)" test $? = 1
sed -i 's/^[[:space:]]*//; s/[[:space:]]*$//' /tmp/listed
check "the listing is the build's table ($(wc -l < /tmp/names) names)" \
  sh -c 'test -s /tmp/names && cmp -s /tmp/names /tmp/listed'
set -- $(utilbox --log4c-info | tr -d ,)
first=$(($1)) index=$(grep -n -x launchd.feed /tmp/names | cut -d: -f1)
level_word() { dd if=/proc/$launchd/mem bs=1 skip=$((first + (index - 1) * 24 + 16)) count=8 2>/dev/null | od -An -tu4 | tr -s ' ' | sed 's/^ //'; }
for level in fatal:7 trace:2; do
  timeout 60 logctl -p $launchd "launchd.f*=${level%:*}" > /tmp/set.out 2>&1
  check "logctl -p sets launchd.feed=${level%:*} (status 0)" test $? = 0
  got=$(level_word)
  check "launchd.feed's level word in launchd reads ${level#*:} 0 (read: $got)" test "$got" = "${level#*:} 0"
done
# Without standard input and output, as a service may start it.
timeout 60 logctl -p $launchd "launchd.f*=info" <&- >&- 2> /tmp/set.err
check "logctl -p without standard input and output (status 0)" test $? = 0
got=$(level_word)
check "launchd.feed's level word in launchd reads 4 0 (read: $got)" test "$got" = "4 0"
check "launchd goes on after the detach" sh -c "grep -q '^State:[[:space:]]*[SR]' /proc/$launchd/status"

# ---- the monitors on the veth pair
timeout 4 watchirq -i va > /tmp/watchirq.out 2>&1
check "watchirq prints rates of va" has /tmp/watchirq.out 'TX(p): [0-9]* RX(p): [0-9]* SUM: [0-9.]*Mbps'
bwmonitor -d -p 1 > /tmp/bw.out 2>&1 &
bw=$!
check "bwmonitor writes va's rates" wait_until has /var/run/stats/bwmonitor.json '"va"'
kill $bw
cpustat -c 2 1 > /tmp/cpustat.out 2>&1
check "cpustat ends after 2 samples" test $? = 0
check "cpustat prints 2 lines of load" test "$(grep -c '[0-9]' /tmp/cpustat.out)" -ge 2
stats -s -i > /tmp/stats.out 2>&1
check "stats -s -i ends with 0" test $? = 0
total=$(($(awk '/^MemTotal:/ {print $2}' /proc/meminfo) * 1024))
check "stats -s: the memory total is the kernel's ($total)" has /var/run/stats/system.json "\"total\": *$total[,}]"
check "stats -i lists va" has /var/run/stats/interfaces.json '"va"'

# ---- modflash against a simulated module (UMAC) on its USB serial port: the
# module's USB entry laid over /sys/bus, its pseudo-terminal as /dev/ttyACM0.
sim=/usr/lib/tvx-sim
mkdir -p /tmp/usb
$sim/tvx_module_sim --mode umac --product F002 --serial 0000000001 --net wlan0 \
  --flash /tmp/module-flash.bin --usb-root /tmp/usb --usb-dev 1-1 --tty ttyACM0 \
  --ready-file /tmp/usb/.ready > /tmp/module.out 2>&1 &
module=$!
if wait_until test -e /tmp/usb/.ready &&
   mount -t overlay overlay -o lowerdir=/tmp/usb/bus:/sys/bus /sys/bus 2> /tmp/module.out &&
   ln -s "$(readlink /tmp/usb/dev/ttyACM0)" /dev/ttyACM0 2> /tmp/module.out; then
  modflash -l > /tmp/modflash-l.out 2>&1
  check "modflash -l ends with 0" test $? = 0
  check "modflash -l lists the module" has /tmp/modflash-l.out '^(1) wlan0 PID: F002 SN: 0000000001$'
  modflash -kq > /tmp/modflash-kq.out 2>&1
  check "modflash -kq ends with 0" test $? = 0
  check "modflash -kq reads the flash size" has /tmp/modflash-kq.out '^Flash Size: 1024 \[Kb\]$'
  umount /sys/bus
else
  bad "the simulated module is not set up: $(cat /tmp/module.out)"
fi
kill $module

# ---- vendorctl against the simulated driver serving a veth, its generic
# netlink sockets led there by the preloaded shim.
ip link add tvx0 type veth || bad "ip link add tvx0 type veth"
$sim/tvx_driver_sim --socket /tmp/nl.sock --iface tvx0 --mib 12-10-1-2=00010000 \
  --ready-file /tmp/nl.ready > /tmp/driver.out 2>&1 &
driver=$!
if wait_until test -e /tmp/nl.ready; then
  TVX_NL80211_SIM=/tmp/nl.sock LD_PRELOAD=$sim/libtvx_nl80211_shim.so \
    vendorctl -i tvx0 -s qmib 61-7f-1-1 12-10-1-2 > /tmp/vendorctl.out 2>&1
  check "vendorctl qmib ends with 0" test $? = 0
  check "vendorctl reads both MIBs" sh -c "grep -qx 'Query MIB 61-7f-1-1 OK (len=1) 00' /tmp/vendorctl.out &&
    grep -qx 'Query MIB 12-10-1-2 OK (len=4) 00010000' /tmp/vendorctl.out"
else
  bad "the simulated driver did not start: $(cat /tmp/driver.out)"
fi
kill $driver
end_boot
