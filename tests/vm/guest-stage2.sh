#!/bin/sh
# Second stage of the guest, on the host's root with a RAM overlay: the early
# mounts, the kernel modules and flash partitions of the run, then the guest
# program (as a child whose exit status decides, or in place of PID 1).
share=/vm/share
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run
. $share/vm.conf

end_vm() {
  sync
  /bin/busybox reboot -f
  sleep 1000
}
fail() {
  echo "FAIL: $*" >> $share/result
  end_vm
}

while read -r name params; do
  [ -n "$name" ] || continue
  modprobe "$name" $params || fail "modprobe $name $params"
done < $share/vm.modules

master=""
if [ -n "$MTDRAM" ]; then
  total=${MTDRAM%%:*} erase=${MTDRAM##*:}
  modprobe mtdram total_size="$total" erase_size="$erase" || fail "modprobe mtdram $MTDRAM"
  master=$(grep -l "^mtdram" /sys/class/mtd/mtd*/name | head -n 1)
elif [ -n "$BLOCK2MTD" ]; then
  # The persistent flash: block2mtd over the virtio disk. Its writes stay
  # in the page cache until a close of an MTD device syncs them; the
  # flusher writes them out within about 10 ms in between, as a flash
  # would have programmed them.
  modprobe virtio_blk && modprobe block2mtd || fail "modprobe virtio_blk block2mtd"
  n=0
  while [ ! -b /dev/vda ] && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
  echo "/dev/vda,$((BLOCK2MTD * 1024))" > /sys/module/block2mtd/parameters/block2mtd ||
    fail "block2mtd on /dev/vda"
  echo 1 > /proc/sys/vm/dirty_writeback_centisecs
  echo 1 > /proc/sys/vm/dirty_expire_centisecs
  master=$(grep -l "^block2mtd: /dev/vda" /sys/class/mtd/mtd*/name | head -n 1)
  [ -n "$master" ] || fail "block2mtd made no MTD device on /dev/vda"
fi
if [ -n "$master" ]; then
  modprobe mtdblock || fail "modprobe mtdblock"
  master=/dev/$(basename "$(dirname "$master")")
  for part in $PARTS; do
    name=${part%%:*} rest=${part#*:}
    offset=${rest%%:*} size=${rest#*:}
    mtdpart add "$master" "$name" $((offset * 1024)) $((size * 1024)) || fail "mtdpart add $part"
  done
  udev_wait=0
  while [ $udev_wait -lt 100 ] && [ "$(grep -c '^mtd' /proc/mtd)" -gt 0 ] &&
        ! ls /dev/mtdblock* >/dev/null 2>&1; do
    udev_wait=$((udev_wait + 1)); sleep 0.1
  done
fi

if [ "$AS_INIT" = 1 ]; then
  exec "$GUEST" $GUEST_ARGS
fi
"$GUEST" $GUEST_ARGS > $share/guest.log 2>&1
status=$?
if [ $status -eq 0 ]; then
  echo PASS >> $share/result
else
  echo "FAIL: $GUEST exited with status $status" >> $share/result
fi
end_vm
