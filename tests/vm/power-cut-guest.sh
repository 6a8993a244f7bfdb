#!/bin/sh
# Guest side of the power-cut test: one boot of a series on a persistent
# flash (block2mtd over the run's disk), whose partitions hold the
# configuration store ("config", `sysconf`), the board record ("hwinfo",
# `eeprom`) and two firmware banks with a U-Boot environment ("env",
# "firmware1/2", "ubi1/2", `update`).
#   power-cut-guest.sh PHASE UTILBOX PIDNS_RUN
# PHASE first: lays out the flash, then starts the writers.
# PHASE cut: judges what the cut before this boot left, then starts the
#   writers. PHASE last: judges only.
# The writers loop until the host kills the VM: `sysconf -w`, `eeprom -u`
# and upgrades by `update` (raw and tar images in turn, each ending with the
# bank switch and the reboot, in a PID namespace of its own). Before each
# write a writer records in the share what it is about to write, and after
# it what it has written; the share lives on the host, so the records
# survive the cut. The judge accepts the last write that ended (old) or the
# one in flight (new); anything else is lost. It appends one line per writer to /vm/share/state/cuts.log:
#   <writer> old|new|idle|lost [what was found]
# (idle: the cut came before the writer's first write of that boot).
# UNSAFE=1 swaps the writers for ones without their safeguard (erase, then
# write in place; for the banks: switch first, then write), to show that
# the judge finds the losses a cut causes.
phase=$1
utilbox=$2
pidns=$3
here=$(cd "$(dirname "$0")" && pwd)
update_vm=$here/../../utilbox/update/tests/vm
in=/vm/share/in
state=/vm/share/state
. "$here/guest-checks.sh"

# ---- records in the share --------------------------------------------------
# A record is replaced by a rename, so a cut never leaves half of one.
put() { printf '%s\n' "$2" > "$state/$1.new" && mv "$state/$1.new" "$state/$1"; }
get() { cat "$state/$1" 2>/dev/null; }
verdict() { echo "$*" >> "$state/cuts.log"; echo "cut: $*"; }
loop_failed() { echo "$*" >> "$state/loop-errors"; }

# ---- the flash -------------------------------------------------------------
mtd_of() { sed -n "s/^mtd\([0-9]*\): [0-9a-f]* [0-9a-f]* \"$1\"\$/\1/p" /proc/mtd; }
dev_of() { echo "/dev/mtd$(mtd_of "$1")"; }
# The first bytes of the device hold the file.
holds() { cmp -s -n "$(stat -c %s "$2")" "$2" "$1"; }
ubi_of() {
  for d in /sys/class/ubi/ubi*; do
    [ -e "$d/mtd_num" ] || continue
    [ "$(cat "$d/mtd_num")" = "$1" ] && { echo "${d##*/ubi}"; return; }
  done
}
# The volume device of NAME on the UBI device of partition PART (attached
# when it is not).
volume_of() {
  mtd=$(mtd_of "$1")
  [ -n "$(ubi_of "$mtd")" ] || ubiattach -p "/dev/mtd$mtd" >/dev/null 2>&1
  u=$(ubi_of "$mtd")
  [ -n "$u" ] || return 1
  for v in /sys/class/ubi/ubi${u}_*; do
    [ "$(cat "$v/name" 2>/dev/null)" = "$2" ] && { echo "/dev/${v##*/}"; return; }
  done
}

# ---- what each generation holds --------------------------------------------
# The configuration document of generation N (its length varies with N).
config_of() {
  echo '{'
  i=0
  while [ $i -lt $((20 + $1 % 7 * 15)) ]; do
    echo "  \"key-$i\": \"generation $1, value $i\","
    i=$((i + 1))
  done
  echo "  \"generation\": $1"
  echo '}'
}
board_of() {
  sed "s/^SERIAL_NO=.*/SERIAL_NO=S$1/" "$here/board.cfg"
}
# The shell dump of the board record of generation N.
dump_of() { sed "s/^SERIAL_NO=S0\$/SERIAL_NO=S$1/" "$state/eeprom.base"; }
# Upgrade N writes a raw image (legacy) or a tar image (UBI volumes), two
# of each in turn, so that each bank gets both kinds.
image_of() { if [ $(($1 / 2 % 2)) = 0 ]; then echo raw; else echo tar; fi; }
# BANK holds the image KIND completely.
bank_holds() {
  case $2 in
    raw) holds "$(dev_of "firmware$1")" $in/legacy.img ;;
    tar) k=$(volume_of "ubi$1" kernel) && r=$(volume_of "ubi$1" rootfs) &&
         holds "$k" $in/tar-kernel.bin && holds "$r" $in/tar-rootfs.bin ;;
    *) false ;;
  esac
}

# ---- the system around the applets -----------------------------------------
setup() {
  for applet in update sysconf eeprom; do ln -sf "$utilbox" "/usr/sbin/$applet"; done
  ln -sf "$utilbox" /usr/bin/evfeed
  for tool in mtd newroot.sh reboot; do rm -f "/sbin/$tool"; cp "$update_vm/sbin/$tool" "/sbin/$tool"; done
  printf 'RevA\n' > /etc/board
  # Two copies of the environment, one per erase block, as U-Boot keeps a
  # redundant one; libubootenv reaches them through the block device.
  touch /run/uboot-env && mount --bind "/dev/mtdblock$(mtd_of env)" /run/uboot-env
  printf '/run/uboot-env 0x0 0x4000 0x10000\n/run/uboot-env 0x10000 0x4000 0x10000\n' > /etc/fw_env.config
  "$utilbox" launchd > /run/launchd.log 2>&1 &
  n=0
  while [ ! -S /var/run/launchd.evfeed.sock ] && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
  check "launchd is up" test -S /var/run/launchd.evfeed.sock
}

# A fresh UBI device on PART with empty volumes "kernel" and "rootfs".
ubi_prepare() {
  mtd=$(mtd_of "$1")
  ubiformat "/dev/mtd$mtd" -y -q >/dev/null 2>&1 && ubiattach -p "/dev/mtd$mtd" >/dev/null 2>&1 &&
    u=$(ubi_of "$mtd") &&
    ubimkvol "/dev/ubi$u" -N kernel -s 256KiB >/dev/null && ubimkvol "/dev/ubi$u" -N rootfs -s 256KiB >/dev/null
}

lay_out() {
  config_of 0 > /tmp/config.json
  check "sysconf -w writes generation 0" sysconf -w
  put sysconf.attempt 0
  put sysconf.done 0

  board_of 0 > /run/board.cfg
  check "eeprom -w writes the board record" eeprom -w /run/board.cfg
  eeprom -s > "$state/eeprom.base"
  check "its dump holds SERIAL_NO=S0" grep -qx SERIAL_NO=S0 "$state/eeprom.base"
  # The two writers give the dumps that the judge expects.
  printf 'SERIAL_NO=S1\n' > /run/u.cfg
  eeprom -u /run/u.cfg && eeprom -s > /run/out
  check "eeprom -u of generation 1 dumps as expected" test "$(dump_of 1)" = "$(cat /run/out)"
  board_of 2 > /run/board.cfg
  eeprom -w /run/board.cfg && eeprom -s > /run/out
  check "eeprom -w of generation 2 dumps as expected" test "$(dump_of 2)" = "$(cat /run/out)"
  board_of 0 > /run/board.cfg
  eeprom -w /run/board.cfg
  put eeprom.attempt 0
  put eeprom.done 0

  printf 'active=1\nchanged=0\n' > /run/env.txt
  mkenvimage -r -s 0x4000 -o /run/env.bin /run/env.txt && flashcp /run/env.bin "$(dev_of env)"
  check "fw_printenv reads active=1" test "$(fw_printenv -n active)" = 1
  flashcp $in/legacy.img "$(dev_of firmware1)"
  if ubi_prepare ubi1 && ubi_prepare ubi2; then ok "ubi1 and ubi2 are laid out"; else bad "the UBI banks cannot be laid out"; fi
  put update.bank1 raw
  put update.bank2 none
  put update.attempt "0 1"
}

# ---- the judges ------------------------------------------------------------
# verdict_of WRITER N STATE: the line for a state other than lost; "idle"
# when the writers of the boot before never got past attempt N.
verdict_of() {
  if [ "$2" = "$(get "$1.boot")" ]; then verdict "$1 idle ($3)"; else verdict "$1 $3"; fi
}

# A write found done is recorded as done.
judge_sysconf() {
  n=$(get sysconf.attempt) d=$(get sysconf.done)
  if ! sysconf -r > /run/out 2> /run/err; then
    verdict "sysconf lost: sysconf -r failed: $(cat /run/err)"; return
  fi
  config_of "$n" > /run/new.json
  config_of "$d" > /run/old.json
  if same /tmp/config.json /run/new.json; then verdict_of sysconf "$n" new; put sysconf.done "$n"
  elif same /tmp/config.json /run/old.json; then verdict_of sysconf "$n" old
  else verdict "sysconf lost: generation $(sed -n 's/^  "generation": //p' /tmp/config.json) read, $d or $n wanted"
  fi
}

judge_eeprom() {
  n=$(get eeprom.attempt) d=$(get eeprom.done)
  eeprom -s > /run/out 2> /run/err
  if [ "$(dump_of "$n")" = "$(cat /run/out)" ]; then verdict_of eeprom "$n" new; put eeprom.done "$n"
  elif [ "$(dump_of "$d")" = "$(cat /run/out)" ]; then verdict_of eeprom "$n" old
  else verdict "eeprom lost: $(grep -c . /run/out) lines, $(grep '^SERIAL_NO' /run/out), S$d or S$n wanted $(cat /run/err)"
  fi
}

# The bank that the environment chooses holds the image last written to it
# completely: the previous one, or the one in flight when the switch came.
judge_update() {
  set -- $(get update.attempt)
  n=$1 target=$2
  active=$(fw_printenv -n active 2>/dev/null)
  case $active in
    1|2) ;;
    *) verdict "update lost: the environment chooses no bank (active '$active')"; return ;;
  esac
  kind=$(get "update.bank$active")
  if ! bank_holds "$active" "$kind"; then
    verdict "update lost: bank $active, chosen, does not hold its $kind image"
  elif [ "$active" = "$target" ]; then verdict_of update "$n" new
  else verdict_of update "$n" old
  fi
}

# ---- the writers -----------------------------------------------------------
sysconf_writer() {
  n=$(get sysconf.attempt)
  while :; do
    n=$((n + 1))
    config_of $n > /tmp/config.json
    put sysconf.attempt $n
    [ "$UNSAFE" != 1 ] || flash_erase -q "$(dev_of config)" 0 0
    sysconf -w > /run/sysconf.out 2>&1 || { loop_failed "sysconf -w of generation $n: $(cat /run/sysconf.out)"; return; }
    put sysconf.done $n
  done
}

eeprom_writer() {
  n=$(get eeprom.attempt)
  while :; do
    n=$((n + 1))
    if [ "$UNSAFE" = 1 ]; then board_of $n > /run/e.cfg; else printf 'SERIAL_NO=S%d\n' $n > /run/e.cfg; fi
    put eeprom.attempt $n
    if [ "$UNSAFE" = 1 ]; then
      flash_erase -q "$(dev_of hwinfo)" 0 0 && eeprom -w /run/e.cfg > /run/eeprom.out 2>&1
    else
      eeprom -u /run/e.cfg > /run/eeprom.out 2>&1
    fi || { loop_failed "eeprom of generation $n: $(cat /run/eeprom.out)"; return; }
    put eeprom.done $n
  done
}

update_writer() {
  set -- $(get update.attempt)
  n=$1
  while :; do
    active=$(fw_printenv -n active)
    case $active in 1|2) ;; *) loop_failed "upgrade $((n + 1)): no active bank ('$active')"; return ;; esac
    target=$((3 - active))
    n=$((n + 1))
    kind=$(image_of $n)
    [ "$UNSAFE" != 1 ] || kind=raw
    put "update.bank$target" $kind
    put update.attempt "$n $target"
    if [ "$UNSAFE" = 1 ]; then
      fw_setenv active $target && flash_erase -q "$(dev_of "firmware$target")" 0 0 &&
        /sbin/mtd write - "firmware$target" < $in/legacy.img ||
        { loop_failed "the unsafe upgrade $n failed"; return; }
      continue
    fi
    "$pidns" /usr/sbin/update "$in/$([ $kind = raw ] && echo legacy || echo tar).img" \
      < /dev/ttyS0 > /run/update.out 2>&1
    status=$?
    # The reboot ends the namespace, not the machine; on the device it
    # would also have emptied /tmp and its lock file.
    rm -f /tmp/update.lock
    [ $status = 100 ] || { loop_failed "upgrade $n ($kind into bank $target) ended with $status: $(tail -n 5 /run/update.out)"; return; }
  done
}

echo "power-cut-guest: $phase"
# A boot that makes no progress leaves its processes on the console.
( sleep 90; [ -e /vm/share/cut-armed ] ||
  { echo "power-cut-guest: no cut armed after 90 s:"; ps -eo pid,stat,wchan:32,args; grep LOC /proc/interrupts; } ) > /dev/console 2>&1 &
setup
case $phase in
  first) lay_out ;;
  cut|last) judge_sysconf; judge_eeprom; judge_update ;;
  *) bad "unknown phase $phase" ;;
esac
if [ "$phase" = last ]; then checks_passed; exit; fi

if checks_passed; then echo PASS; else echo "FAIL: the checks before the writers"; fi >> /vm/share/result
for writer in sysconf eeprom update; do put "$writer.boot" "$(get "$writer.attempt" | cut -d' ' -f1)"; done
sysconf_writer &
eeprom_writer &
update_writer &
: > /vm/share/cut-armed
wait
loop_failed "every writer stopped before the power cut"
sleep 1000
