#!/bin/sh
# Guest side of the `sysconf` virtual machine tests: runs the applet on the
# real kernel's flash and writes one "ok: ..." or "FAIL: ..." line per check;
# the exit status is 0 when every check passed.
#   sysconf-guest.sh GROUP UTILBOX
# GROUP nor: the "config" partition on mtdram (two erase blocks), then a
#   "config" partition of one erase block.
# GROUP ubi: "config" on nandsim, where the applet keeps the store in a UBI
#   volume.
# GROUP ubi_cut: the same volume under UBI's own power-cut emulation: each
#   save cut at every header write in turn; ubi_cut_unsafe: the volume
#   wiped before each save (no second cluster to fall back on), which must
#   lose the store.
# Inputs come from the host in /vm/share/in; flash snapshots for the host go
# to /vm/share/out.
group=$1
utilbox=$2
in=/vm/share/in
out=/vm/share/out
. "$(dirname "$0")/../../../../tests/vm/guest-checks.sh"
run() { expected=$1; shift; run_applet "$expected" "$utilbox" sysconf "$@"; }
size() { wc -c < "$1" | tr -d ' '; }
mode_of() { stat -c %a "$1"; }
# The listing of -l for NAME FILE pairs.
listing() {
  printf '%-16s %s\n' NAME SIZE
  total=0
  while [ $# -gt 0 ]; do
    printf '%-16s %u\n' "$1" "$(size "$2")"
    total=$((total + $(size "$2"))); shift 2
  done
  [ $total -gt 0 ] && printf '%-16s %u\n' "" $total
}
listing_is() { listing "$@" > /run/want; same /run/want /run/out; }

# Every mode of the applet on a fresh store (cluster 0 serial 1, cluster 1
# serial 0), each step a new run that reads what the one before wrote.
# The store ends as: active cluster 0 (serial 5) with config-3, backup
# cluster 1 (serial 4) with config-3 and blob.
store_operations() {
  run 0 -l
  check "a fresh store lists only the title" listing_is

  cp $in/config-1.json /tmp/config.json
  run 0 -w
  rm /tmp/config.json
  run 0 -r
  check "-r reads back what -w wrote" same $in/config-1.json /tmp/config.json
  check "-r creates /tmp/config.json with mode 644" test "$(mode_of /tmp/config.json)" = 644

  run 0 -s blob -f $in/blob.bin
  run 0 -g blob -f /run/blob.out
  check "-g -f gives the binary sector byte for byte" same $in/blob.bin /run/blob.out
  run 0 -g blob
  check "-g without -f writes it to standard output" same $in/blob.bin /run/out
  run 0 -l
  check "-l lists both sectors and the total" listing_is config $in/config-1.json blob $in/blob.bin

  cp $in/config-2.json /tmp/config.json
  run 0 -w
  run 0 -b -g config
  check "the backup cluster keeps the generation before the last save" same $in/config-1.json /run/out

  run 0 -a -s config -f $in/config-3.json
  run 0 -r
  check "-a rewrites the active cluster" same $in/config-3.json /tmp/config.json
  run 0 -b -g config
  check "-a leaves the replaced generation in the backup" same $in/config-2.json /run/out

  run 0 -b -s note -f $in/note.txt
  run 0 -b -g note
  check "-b writes the backup cluster" same $in/note.txt /run/out
  run 1 -g note
  check "the active cluster does not see it" err_has "not found: 'note'"

  run 0 -e blob
  run 1 -g blob
  check "-e removed the sector" err_has "not found: 'blob'"
  run 1 -e blob
  check "-e of a missing sector fails" err_has "not found: 'blob'"

  before=$(md5sum < $dev)
  run 1 -s 0123456789abcdef -f $in/note.txt
  check "a 16-character name is refused" err_has "Too long sector name given: 0123456789abcdef 16"
  check "the refused run left the flash alone" test "$(md5sum < $dev)" = "$before"
}

# A store image made on the host is loaded, read and extended. It holds
# config-host and bin (cluster 0 active, serial 3); the save adds vm to
# cluster 1 (serial 4).
host_store() {
  before=$(md5sum < $dev)
  run 0 -l
  check "the host's store lists its sectors" listing_is config $in/config-host.json bin $in/blob.bin
  check "a clean store is not written at start" test "$(md5sum < $dev)" = "$before"
  run 0 -r
  check "the host's config sector reads byte for byte" same $in/config-host.json /tmp/config.json
  run 0 -g bin
  check "the host's binary sector reads byte for byte" same $in/blob.bin /run/out
  run 0 -s vm -f $in/blob2.bin
}

wait_for() {  # up to 10 s
  n=0
  while [ ! -e "$1" ] && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
  test -e "$1"
}

# The store of generation N (its length varies with N).
config_of() {
  echo '{'
  i=0
  while [ $i -lt $((20 + $1 % 7 * 15)) ]; do echo "  \"key-$i\": \"generation $1, value $i\","; i=$((i + 1)); done
  echo "  \"generation\": $1"
  echo '}'
}
cuts_fired() { dmesg | grep -c "emulating a power cut"; }

# Saves under UBI's emulated power cut (debugfs): the cut comes at the
# (K+1)-th EC or VID header write after the emulation is armed, for K = 1,
# 2, ... until a save and the second after it (UBI's erasures) end without
# one. UBI is then detached and attached again, and the store must hold the
# generation saved last (old) or the one cut (new).
ubi_power_cuts() {
  unsafe=$1
  dbg=/sys/kernel/debug/ubi/ubi0
  tried=0 lost=0 gen=0 saved=0
  config_of 0 > /tmp/config.json
  run 0 -w
  for round in 1 2; do  # the second round starts with the other cluster active
    k=1
    while :; do
      gen=$((gen + 1))
      config_of $gen > /tmp/config.json
      dmesg -C  # (a full ring buffer would hide the next mark)
      echo $k > $dbg/tst_emulate_power_cut_min
      echo $k > $dbg/tst_emulate_power_cut_max
      echo 3 > $dbg/tst_emulate_power_cut
      [ "$unsafe" = 0 ] || ubiupdatevol -t $dev 2>/dev/null
      "$utilbox" sysconf -w > /run/save.out 2>&1
      status=$?
      sleep 1
      ubidetach -m 0 && ubiattach -m 0 > /dev/null || { bad "UBI cannot be attached again after cut $k"; return; }
      if [ "$(cuts_fired)" = 0 ]; then
        check "round $round: the save past the last cut point ($k) ends well" test $status = 0
        [ $status = 0 ] || cat /run/save.out
        config_of $gen > /run/new.json
        rm -f /tmp/config.json
        "$utilbox" sysconf -r > /run/out 2>&1
        check "round $round: and holds generation $gen" same /tmp/config.json /run/new.json
        saved=$gen
        break
      fi
      tried=$((tried + 1))
      config_of $gen > /run/new.json
      config_of $saved > /run/old.json
      rm -f /tmp/config.json
      if "$utilbox" sysconf -r > /run/out 2>&1 && same /tmp/config.json /run/new.json; then
        result=new; saved=$gen
      elif same /tmp/config.json /run/old.json; then result=old
      else result=lost; lost=$((lost + 1))
      fi
      echo "cut: round $round, header write $((k + 1)), save status $status: $result"
      k=$((k + 1))
    done
  done
  echo "vm power cut: sysconf (UBI's emulated cut$([ "$unsafe" = 0 ] || echo ", volume wiped first")): tried $tried lost $lost"
  if [ "$unsafe" = 0 ]; then
    check "no emulated cut lost the store" test $lost = 0
  else
    check "without the second cluster the cuts lose the store" test $lost -gt 0
  fi
}

mtd_number() { grep "\"$1\"" /proc/mtd | cut -d: -f1 | sed 's/^mtd//'; }

case $group in
  nor)
    master=/dev/mtd$(grep -l '^mtdram' /sys/class/mtd/mtd*/name | head -n 1 | sed 's|.*/mtd\([0-9]*\)/name|\1|')
    mtd=$(mtd_number config)
    dev=/dev/mtd$mtd
    check "mtdram reports type ram" test "$(cat /sys/class/mtd/mtd$mtd/type)" = ram
    store_operations
    cat $dev > $out/nor-ops.img

    # An erased active cluster is repaired from the backup at the next start.
    flash_erase -q $dev 0 1
    run 0 -r
    check "the erased cluster was rebuilt from the backup" same $in/config-3.json /tmp/config.json
    run 0 -g blob
    check "the backup's sectors came back with it" same $in/blob.bin /run/out

    flash_erase -q $dev 0 0
    cat $in/host.img > $dev
    host_store
    cat $dev > $out/nor-host.img

    # A "config" partition of a single erase block: both clusters share it.
    mtdpart del $master $mtd
    mtdpart add $master config $((512 * 1024)) $((64 * 1024))
    mtd=$(mtd_number config)
    dev=/dev/mtd$mtd
    check "the one-block partition is there" wait_for /dev/mtdblock$mtd
    cp $in/config-1.json /tmp/config.json
    run 0 -w
    check "a fresh one-block partition saves" test -z "$(cat /run/out)"
    check "and warns that a cut can lose both generations" err_has "a power cut during this save can lose both generations"
    cat $dev > $out/small-fresh.img

    # The same partition holding two generations (written where the
    # clusters had blocks of their own): they stay readable, and every kind
    # of save goes ahead with the warning.
    flash_erase -q $dev 0 0
    cat $in/small.img > $dev
    run 0 -r
    check "the one-block store is still readable" same $in/config-host.json /tmp/config.json
    cp $in/config-1.json /tmp/config.json
    run 0 -w
    check "-w warns" err_has "can lose both generations"
    run 0 -r
    check "and saved" same $in/config-1.json /tmp/config.json
    run 0 -a -s config -f $in/note.txt
    check "-a warns" err_has "can lose both generations"
    run 0 -g config
    check "and saved" same $in/note.txt /run/out
    run 0 -b -s note -f $in/note.txt
    check "-b warns" err_has "can lose both generations"
    run 0 -b -g note
    check "and saved" same $in/note.txt /run/out
    flash_erase -q $dev 0 0
    cat $in/small.img > $dev
    # Cluster 0 (the older one) damaged: its repair is refused, and the
    # block that holds the only good copy is not rewritten either.
    printf X | dd of=$dev bs=1 seek=96 conv=notrunc 2> /dev/null
    before=$(md5sum < $dev)
    run 0 -r
    check "with its twin damaged the good cluster still reads" same $in/config-host.json /tmp/config.json
    check "and is not rewritten" test "$(md5sum < $dev)" = "$before"
    ;;

  ubi_cut|ubi_cut_unsafe)
    sed 's/"NAND simulator partition 0"/"config"/' /proc/mtd > /run/mtd
    mount --bind /run/mtd /proc/mtd
    dev=/dev/ubi0_0
    mount -t debugfs debugfs /sys/kernel/debug
    if [ $group = ubi_cut ]; then ubi_power_cuts 0; else ubi_power_cuts 1; fi
    ;;
  ubi)
    # nandsim's partitions are named "NAND simulator partition <n>" and
    # cannot be renamed (its master is not registered, so "mtdpart add"
    # is refused, and this kernel has no "mtdparts=" parser): the listing
    # that the applet reads names the first one "config". Everything else
    # is the kernel's: MEMGETINFO, UBI, sysfs and the volume.
    check "nandsim's partition is NAND" test "$(cat /sys/class/mtd/mtd0/type)" = nand
    check "with sub-pages smaller than its pages" test "$(cat /sys/class/mtd/mtd0/subpagesize)" -lt "$(cat /sys/class/mtd/mtd0/writesize)"
    check "mtdpart cannot name it" sh -c '! mtdpart add /dev/mtd0 config 0 131072 2>/dev/null'
    sed 's/"NAND simulator partition 0"/"config"/' /proc/mtd > /run/mtd
    mount --bind /run/mtd /proc/mtd
    dev=/dev/ubi0_0

    # Blank NAND: the applet attaches it, finds no volume, formats it with
    # ubinize and ubiformat, attaches again and lays out the store.
    run 0 -l
    check "the applet attached UBI on mtd0" test "$(cat /sys/class/ubi/ubi0/mtd_num)" = 0
    check "in a volume named config" test "$(cat /sys/class/ubi/ubi0_0/name)" = config
    check "of four LEBs" test "$(cat /sys/class/ubi/ubi0_0/reserved_ebs)" = 4
    check "the format left no file in /tmp" test -z "$(ls /tmp | grep '^config\.')"
    store_operations
    cat $dev > $out/ubi-ops.img

    # The store lies on the flash: detached, the applet attaches it again.
    ubidetach -m 0
    run 0 -r
    check "after a detach the applet attaches and reads the store" same $in/config-3.json /tmp/config.json
    check "without formatting" test "$(cat /sys/class/ubi/ubi0/volumes_count)" = 1

    # An attach that fails for a reason of its own (no "/dev/ubi_ctrl", the
    # UBI driver unloaded) fails the run and keeps the store; once the
    # attach works again the store is there.
    ubidetach -m 0
    flash=$(md5sum < /dev/mtd0)
    rm /dev/ubi_ctrl
    run 1 -r
    check "without /dev/ubi_ctrl the run fails" err_has "mtdpart_init() failed, exiting"
    check "and the flash is kept" test "$(md5sum < /dev/mtd0)" = "$flash"
    rmmod ubi   # devtmpfs makes the node again when it comes back
    run 1 -l
    check "with the UBI driver unloaded the run fails" err_has "mtdpart_init() failed, exiting"
    check "and the flash is kept" test "$(md5sum < /dev/mtd0)" = "$flash"
    modprobe ubi
    wait_for /dev/ubi_ctrl
    rm -f /tmp/config.json
    run 0 -r
    check "with UBI back the store is there" same $in/config-3.json /tmp/config.json

    # A store image made on the host, put into the volume by ubiupdatevol.
    ubiupdatevol $dev $in/host-ubi.img
    host_store
    cat $dev > $out/ubi-host.img

    # A UBI device whose volumes do not include "config" is not formatted.
    ubidetach -m 0
    ubiformat -q -y /dev/mtd0
    ubiattach -m 0 > /dev/null
    ubimkvol /dev/ubi0 -N data -s 1MiB > /dev/null
    ubiupdatevol /dev/ubi0_0 $in/blob.bin
    run 1 -l
    check "without a config volume the applet fails" err_has "mtdpart_init() failed, exiting"
    head -c "$(size $in/blob.bin)" /dev/ubi0_0 > /run/data
    check "and leaves the other volume alone" same $in/blob.bin /run/data
    ;;
  *) bad "unknown group $group" ;;
esac
checks_passed
