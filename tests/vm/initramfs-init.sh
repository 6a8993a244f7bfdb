#!/bin/busybox sh
# First stage of the guest: reach the host's root over virtio-9p, lay a RAM
# overlay on it and switch into the second stage named on the command line.
# With "vm.root=initramfs" (aarch64) the initramfs itself is the root: the
# host's root is only mounted at /host, read-only, and the second stage runs
# from there.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /lower /rw /newroot
mount -t proc proc /proc
mount -t devtmpfs devtmpfs /dev

die() {
  echo "vm-initramfs: $*" > /dev/console
  poweroff -f
}

# Module parameters on the kernel command line reach loadable modules only
# through the loader: hand virtio_mmio its devices.
mmio="" root=host
for word in $(cat /proc/cmdline); do
  case $word in
    virtio_mmio.device=*) mmio="$mmio device=${word#virtio_mmio.device=}" ;;
    vm.stage2=*) stage2=${word#vm.stage2=} ;;
    vm.root=*) root=${word#vm.root=} ;;
  esac
done
for ko in /modules/*.ko; do
  case $ko in
    *-virtio_mmio.ko) insmod "$ko" $mmio || die "insmod $ko failed" ;;
    *) insmod "$ko" || die "insmod $ko failed" ;;
  esac
done

if [ "$root" = initramfs ]; then
  mkdir -p /host /vm/share
  mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 root /host || die "cannot mount the host root"
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /vm/share ||
    die "cannot mount the result share"
  umount /proc
  umount /dev
  exec /bin/sh "/host$stage2"
fi
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 root /lower || die "cannot mount the host root"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot ||
  die "cannot mount the root overlay"
mkdir -p /newroot/vm/share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /newroot/vm/share ||
  die "cannot mount the result share"
umount /proc
umount /dev
exec switch_root /newroot /bin/sh "$stage2"
