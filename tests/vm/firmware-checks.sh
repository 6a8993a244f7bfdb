#!/bin/sh
# The checks of one firmware boot, run beside the firmware (started by
# firmware-boot.sh in a mount namespace that keeps the host's root): they
# see the firmware's files through /proc/1/root and run its programs in its
# namespaces. They also run the peer: lldpd in a network namespace of its
# own behind lan0, the other end of the bridge's eth0.
#   firmware-checks.sh BOOT
# Each check appends "ok: boot N: ..." or "FAIL: boot N: ..." to the result;
# a boot that passes ends with PASS there before it reboots (fresh: the
# upgrade to image B; cut: the upgrade to image C that the host cuts) or
# powers off (updated, recovered, show). "show" writes what a user looks
# at on a bridge to the share's show.txt.
boot=$1
share=/vm/share
in=$share/in
fw=/proc/1/root
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
case $boot in
  fresh) n=1 ;; updated) n=2 ;; cut) n=3 ;; recovered) n=4 ;; show) n=1 ;; *) n="? ($boot)" ;;
esac
# The host name: bridge-<serial> until boot 1 saves one in the configuration.
case $boot in fresh|show) name=bridge-S0001 ;; *) name=bridge-saved ;; esac
failures=0
ok() { echo "ok: boot $n: $*" >> $share/result; }
bad() { echo "FAIL: boot $n: $*" >> $share/result; failures=$((failures + 1)); }
check() { what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
# Waits up to SECONDS for a condition.
wait_for() {
  limit=$(($1 * 10)) i=0; shift
  while ! "$@" 2>/dev/null; do
    i=$((i + 1)); [ $i -ge $limit ] && return 1; sleep 0.1
  done
}
uptime_s() { cut -d' ' -f1 /proc/uptime; }
# A program of the firmware, in its namespaces and root.
in_fw() { nsenter -t 1 -m -u -i -n -r -w "$@"; }
# The end of a boot: power off through the firmware (rc.stop, then init's
# reboot sequence), or at once when the firmware does not answer.
end_boot() {
  if [ $failures -eq 0 ]; then echo PASS >> $share/result; else echo "FAIL: boot $n: $failures checks failed" >> $share/result; fi
  sync
  in_fw /sbin/poweroff
  sleep 60
  echo "FAIL: boot $n: the firmware did not power off" >> $share/result
  sync
  /bin/busybox reboot -f
}
give_up() { bad "$*"; end_boot; exit 1; }

# ---- the peer ----------------------------------------------------------------------
mkdir -p /run/lldpd /run/peer
unshare -n -u sh -c 'hostname peer-switch; exec sleep 100000' &
peer=$!
peer_apart() { [ "$(readlink /proc/$peer/ns/net)" != "$(readlink /proc/self/ns/net)" ]; }
wait_for 60 peer_apart ||
  give_up "the peer's network namespace"
ip link set lan0 netns $peer && nsenter -t $peer -n ip link set lan0 up && nsenter -t $peer -n ip link set lo up ||
  give_up "the peer's end of the veth"
nsenter -t $peer -n -u lldpd -d -c -u /run/peer/lldpd.socket -I lan0 > /run/peer/lldpd.log 2>&1 &
lldpcli_peer() { lldpcli -u /run/peer/lldpd.socket "$@"; }

# ---- the firmware comes up ----------------------------------------------------------
# A firmware process: utilbox in PID 1's mount namespace (the checks and the
# peer have their own).
firmware_utilbox() {
  case $(readlink /proc/$1/exe 2>/dev/null) in */usr/sbin/utilbox) ;; *) return 1 ;; esac
  [ "$(readlink /proc/$1/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]
}
init_runs() { firmware_utilbox 1; }
wait_for 120 init_runs || give_up "init (utilbox) is not PID 1 after 120 s: $(readlink /proc/1/exe)"
ok "utilbox init is PID 1 on bank $(cat $share/booted-bank): $(cat $fw/etc/version)"
# The firmware's programs by name (utilbox's links, so the process names).
pid_of() {
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm rest < "$stat" 2>/dev/null || continue
    [ "$comm" = "($1)" ] && firmware_utilbox "$pid" && { echo "$pid"; return 0; }
  done
  return 1
}
services_ready() {
  pid_of launchd >/dev/null && pid_of lldp-server >/dev/null &&
    test -s $fw/var/run/stats/system.json && test -s $fw/var/run/stats/interfaces.json &&
    test -s $fw/var/run/stats/ethernet.json && test -s $fw/var/run/cpustat &&
    test -e $fw/var/run/lldp_server.json && test -e $fw/var/run/mndp_sequence_eth0 &&
    test -e $fw/var/log/lldp-send.log && test -e $fw/var/log/cdp-send.log
}
if wait_for 180 services_ready; then
  ready=$(uptime_s)
  echo "$ready" > $share/services-ready
  ok "services ready $ready s after the kernel started"
else
  bad "services not ready after 180 s: $(ls $fw/var/run $fw/var/run/stats $fw/var/log 2>&1 | tr '\n' ' ')"
fi

# The overlay: on the first boot laid in RAM and moved to jffs2 after
# rc.sysinit; afterwards mounted from the flash at once.
overlay_on_flash() {
  grep -q '^overlayfs:/overlay / overlay ' /proc/1/mounts && grep -q ' /overlay jffs2 ' /proc/1/mounts &&
    [ "$(readlink $fw/overlay/.fs_state)" = 2 ]
}
check "the root is an overlay on jffs2 (rootfs_data), state ready" wait_for 60 overlay_on_flash
check "launchd runs" pid_of launchd
check "lldp-server runs (process service)" pid_of lldp-server
check "stats wrote system.json" grep -q '"memory"' $fw/var/run/stats/system.json
check "stats wrote interfaces.json with eth0" grep -q '"eth0"' $fw/var/run/stats/interfaces.json
check "stats wrote ethernet.json" grep -q '"ports"' $fw/var/run/stats/ethernet.json
check "cpustat wrote the load for stats" grep -qE '^[01]\.[0-9]{4}$' $fw/var/run/cpustat
for sender in lldp-send cdp-send mndp-send; do
  check "$sender ran without error$(head -c 300 $fw/var/log/$sender.log | tr '\n' ' ' | sed 's/^./: &/')" test ! -s $fw/var/log/$sender.log
done
check "eeprom wrote /tmp/eeprom.json from hwinfo" grep -q '"S0001"' $fw/tmp/eeprom.json
in_fw sysconf -l > /run/sysconf.list 2>&1
check "sysconf lists its store" grep -q '^NAME ' /run/sysconf.list
check "the host name is $name" test "$(in_fw hostname)" = "$name"
check "eth0 has the board's MAC (ETH_MAC)" test "$(cat /sys/class/net/eth0/address)" = 02:00:00:00:00:01
check "lldpd lists the bridge ($name)" wait_for 60 sh -c "lldpcli -u /run/peer/lldpd.socket show neighbors | grep -q 'SysName: *$name\$'"
# lldpd hides a neighbour's other protocols while it hears LLDP from it:
# "hidden" lists the bridge heard through CDP too.
cdp_neighbour() {
  lldpcli_peer show neighbors hidden > /run/peer/hidden.out 2>&1 &&
    awk -v name="$name" '/via:/ { entry = ($0 ~ /via: *CDPv2,/) } entry && $0 ~ ("SysName: *" name "$") { found = 1 }
      END { exit !found }' /run/peer/hidden.out
}
check "lldpd lists the bridge by CDPv2 (lldpd -c)" wait_for 60 cdp_neighbour
check "lldp-server lists lldpd (peer-switch)" wait_for 60 grep -q '"peer-switch"' $fw/var/run/lldp_server.json
check "rc.sysinit reports the bank that booted" sh -c "nsenter -t 1 -m -u -i -n -r -w logread | grep -q 'system started: .* on bank $(cat $share/booted-bank)\$'"
# The system log holds launchd's refusal of the integrator's definition.
check "logread shows the refused definition bad-period.json" wait_for 30 sh -c "nsenter -t 1 -m -u -i -n -r -w logread | grep -q 'periodic service .*bad-period.json'"
# logctl reaches init (run from the squashfs under the overlay) and launchd
# (on the first boot started on the RAM overlay that the flash replaced).
for daemon in init launchd lldp-server; do
  pid=$(pid_of $daemon)
  in_fw logctl -l -p "$pid" > /run/logctl.out 2>&1
  status=$?
  check "logctl lists the contexts of $daemon (pid $pid, status $status): $(tail -c 200 /run/logctl.out | tr '\n' ' ')" \
    test $status = 1 -a "$(grep -c '^ launchd' /run/logctl.out)" -gt 1
done

# The private memory of the idle firmware's utilbox processes.
memory() {
  total=0 count=0
  for pid in $(ls /proc | grep '^[0-9]*$'); do
    firmware_utilbox "$pid" || continue
    kib=$(awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' /proc/$pid/smaps_rollup 2>/dev/null) || continue
    total=$((total + kib)) count=$((count + 1))
  done
  echo "$total KiB in $count processes"
}

# show SHELL-COMMAND: a command of the firmware and its output, for show.txt.
show() {
  printf '\n==== %s\n$ %s\n' "$1" "$2"
  in_fw /bin/sh -c "$2" 2>&1
}

case $boot in
  show)
    {
      show "The firmware" "cat /etc/release; uname -r; uptime"
      show "The services that launchd runs" "ls /tmp/launchd/*; ps -o pid,ppid,args | grep -v ' \\[' "
      show "The statistics files" "ls -l /var/run/stats; cat /var/run/stats/system.json; head -n 30 /var/run/stats/interfaces.json"
      show "The neighbours heard (lldp-server)" "cat /var/run/lldp_server.json"
      show "The board data" "cat /tmp/eeprom.json"
      show "The configuration store" "sysconf -l"
      show "The boot environment" "fw_printenv"
      show "The mounts" "cat /proc/mounts"
      printf '\n==== The bridge as the peer sees it\n$ lldpcli show neighbors\n'
      lldpcli_peer show neighbors
      printf '\n==== Powering off\n'
    } > $share/show.txt 2>&1
    ;;
  fresh)
    echo "$(memory)" > $share/memory
    check "the first boot runs bank 1" test "$(cat $share/booted-bank)" = 1
    printf '{\n  "system": {"hostname": "bridge-saved"},\n  "marker": "saved on boot 1"\n}\n' > $fw/tmp/config.json
    check "sysconf -w saves the configuration" in_fw sysconf -w
    in_fw sysconf -l > /run/sysconf.list 2>&1
    check "the store holds it" grep -q '^config ' /run/sysconf.list
    echo "written on boot 1" > $fw/etc/overlay-marker && in_fw sync
    check "a file written to the overlay" test "$(cat $fw/etc/overlay-marker)" = "written on boot 1"
    cp $in/B.img $fw/tmp/firmware.bin
    in_fw update -i /tmp/firmware.bin > /run/update.info 2>&1
    check "update -i reads image B: $(tr '\n' ' ' < /run/update.info)" grep -qx "revision=$(cat $in/B.name)" /run/update.info
    check "update -c finds it valid" test "$(in_fw update -c /tmp/firmware.bin 2>/dev/null)" = valid
    ;;
  updated)
    check "bank 2 runs after the update" test "$(cat $share/booted-bank)" = 2
    check "its version is B" test "$(cat $fw/etc/version)" = "$(cat $in/B.version)"
    check "the environment: active=2" test "$(in_fw fw_printenv -n active)" = 2
    check "the environment: changed=0" test "$(in_fw fw_printenv -n changed)" = 0
    check "bank 1 still holds image A" cmp -s -n "$(stat -c %s $in/A.img)" $in/A.img "/dev/mtdblock$(sed -n 's/^mtd\([0-9]*\):.*"firmware1"$/\1/p' /proc/mtd)"
    check "the configuration was kept (rc.sysinit's sysconf -r)" grep -q '"saved on boot 1"' $fw/tmp/config.json
    check "the overlay's file was kept" test "$(cat $fw/etc/overlay-marker)" = "written on boot 1"
    # An environment that lies: "active=1" set by hand while bank 2 runs.
    # update must refuse to write bank 2, at once and to its caller.
    cp $in/C.img $fw/tmp/firmware.bin
    in_fw fw_setenv active 1
    in_fw update /tmp/firmware.bin < /dev/null > /run/update.out 2>&1
    status=$?
    in_fw fw_setenv active 2
    check "update refuses the running bank (status $status): $(tr '\n' ' ' < /run/update.out)" \
      sh -c "[ $status = 1 ] && grep -q 'target bank 2 is the running bank' /run/update.out"
    # An environment whose geometry lies: a 64 KiB environment where the
    # boot loader keeps 16 KiB, so that no copy reads back valid. update must
    # refuse before it writes anything.
    cp $fw/etc/fw_env.config /run/fw_env.config.good
    sed 's/ 0x4000 / 0x10000 /' /run/fw_env.config.good > $fw/etc/fw_env.config
    in_fw update /tmp/firmware.bin < /dev/null > /run/update.out 2>&1
    status=$?
    cp /run/fw_env.config.good $fw/etc/fw_env.config
    check "update refuses under an environment of the wrong size (status $status): $(tr '\n' ' ' < /run/update.out)" \
      sh -c "[ $status = 1 ] && grep -q 'the boot environment names no active bank, but bank 2 is running' /run/update.out"
    check "the environment still reads active=2" test "$(in_fw fw_printenv -n active)" = 2
    check "bank 2 still holds image B" cmp -s -n "$(stat -c %s $in/B.img)" $in/B.img "/dev/mtdblock$(sed -n 's/^mtd\([0-9]*\):.*"firmware2"$/\1/p' /proc/mtd)"
    check "bank 1 still holds image A" cmp -s -n "$(stat -c %s $in/A.img)" $in/A.img "/dev/mtdblock$(sed -n 's/^mtd\([0-9]*\):.*"firmware1"$/\1/p' /proc/mtd)"
    rm -f $fw/tmp/firmware.bin
    ;;
  cut)
    check "bank 2 runs" test "$(cat $share/booted-bank)" = 2
    cp $in/C.img $fw/tmp/firmware.bin
    ;;
  recovered)
    active=$(in_fw fw_printenv -n active)
    booted=$(cat $share/booted-bank)
    check "the boot loader followed the environment (active=$active)" test "$active" = "$booted"
    bank=/dev/mtdblock$(sed -n "s/^mtd\([0-9]*\):.*\"firmware$booted\"\$/\1/p" /proc/mtd)
    version=$(cat $fw/etc/version)
    if [ "$version" = "$(cat $in/C.version)" ]; then image=C; else image=B; fi
    check "bank $booted holds image $image completely" cmp -s -n "$(stat -c %s $in/$image.img)" $in/$image.img "$bank"
    check "it runs version $image" test "$version" = "$(cat $in/$image.version)"
    echo "$image" > $share/cut-outcome
    check "the configuration was kept" grep -q '"saved on boot 1"' $fw/tmp/config.json
    check "the overlay's file was kept" test "$(cat $fw/etc/overlay-marker)" = "written on boot 1"
    ;;
esac

case $boot in
  fresh|cut)
    # The upgrade ends with a reboot, which ends the machine (QEMU runs
    # with -no-reboot): the result is written before it starts.
    if [ $failures -ne 0 ]; then end_boot; exit 1; fi
    echo PASS >> $share/result
    sync
    [ $boot = cut ] && : > $share/cut-armed
    start=$(date +%s%N)
    in_fw update /tmp/firmware.bin < /dev/null > /run/update.out 2>&1
    # How long the upgrade runs until the reboot ends the machine: kept
    # in the share every 50 ms (the last value survives).
    while [ $((($(date +%s%N) - start) / 1000000000)) -lt 300 ]; do
      echo $((($(date +%s%N) - start) / 1000000)) > $share/update-ms.new && mv $share/update-ms.new $share/update-ms
      sleep 0.05
    done
    echo "FAIL: boot $n: update did not reboot the machine within 300 s: $(cat /run/update.out)" >> $share/result
    sync
    /bin/busybox reboot -f
    ;;
  *) end_boot ;;
esac
