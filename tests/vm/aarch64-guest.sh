#!/bin/sh
# Guest side of the aarch64 boot: the installed programs on the arm64 kernel,
# without a flash. Writes the start scripts and becomes `init` (PID 1);
# launchd's service "/etc/vm-check.sh" checks the applets, writing "ok: ..."
# or "FAIL: ..." lines to the result, and ends the VM through SIGTERM to
# init, whose "/etc/rc.stop" adds PASS when nothing failed.
share=/vm/share
fail() { echo "FAIL: prepare: $*" >> $share/result; sync; /bin/busybox reboot -f; }
mkdir -p /etc /tmp /var/run /var/lock /root || fail "cannot make the root's folders"
touch /init-debug   # init's log goes to the console, which the runner keeps

cat > /etc/vm-lib.sh <<'LIB'
SHARE=/vm/share
ok() { echo "ok: $*" >> $SHARE/result; }
bad() { echo "FAIL: $*" >> $SHARE/result; }
check() { what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
# Waits up to 30 s for a condition.
wait_until() {
  n=0
  while ! "$@"; do
    n=$((n + 1)); [ $n -ge 300 ] && return 1; sleep 0.1
  done
}
has() { grep -q -- "$2" "$1" 2>/dev/null; }
LIB

cat > /etc/rc.sysinit <<'EOF2'
#!/bin/sh
mkdir -p /tmp/launchd/services /tmp/launchd/events /tmp/launchd/periodic /etc/evdefs
# A uevent definition for the veth that the checks plug in.
echo '{"event":"va-added","properties":{"ACTION":"add","INTERFACE":"va"},"attributes":{"type":"1"}}' \
  > /etc/evdefs/va.json
# An event service that the uevent starts, with the event's variables.
printf '#!/bin/sh\necho "$EVENT $INTERFACE" >> /tmp/va-events\n' > /etc/va-event.sh
echo '{"task":{"command":"/bin/sh /etc/va-event.sh","events":["va-added"]}}' > /tmp/launchd/events/va.json
echo '{"task":{"command":"/bin/sh /etc/vm-check.sh"}}' > /tmp/launchd/services/vm-check.json
EOF2

cat > /etc/vm-check.sh <<'EOF2'
#!/bin/sh
. /etc/vm-lib.sh
: > $SHARE/services-ready
ok "launchd runs its services"
launchd=$(pidof launchd)
check "init is PID 1, the installed utilbox" test "$(readlink /proc/1/exe)" = /usr/sbin/utilbox
check "launchd runs once, a child of init" test -n "$launchd" -a "$(awk '/^PPid:/ {print $2}' /proc/$launchd/status)" = 1
check "launchd's event feed is up" wait_until test -S /var/run/launchd.evfeed.sock

# Event sources: rtnetlink (route) events and uevents of a hot-plugged veth.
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

# logctl against launchd: the listing, then a level written with ptrace.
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

# The monitors on the veth pair.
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
# modflash against a simulated module (UMAC) on its USB serial port: the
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

# vendorctl against the simulated driver serving a veth, its generic netlink
# sockets led there by the preloaded shim.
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
cp /tmp/feed.txt /tmp/*.out /tmp/listed /tmp/logctl.err $SHARE/ 2>/dev/null
kill -TERM 1
exec sleep 1000000
EOF2

cat > /etc/rc.console <<'EOF2'
#!/bin/sh
exec sleep 1000000
EOF2

cat > /etc/rc.stop <<'EOF2'
#!/bin/sh
. /etc/vm-lib.sh
ok "rc.stop runs on SIGTERM"
grep -q '^FAIL' $SHARE/result || echo PASS >> $SHARE/result
sync
EOF2
chmod 755 /etc/rc.sysinit /etc/rc.console /etc/rc.stop /etc/vm-check.sh
# The flash-free path: the initramfs is the root.
export INITRAMFS=1
# init makes the early mounts itself, as on a real boot.
umount /sys /proc
exec /sbin/init
