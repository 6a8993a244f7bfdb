#!/bin/sh
# Guest side of the init boot tests: prepares the flash of the case and the
# start scripts, then becomes `utilbox init` (PID 1). The checks write
# "ok: ..." or "FAIL: ..." lines to the result file; "/etc/rc.stop" ends it
# with PASS when nothing failed, and init's reboot ends the VM.
#   init-guest.sh CASE UTILBOX
# CASE: fresh, second, pending, zeroed, erased, ubi, ubi-garbage, ext4, none,
# initramfs
case_name=$1
share=/vm/share
fail() { echo "FAIL: prepare: $*" >> $share/result; sync; /bin/busybox reboot -f; }

cp "$2" /usr/sbin/utilbox || fail "cannot copy $2"
ln -sf utilbox /usr/sbin/launchd
mkdir -p /overlay /rom /mnt
echo lower > /etc/wo-test
touch /init-debug   # init's log goes to the console, which the runner keeps

mtd=""
part=$(grep '"rootfs_data"' /proc/mtd | cut -d: -f1)
[ -n "$part" ] && mtd=${part#mtd}

case $case_name in
  fresh|initramfs)
    printf '\336\255\300\336' | dd of=/dev/mtd$mtd bs=4 count=1 conv=notrunc 2>/dev/null ||
      fail "cannot write the marker" ;;
  second)
    dd if=$share/flash.img of=/dev/mtd$mtd bs=64k 2>/dev/null || fail "cannot load the flash" ;;
  pending)
    # The flash of a first boot that was cut short: state "pending".
    dd if=$share/flash.img of=/dev/mtd$mtd bs=64k 2>/dev/null || fail "cannot load the flash"
    mount -t jffs2 /dev/mtdblock$mtd /mnt || fail "cannot mount the flash"
    ln -sfn 1 /mnt/.fs_state
    umount /mnt ;;
  zeroed|erased)
    # A jffs2 overlay with 13 files whose first bytes no longer identify it:
    # zeroed, or the first erase block erased (a cut between jffs2's erase
    # and its clean marker). The kernel still mounts it.
    dd if=$share/flash.img of=/dev/mtd$mtd bs=64k 2>/dev/null || fail "cannot load the flash"
    mount -t jffs2 /dev/mtdblock$mtd /mnt || fail "cannot mount the flash"
    mkdir -p /mnt/upper/etc/keep
    for n in 1 2 3 4 5 6 7 8 9 10 11 12 13; do
      head -c 20000 /dev/urandom > /mnt/upper/etc/keep/file-$n || fail "cannot write file-$n"
    done
    umount /mnt
    if [ $case_name = zeroed ]; then
      printf '\0\0\0\0' | dd of=/dev/mtd$mtd bs=4 count=1 conv=notrunc 2>/dev/null || fail "cannot zero"
      head=00000000
    else
      flash_erase -q /dev/mtd$mtd 0 1 || fail "cannot erase the first block"
      head=ffffffff
    fi
    # What the kernel reads back, mounted read-only so that nothing is written.
    mount -t jffs2 -o ro /dev/mtdblock$mtd /mnt || fail "the kernel does not mount the damaged flash"
    (cd /mnt/upper/etc/keep && md5sum file-*) > /etc/keep.md5
    umount /mnt
    [ "$(wc -l < /etc/keep.md5)" = 13 ] || fail "the kernel reads back $(wc -l < /etc/keep.md5) files, not 13"
    [ "$(head -c 4 /dev/mtd$mtd | od -An -tx1 | tr -d ' ')" = $head ] || fail "the first bytes are not $head" ;;
  ubi|ubi-garbage)
    ubi=$(grep '"ubi"' /proc/mtd | cut -d: -f1)
    ubiformat -q -y /dev/$ubi || fail "ubiformat"
    ubiattach -p /dev/$ubi >/dev/null || fail "ubiattach"
    ubimkvol /dev/ubi0 -N rootfs_data -m >/dev/null || fail "ubimkvol"
    if [ $case_name = ubi-garbage ]; then
      # Content that ubifs refuses to mount: it must stay as it is.
      head -c 300000 /dev/urandom > /run/garbage
      ubiupdatevol /dev/ubi0_0 /run/garbage || fail "ubiupdatevol"
      md5sum < /dev/ubi0_0 > /etc/volume.md5
    fi ;;
  ext4)
    cp $share/disk.img /run/disk.img
    loop=$(losetup -P -f --show /run/disk.img) || fail "losetup"
    n=0
    while [ ! -b ${loop}p1 ] && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
    mkfs.ext4 -q ${loop}p1 || fail "mkfs.ext4 ${loop}p1" ;;
esac

cat > /etc/vm-lib.sh <<LIB
CASE=$case_name
MTD=$mtd
LIB
cat >> /etc/vm-lib.sh <<'LIB'
# The share stays on the base root: "/rom/vm/share" while an overlay is the root.
for d in /vm/share /rom/vm/share; do [ -f $d/vm.conf ] && SHARE=$d; done
ok() { echo "ok: $*" >> $SHARE/result; }
bad() { echo "FAIL: $*" >> $SHARE/result; }
check() { what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
mounted() { grep -q "^$1 $2 $3 " /proc/mounts; }
mounted_on() { grep -q " $1 $2 " /proc/mounts; }
state() { readlink /overlay/.fs_state 2>/dev/null || echo none; }
# Waits up to 60 s for a condition.
wait_until() {
  n=0
  while ! "$@"; do
    n=$((n + 1)); [ $n -ge 600 ] && return 1; sleep 0.1
  done
}
# True once init's child that finishes the overlay has ended.
overlay_finished() {
  for stat in /proc/[0-9]*/stat; do
    read -r pid comm s ppid rest < $stat 2>/dev/null || continue
    [ "$ppid" = 1 ] && [ "$comm" = "(utilbox)" ] && return 1
  done
  return 0
}
LIB

cat > /etc/rc.sysinit <<'EOF2'
#!/bin/sh
. /etc/vm-lib.sh
echo "rc.sysinit ran" >> $SHARE/log
case $CASE in
  fresh)
    check "rc.sysinit runs on the RAM overlay" mounted overlayfs:/tmp/root / overlay
    check "the volume is not mounted yet" test -z "$(grep "^/dev/mtdblock$MTD " /proc/mounts)"
    ln -sf '(overlay-whiteout)' /etc/wo-test ;;
  second)
    check "the jffs2 overlay is mounted at boot" mounted_on /overlay jffs2
    check "root is the flash overlay" mounted overlayfs:/overlay / overlay
    check "the file of the first boot is there" test "$(cat /etc/from-ram)" = fresh
    check "the whited out file stays removed" test ! -e /etc/wo-test -a ! -L /etc/wo-test
    check "the overlay is ready" test "$(state)" = 2 ;;
  pending)
    check "the jffs2 overlay is mounted at boot" mounted_on /overlay jffs2
    check "a pending overlay is cleared" test ! -e /etc/from-ram
    check "its whiteouts went with it" test "$(cat /etc/wo-test)" = lower ;;
  zeroed|erased)
    check "rc.sysinit runs on the RAM overlay" mounted overlayfs:/tmp/root / overlay ;;
  ubi-garbage)
    check "an unmountable overlay leaves rc.sysinit on the RAM overlay" mounted overlayfs:/tmp/root / overlay
    check "the volume is not mounted" test -z "$(grep '^/dev/ubi0_0 ' /proc/mounts)" ;;
  ubi)
    check "the ubifs overlay is mounted at boot" mounted_on /overlay ubifs
    check "root is the flash overlay" mounted overlayfs:/overlay / overlay ;;
  ext4)
    check "the ext4 overlay is mounted at boot" mounted_on /overlay ext4
    check "root is the flash overlay" mounted overlayfs:/overlay / overlay ;;
  none|initramfs)
    check "no overlay without rootfs_data or with INITRAMFS" test -z "$(grep overlayfs: /proc/mounts)" ;;
esac
echo "$CASE" > /etc/from-ram || bad "the root is not writable"
mkdir -p /tmp/launchd/services
echo '{"task": {"command": "/bin/sh /etc/vm-check.sh"}}' > /tmp/launchd/services/vm-check.json
EOF2

cat > /etc/vm-check.sh <<'EOF2'
#!/bin/sh
# A launchd service: checks the system once init has finished the overlay,
# then shuts down through SIGTERM to init.
. /etc/vm-lib.sh
ok "launchd runs its services"
check "init finished the overlay" wait_until overlay_finished
case $CASE in
  fresh)
    check "the switch to jffs2 marks the overlay ready" wait_until test "$(state)" = 2
    check "the jffs2 overlay is mounted" mounted_on /overlay jffs2
    check "root is the flash overlay" mounted overlayfs:/overlay / overlay
    check "the RAM contents were copied" test "$(cat /etc/from-ram)" = fresh
    check "the copy lies on the flash" test -f /overlay/upper/etc/from-ram
    check "the whiteout was applied" test ! -e /etc/wo-test -a ! -L /etc/wo-test ;;
  zeroed|erased)
    check "the switch to jffs2 marks the overlay ready" test "$(state)" = 2
    check "the jffs2 overlay is mounted" mounted_on /overlay jffs2
    check "root is the flash overlay" mounted overlayfs:/overlay / overlay
    check "the 13 files on the flash are kept" sh -c 'cd /etc/keep && md5sum -c /etc/keep.md5 >/dev/null 2>&1'
    check "the RAM contents were copied" test "$(cat /etc/from-ram)" = $CASE ;;
  ubi-garbage)
    check "root is still the RAM overlay" mounted overlayfs:/tmp/root / overlay
    check "the root is writable" test "$(cat /etc/from-ram)" = ubi-garbage
    check "no state was set beside the RAM overlay" test ! -L /overlay/.fs_state -a ! -L /rom/overlay/.fs_state
    check "the volume's bytes are kept" test "$(md5sum < /dev/ubi0_0)" = "$(cat /etc/volume.md5)" ;;
  pending|ubi|ext4)
    check "the overlay is marked ready" test "$(state)" = 2
    check "new files lie on the flash" test -f /overlay/upper/etc/from-ram ;;
  initramfs)
    check "the fresh flash was left alone" test "$(head -c 4 /dev/mtd$MTD | od -An -tx1 | tr -d ' ')" = deadc0de ;;
esac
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
sync
[ -n "$MTD" ] && cat /dev/mtd$MTD > $SHARE/flash.img
grep -q '^FAIL' $SHARE/result || echo PASS >> $SHARE/result
sync
EOF2
chmod 755 /etc/rc.sysinit /etc/rc.console /etc/rc.stop /etc/vm-check.sh
[ "$case_name" = initramfs ] && export INITRAMFS=1
# init makes the early mounts itself, as on a real boot.
# Their folders are empty then (here they would show the host's through 9p).
umount /sys /proc
mount -t tmpfs -o size=4k empty /proc
mount -t tmpfs -o size=4k empty /sys
exec /usr/sbin/utilbox init
