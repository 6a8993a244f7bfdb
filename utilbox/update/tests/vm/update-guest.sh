#!/bin/sh
# Guest side of the `update` virtual machine tests: writes one "ok: ..." or
# "FAIL: ..." line per check; the exit status is 0 when every check passed.
#   update-guest.sh GROUP UTILBOX PIDNS_RUN
# The firmware files and the bytes they must leave in flash come from the
# host in /vm/share/in (vm-images.cpp). An upgrade that ends with a reboot
# runs in its own PID namespace (PIDNS_RUN), where the reboot ends the
# namespace ("rebooted", status 100) instead of the machine.
# GROUP upgrade: the upgrades; faults: every external step of the write
# sequences spoiled in turn; ubi_cut: a tar image's volumes cut by UBI's own
# power-cut emulation at every header write. The *_unsafe twins run the
# updater with its bank switched before the write (UTILBOX_TEST_SWITCH=
# switch-first) and must find losses; they stop at their third loss
# (each fault point costs seconds of emulation).
group=$1
utilbox=$2
pidns=$3
unsafe=0
case $group in
  *_unsafe) unsafe=1; group=${group%_unsafe}; export UTILBOX_TEST_SWITCH=switch-first ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
in=/vm/share/in
. "$here/../../../../tests/vm/guest-checks.sh"

# ---- the flash ----------------------------------------------------------
mtd_of() { sed -n "s/^mtd\([0-9]*\): [0-9a-f]* [0-9a-f]* \"$1\"\$/\1/p" /proc/mtd; }
dev_of() { echo "/dev/mtd$(mtd_of "$1")"; }
size() { stat -c %s "$1"; }
# The first bytes of the device hold the file.
holds() { cmp -s -n "$(size "$2")" "$2" "$1"; }
ubi_of() {
  for d in /sys/class/ubi/ubi*; do
    [ -e "$d/mtd_num" ] || continue
    read -r m < "$d/mtd_num"
    [ "$m" = "$1" ] && { echo "${d##*/ubi}"; return; }
  done
}
# The volume device of NAME on the UBI device of partition PART (attached
# when it is not).
volume_of() {
  mtd=$(mtd_of "$1")
  [ -n "$(ubi_of "$mtd")" ] || ubiattach -p "/dev/mtd$mtd" >/dev/null 2>&1
  u=$(ubi_of "$mtd")
  for v in /sys/class/ubi/ubi${u}_*; do
    [ -e "$v/name" ] || continue
    read -r vname < "$v/name"
    [ "$vname" = "$2" ] && { echo "/dev/${v##*/}"; return; }
  done
}
# PART's volumes "kernel" and "rootfs" hold the two files.
volumes_hold() {
  k=$(volume_of "$1" kernel) r=$(volume_of "$1" rootfs)
  [ -n "$k" ] && [ -n "$r" ] && holds "$k" "$2" && holds "$r" "$3"
}
# A fresh UBI device on PART with the volumes "kernel" and "rootfs" (with
# the contents of the files given), left attached or detached.
ubi_prepare() {
  part=$1 kernel=$2 rootfs=$3 state=$4
  mtd=$(mtd_of "$part")
  u=$(ubi_of "$mtd")
  if [ -n "$u" ]; then
    for b in /dev/ubiblock${u}_*; do [ ! -e "$b" ] || ubiblock -r "/dev/ubi${b##*/ubiblock}"; done
    ubidetach -p "/dev/mtd$mtd" >/dev/null 2>&1
  fi
  ubiformat "/dev/mtd$mtd" -y -q >/dev/null 2>&1 && ubiattach -p "/dev/mtd$mtd" >/dev/null 2>&1 || return 1
  u=$(ubi_of "$mtd")
  ubimkvol "/dev/ubi$u" -N kernel -s 256KiB >/dev/null && ubimkvol "/dev/ubi$u" -N rootfs -s 256KiB >/dev/null || return 1
  [ -z "$kernel" ] || ubiupdatevol "$(volume_of "$part" kernel)" "$kernel" || return 1
  [ -z "$rootfs" ] || ubiupdatevol "$(volume_of "$part" rootfs)" "$rootfs" || return 1
  case $state in
    detached) ubidetach -p "/dev/mtd$mtd" >/dev/null ;;
    blocked) ubiblock -c "$(volume_of "$part" rootfs)" ;;
  esac
}

# ---- the U-Boot environment ----------------------------------------------
# env_set NAME VALUE [NAME VALUE]...
env_set() { while [ $# -ge 2 ]; do fw_setenv "$1" "$2" || return 1; shift 2; done; }
env_get() { fw_printenv -n "$1" 2>/dev/null; }

# ---- the system around the updater ---------------------------------------
setup() {
  ln -sf "$utilbox" /usr/sbin/update
  ln -sf "$utilbox" /usr/sbin/sysconf
  ln -sf "$utilbox" /usr/bin/evfeed
  for tool in mtd newroot.sh reboot; do rm -f "/sbin/$tool"; cp "$here/sbin/$tool" "/sbin/$tool"; done
  printf 'RevA\n' > /etc/board
  # libubootenv takes only NOR and NAND flash as MTD devices (mtdram is
  # neither): it reaches the partition through its block device, bound to
  # a path outside /dev/mtd*.
  touch /run/uboot-env && mount --bind "/dev/mtdblock$(mtd_of env)" /run/uboot-env
  echo "/run/uboot-env 0x0 0x4000" > /etc/fw_env.config
  printf 'active=1\nchanged=1\n' > /run/env.txt
  mkenvimage -s 0x4000 -o /run/env.bin /run/env.txt && flashcp /run/env.bin "$(dev_of env)"
  check "fw_printenv reads the environment on \"env\"" test "$(env_get active)" = 1
  "$utilbox" launchd > /run/launchd.log 2>&1 &
  wait_for 100 test -S /var/run/launchd.evfeed.sock
  evfeed -s firmware-update > /run/events 2>&1 &
  wait_for 100 grep -q Listening /run/events
  check "launchd and an evfeed subscriber are up" grep -q Listening /run/events
}

# wait_for TENTHS COMMAND...: polls COMMAND until it succeeds, at most
# TENTHS tenths of a second.
wait_for() {
  limit=$1; shift
  n=0
  until "$@"; do
    n=$((n + 1)); [ $n -lt "$limit" ] || return 1
    sleep 0.1
  done
}

# The "event" words that the subscriber printed after line MARK.
events_after() { tail -n +"$(($1 + 1))" /run/events | sed -n 's/.*"data":{"event":"\([a-z]*\)"}.*/\1/p' | tr '\n' ' '; }
events_mark() { wc -l < /run/events; }
# expect_events MARK "started success": exactly these events arrived since MARK.
expect_events() {
  wait_for 100 test "$(events_after "$1")" = "$2 " || true
  check "the subscriber saw: $2" test "$(events_after "$1")" = "$2 "
}

# upd STDIN ARGS...: runs the updater; status, output and error in
# /run/status, /run/out, /run/err.
upd() {
  input=$1; shift
  "$@" < "$input" > /run/out 2> /run/err
  echo $? > /run/status
  # A reboot empties /tmp (a tmpfs) on the device: the namespace's reboot does not.
  [ "$(cat /run/status)" != 100 ] || rm -f /tmp/update.lock
  step=$((step + 1))
  cp /run/out /vm/share/step$step.out; cp /run/err /vm/share/step$step.err
}
step=0
status_is() { test "$(cat /run/status)" = "$1"; }
out_has() { grep -qF -- "$1" /run/out; }
out_lacks() { ! grep -qF -- "$1" /run/out; }
err_has() { grep -qF -- "$1" /run/err; }

# Runs a command with "/proc/bootbank" (a link to /run/bootbank, holding
# $1), in a mount namespace of its own.
with_bootbank() {
  printf '%s\n' "$1" > /run/bootbank; shift
  unshare -m sh -c 'mkdir -p /run/realproc && mount -t proc proc /run/realproc &&
    mount -t tmpfs tmpfs /proc &&
    for e in /run/realproc/*; do ln -s "$e" "/proc/${e##*/}"; done &&
    ln -s /run/bootbank /proc/bootbank && exec "$@"' sh "$@"
}

# ==========================================================================
upgrade_group() {
  fw1=$(dev_of firmware1) fw2=$(dev_of firmware2) fw=$(dev_of firmware)
  flashcp $in/old-raw.bin "$fw1"
  ubi_prepare ubi2 $in/old-kernel.bin $in/old-rootfs.bin detached || bad "ubi2 cannot be prepared"
  ubi2_sum=$(md5sum < "$(dev_of ubi2)")

  # Bank 1 runs (U-Boot variable): a raw image into firmware2, detached
  # from the caller (standard input is no serial port), then the reboot.
  mark=$(events_mark)
  upd /dev/null "$pidns" /usr/sbin/update $in/legacy.img
  check "bank 1 (variable): the upgrade ends with the reboot" status_is 100
  check "bank 1 (variable): firmware2 holds the image" holds "$fw2" $in/legacy.img
  check "bank 1 (variable): firmware1 is untouched" holds "$fw1" $in/old-raw.bin
  check "bank 1 (variable): active is now 2, changed 0" test "$(env_get active)/$(env_get changed)" = 2/0
  expect_events "$mark" "started success"

  # Bank 2 runs (U-Boot variable): a tar image into the volumes of ubi1,
  # whose root volume a UBI block device holds; -w neither switches nor reboots.
  ubi_prepare ubi1 "" "" blocked || bad "ubi1 cannot be prepared"
  block=$(ls /dev/ubiblock* 2>/dev/null)
  check "ubi1's root volume has a block device ($block)" test -n "$block"
  env_set changed 1
  mark=$(events_mark)
  upd /dev/null /usr/sbin/update -w $in/tar.img
  check "bank 2 (variable) -w: the run ends with 0" status_is 0
  check "bank 2 (variable) -w: \"update is complete\", no reboot" sh -c 'grep -qx "update is complete" /run/out && ! grep -q REBOOTING /run/out'
  check "bank 2 (variable) -w: ubi1's volumes hold the kernel and root entries" volumes_hold ubi1 $in/tar-kernel.bin $in/tar-rootfs.bin
  check "bank 2 (variable) -w: the block device was released" test ! -e "$block"
  check "bank 2 (variable) -w: ubi2 is untouched" test "$(md5sum < "$(dev_of ubi2)")" = "$ubi2_sum"
  check "bank 2 (variable) -w: active stays 2, changed 1" test "$(env_get active)/$(env_get changed)" = 2/1
  expect_events "$mark" "started success"

  # Bank 2 runs ("/proc/bootbank" holds 1, no variable): a UBI image
  # formatted onto ubi1 (attached: it is detached first), then the switch
  # through "/proc/bootbank". Standard input is the serial console.
  fw_setenv active
  mark=$(events_mark)
  upd /dev/ttyS0 with_bootbank 1 "$pidns" /usr/sbin/update $in/ubi.img
  check "bank 2 (bootbank): the upgrade ends with the reboot" status_is 100
  check "bank 2 (bootbank): ubi1 holds the image's volumes" volumes_hold ubi1 $in/ubi-kernel.vol $in/ubi-rootfs.vol
  check "bank 2 (bootbank): \"/proc/bootbank\" receives 0" test "$(cat /run/bootbank)" = 0
  check "bank 2 (bootbank): the variable stays unset, changed 0" test "$(env_get active)/$(env_get changed)" = /0
  check "bank 2 (bootbank): ubi2 is untouched" test "$(md5sum < "$(dev_of ubi2)")" = "$ubi2_sum"
  check "bank 2 (bootbank): \"update is complete\", then \"REBOOTING...\"" \
    sh -c 'grep -x -A1 "update is complete" /run/out | grep -qx "REBOOTING..."'
  expect_events "$mark" "started success"

  # Bank 1 runs ("/proc/bootbank" holds 0): a raw image into firmware2, -w.
  flash_erase "$fw2" 0 0 >/dev/null
  upd /dev/null with_bootbank 0 /usr/sbin/update -w $in/legacy.img
  check "bank 1 (bootbank) -w: the run ends with 0" status_is 0
  check "bank 1 (bootbank) -w: firmware2 holds the image" holds "$fw2" $in/legacy.img
  check "bank 1 (bootbank) -w: \"/proc/bootbank\" keeps 0" test "$(cat /run/bootbank)" = 0

  # A bank number the system cannot have: nothing is written.
  env_set active 3
  flash_erase "$fw2" 0 0 >/dev/null
  tr '\0' '\377' < /dev/zero | head -c 262144 > /run/erased
  mark=$(events_mark)
  upd /dev/null /usr/sbin/update -w $in/legacy.img
  check "active 3: the run fails" status_is 1
  check "active 3: \"invalid active firmware id: 3\"" err_has "invalid active firmware id: 3"
  check "active 3: firmware2 stays erased" holds "$fw2" /run/erased
  expect_events "$mark" "failed"

  # -r and -u: both clusters of the configuration store lose "config"; the
  # hooks in /usr/lib/hooks run beside the upgrade.
  env_set active 1
  printf '{"a": 1}\n' > /tmp/config.json
  sysconf -w >/dev/null 2>&1 && sysconf -w >/dev/null 2>&1
  check "the store holds config in both clusters" sh -c 'sysconf -a -g config >/dev/null 2>&1 && sysconf -b -g config >/dev/null 2>&1'
  mkdir -p /usr/lib/hooks
  printf '#!/bin/sh\necho hook > /run/hook.ran\n' > /usr/lib/hooks/10-mark
  chmod 755 /usr/lib/hooks/10-mark
  upd /dev/null /usr/sbin/update -w -r -u $in/legacy.img
  check "-r -u: the run ends with 0" status_is 0
  check "-r: the active cluster is reset" out_has "Deleting system configuration file (-a)"
  check "-r: the backup cluster is reset" out_has "Deleting system configuration file (-b)"
  check "-r: no cluster holds config" sh -c '! sysconf -a -g config >/dev/null 2>&1 && ! sysconf -b -g config >/dev/null 2>&1'
  wait_for 100 test -e /run/hook.ran
  check "-u: the hooks ran" test -e /run/hook.ran
  check "-u: the hook line" out_has " <pre-upgrade hooks was executed>"

  # -r on a store that holds no "config": nothing to delete, the upgrade
  # succeeds. A store that cannot be listed fails the upgrade before
  # anything is written or switched.
  upd /dev/null /usr/sbin/update -w -r $in/legacy.img
  check "-r without config: the run ends with 0" status_is 0
  check "-r without config: nothing is deleted" out_lacks "Deleting system configuration file"
  env_set active 1 changed 1
  flash_erase "$fw2" 0 0 >/dev/null
  rm /usr/sbin/sysconf
  upd /dev/ttyS0 "$pidns" /usr/sbin/update -r $in/legacy.img
  ln -sf "$utilbox" /usr/sbin/sysconf
  check "-r, no store: the run fails" status_is 1
  check "-r, no store: the reason" err_has "cannot read the system configuration store"
  check "-r, no store: active stays 1, changed 1" test "$(env_get active)/$(env_get changed)" = 1/1
  check "-r, no store: firmware2 stays erased" holds "$fw2" /run/erased

  # A failing write (the flash tool fails after half the image): the banks
  # stay as they were.
  env_set active 1 changed 1
  mkdir -p /run/real && mv /sbin/mtd /run/real/ && cp "$here/fault-wrap.sh" /sbin/mtd
  mkdir -p /run/fault && echo "1 fail" > /run/fault/plan
  mark=$(events_mark)
  upd /dev/ttyS0 "$pidns" /usr/sbin/update $in/legacy.img
  rm -rf /run/fault && mv /run/real/mtd /sbin/mtd
  check "a failing write: the run fails" status_is 1
  check "a failing write: \"failed to update\"" err_has "failed to update"
  check "a failing write: active stays 1, changed 1" test "$(env_get active)/$(env_get changed)" = 1/1
  check "a failing write: firmware1 is untouched" holds "$fw1" $in/old-raw.bin
  expect_events "$mark" "started failed"

  # The lock: a second run while the first is held in its write.
  touch /run/mtd-hold
  mark=$(events_mark)
  /usr/sbin/update -w $in/legacy.img < /dev/null > /run/first.out 2>&1 &
  first=$!
  wait_for 100 grep -qsx "$first" /tmp/update.lock
  check "the first run holds /tmp/update.lock" grep -qx "$first" /tmp/update.lock
  upd /dev/null /usr/sbin/update -w $in/legacy.img
  check "a second run stops" status_is 1
  check "a second run names the holder" err_has "utils: File '/tmp/update.lock' is locked by pid=$first"
  rm -f /run/mtd-hold
  wait $first
  check "the first run ends well after it" test $? = 0
  check "the lock is gone with it" test ! -e /tmp/update.lock
  expect_events "$mark" "started started success"

  # Single boot (neither the variable nor "/proc/bootbank"): the run hands
  # over to the RAM root, whose copy writes "firmware" and reboots. The
  # file name carries quotes, ";" and a command substitution.
  fw_setenv active
  name="/tmp/it's \"a\";touch pwned;\$(touch pwned).bin"
  cp $in/legacy.img "$name"
  mkdir -p /run/cwd && cd /run/cwd
  mark=$(events_mark)
  upd /dev/ttyS0 "$pidns" /usr/sbin/update -v "$name"
  cd /
  check "single boot: the RAM-root copy reboots" status_is 100
  check "single boot: newroot.sh was called" test -s /run/newroot.arg
  check "single boot: firmware holds the image" holds "$fw" $in/legacy.img
  check "single boot: the file name ran nothing" test ! -e /run/cwd/pwned
  check "single boot: the copy ran in the RAM root" out_has "in newroot"
  expect_events "$mark" "started success"
  rm -rf /tmp/root
}

# ==========================================================================
# The proof: each external step of each write sequence spoiled in turn.
WRAPPED="/usr/bin/fw_printenv /usr/bin/fw_setenv /sbin/mtd /usr/sbin/ubiattach /usr/sbin/ubidetach
  /usr/sbin/ubiupdatevol /usr/sbin/ubiformat /usr/sbin/ubiblock"
tried=0 lost=0

# A twin without the safeguard has shown what it must at its third loss.
enough_losses() { [ $unsafe = 1 ] && [ $lost -ge 3 ]; }

# The image of each sequence and what the target bank must hold after it.
image_of() { case $1 in raw) echo $in/legacy.img ;; tar) echo $in/tar.img ;; ubi) echo $in/ubi.img ;; esac; }
target_holds() {
  case $1 in
    raw) holds "$(dev_of firmware2)" $in/legacy.img ;;
    tar) volumes_hold ubi2 $in/tar-kernel.bin $in/tar-rootfs.bin ;;
    ubi) volumes_hold ubi2 $in/ubi-kernel.vol $in/ubi-rootfs.vol ;;
  esac
}
running_sum() { cat "$(dev_of firmware1)" "$(dev_of ubi1)" | md5sum; }

# Bank 1 runs; bank 2 holds an erased raw bank (raw image) or a UBI device
# with empty volumes, attached (UBI image), its root volume held by a block
# device as well (tar image).
reset_state() {
  rm -rf /run/fault /tmp/root /tmp/update.lock
  env_set active 1 changed 1
  case $1 in
    raw) flash_erase "$(dev_of firmware2)" 0 0 >/dev/null ;;
    tar) ubi_prepare ubi2 "" "" blocked || bad "ubi2 cannot be prepared" ;;
    ubi) ubi_prepare ubi2 "" "" attached || bad "ubi2 cannot be prepared" ;;
  esac
}

# fault_point SEQ PLAN: one upgrade with the plan; judges what it left.
fault_point() {
  local seq=$1 plan=$2 fired result active
  reset_state "$seq"
  mkdir -p /run/fault
  printf '%s\n' "$plan" > /run/fault/plan
  upd /dev/ttyS0 "$pidns" /usr/sbin/update "$(image_of "$seq")"
  cp /run/fault/log "$(log_of "$seq" "$plan")" 2>/dev/null || : > "$(log_of "$seq" "$plan")"
  fired=$(cat /run/fault/fired 2>/dev/null | tr '\n' ',')
  rm -rf /run/fault
  tried=$((tried + 1))
  result=kept
  [ "$(running_sum)" = "$running" ] || result=lost
  active=$(env_get active)
  if [ "$active" != 1 ] && ! target_holds "$seq"; then result=lost; fi
  if [ "$(cat /run/status)" = 100 ] && [ "$active" != 2 ]; then
    bad "$seq [$plan]: reported success without switching banks"
  fi
  [ -n "$plan" ] && [ -z "$fired" ] && bad "$seq [$plan]: the fault did not strike"
  echo "point: $seq plan [$(echo "$plan" | tr '\n' ',')] fired [$fired] status $(cat /run/status) active $active: $result"
  if [ $result = lost ]; then
    lost=$((lost + 1))
    [ $unsafe = 1 ] || bad "$seq [$plan] lost data"
  fi
}

# The tool of call N in a point's log.
tool_at() { awk -v n="$2" '$1 == n { print $2 }' "$1"; }
modes_of() { case $1 in mtd|ubiupdatevol|ubiformat) echo "fail corrupt" ;; *) echo fail ;; esac; }

# The log of the point that ran PLAN.
log_of() { echo "/run/points/$1-$(echo "$2" | tr ' \n' '_,')"; }

# explore SEQ PLAN FROM: every call after call FROM of the run of PLAN added
# to PLAN in turn, in both modes where the call writes. A failed volume
# update opens another path (detach, attach, a second try), which is
# explored the same way from there.
explore() {
  local seq=$1 plan=$2 from=$3 log n j tool mode next
  log=$(log_of "$seq" "$plan")
  n=$(wc -l < "$log")
  j=$((from + 1))
  while [ $j -le "$n" ]; do
    enough_losses && return
    tool=$(tool_at "$log" $j)
    for mode in $(modes_of "$tool"); do
      next="${plan:+$plan
}$j $mode"
      fault_point "$seq" "$next"
      if [ "$tool" = ubiupdatevol ] && [ $mode = fail ]; then explore "$seq" "$next" $j; fi
    done
    j=$((j + 1))
  done
}

# Every call of the undisturbed run, and every call of each path that a
# fault opens.
faults_of_sequence() {
  seq=$1
  fault_point "$seq" ""
  check "$seq: the undisturbed upgrade switches to bank 2" test "$(env_get active)" = 2
  echo "$seq: $(wc -l < "$(log_of "$seq" "")") calls: $(awk '{print $2}' "$(log_of "$seq" "")" | tr '\n' ' ')"
  explore "$seq" "" 0
}

faults_group() {
  flashcp $in/old-raw.bin "$(dev_of firmware1)"
  ubi_prepare ubi1 $in/old-kernel.bin $in/old-rootfs.bin detached || bad "ubi1 cannot be prepared"
  running=$(running_sum)
  mkdir -p /run/real
  for tool in $WRAPPED; do mv "$tool" /run/real/ && cp "$here/fault-wrap.sh" "$tool"; done
  mkdir -p /run/points
  for seq in raw tar ubi; do enough_losses || faults_of_sequence $seq; done
  echo "Fault points tried: $tried lost: $lost"
  if [ $unsafe = 0 ]; then
    check "every fault point kept the running bank" test $lost = 0
  else
    echo "mutation: update_vm_faults: switch-first found $lost losses"
    check "with the bank switched before the write the faults lose the bank that boots" test $lost -gt 0
  fi
}

# ==========================================================================
# UBI's own power-cut emulation (debugfs) on the target bank's UBI device
# while a tar image is written into its volumes (ubiupdatevol): the cut
# comes at header write K+1 (EC or VID; the emulation's first call only arms
# its counter), for K = 1, 2, ... until an upgrade ends without one (the
# helpers above use k, r, mtd and u: the loop counts in cut_at). From
# the cut on, the tools that write flash no longer reach it (cut-wrap.sh).
# UBI is then detached and attached again, and the bank that the U-Boot
# environment chooses must hold its image completely: the running one, or
# the new one when the switch came. (A UBI image is written by ubiformat
# with UBI detached, beyond the emulation's reach: update_vm_faults spoils
# those writes.)
CUT_WRAPPED="/usr/bin/fw_setenv /sbin/mtd /usr/sbin/ubiattach /usr/sbin/ubidetach
  /usr/sbin/ubiupdatevol /usr/sbin/ubiformat /usr/sbin/ubiblock"

# UBI on PART detached (its block devices released) and attached again.
ubi_reattach() {
  mtd=$(mtd_of "$1")
  u=$(ubi_of "$mtd")
  if [ -n "$u" ]; then
    for b in /dev/ubiblock${u}_*; do [ ! -e "$b" ] || ubiblock -r "/dev/ubi${b##*/ubiblock}"; done
    ubidetach -p "/dev/mtd$mtd" >/dev/null 2>&1
  fi
  ubiattach -p "/dev/mtd$mtd" >/dev/null 2>&1
}

chosen_holds() { [ "$active" = "$1" ] && target_holds tar; }

ubi_cut_group() {
  mount -t debugfs debugfs /sys/kernel/debug 2>/dev/null
  flashcp $in/old-raw.bin "$(dev_of firmware1)"
  ubi_prepare ubi1 $in/old-kernel.bin $in/old-rootfs.bin detached || bad "ubi1 cannot be prepared"
  running=$(running_sum)
  mkdir -p /run/real
  for tool in $CUT_WRAPPED; do mv "$tool" /run/real/ && cp "$here/cut-wrap.sh" "$tool"; done
  tried=0 lost=0 cut_at=1
  while [ $cut_at -le 200 ] && ! enough_losses; do
    reset_state tar
    dbg=/sys/kernel/debug/ubi/ubi$(ubi_of "$(mtd_of ubi2)")
    dmesg -C
    echo $cut_at > $dbg/tst_emulate_power_cut_min
    echo $cut_at > $dbg/tst_emulate_power_cut_max
    echo 3 > $dbg/tst_emulate_power_cut
    mkdir -p /run/cut && : > /run/cut/armed
    upd /dev/ttyS0 "$pidns" /usr/sbin/update $in/tar.img
    fired=$(dmesg | grep -c "emulating a power cut")
    after=$(cat /run/cut/log 2>/dev/null | cut -d' ' -f1 | tr '\n' ' ')
    rm -rf /run/cut
    ubi_reattach ubi2
    active=$(env_get active)
    if [ "$fired" = 0 ]; then
      check "past the last cut point ($cut_at) the upgrade ends with the reboot" status_is 100
      check "and bank 2, chosen, holds the image" chosen_holds 2
      break
    fi
    tried=$((tried + 1))
    if [ "$(running_sum)" != "$running" ]; then result=lost
    elif [ "$active" = 1 ]; then result=old
    elif chosen_holds 2; then result=new
    else result=lost
    fi
    echo "cut: header write $((cut_at + 1)), update status $(cat /run/status), active $active, refused after the cut: [$after]: $result"
    [ $result != lost ] || lost=$((lost + 1))
    cut_at=$((cut_at + 1))
  done
  for tool in $CUT_WRAPPED; do mv "/run/real/${tool##*/}" "$tool"; done
  echo "vm power cut: update (UBI's emulated cut$([ $unsafe = 0 ] || echo ", bank switched first")): tried $tried lost $lost"
  if [ $unsafe = 0 ]; then
    check "no emulated cut left a bank chosen that does not hold its image" test $lost = 0
  else
    echo "mutation: update_vm_ubi_cut: switch-first found $lost losses"
    check "with the bank switched before the write the cuts lose the bank that boots" test $lost -gt 0
  fi
  check "the emulated cut struck at least once" test $tried -gt 0
}

setup
case $group in
  upgrade) upgrade_group ;;
  faults) faults_group ;;
  ubi_cut) ubi_cut_group ;;
  *) bad "unknown group $group" ;;
esac
checks_passed
