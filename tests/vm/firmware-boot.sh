#!/bin/sh
# First stage of a firmware boot (PID 1 on the host's root, before the
# firmware runs): plays the bridge's boot loader. It reads the U-Boot
# environment from "env" at the place that the firmware's fw_env.config
# gives (the share's in/fw_env.config), picks the bank that "active" names,
# mounts that bank's root (the squashfs inside the legacy image) and
# switches into its /sbin/init (utilbox).
# Before that it makes the bridge's eth0 (a veth; the other end, lan0, goes
# to the peer) and starts the checks of the boot (firmware-checks.sh) outside
# the firmware, in a mount namespace of their own that keeps the host's root
# and the share.
#   firmware-boot.sh BOOT
# BOOT: fresh and show (the factory writes the board data in/board.cfg into
# "hwinfo" first), updated, cut, recovered; console: no checks and no peer
# (lan0 stays up beside the firmware), the firmware on the serial console;
# the factory writes in/board.cfg when it is there, once (it is renamed
# in/board.cfg.written), so that the reboots of the machine keep the record.
boot=$1
share=/vm/share
here=$(cd "$(dirname "$0")" && pwd)
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

fail() {
  echo "FAIL: boot $boot: boot loader: $*" >> $share/result
  echo "firmware-boot: $*" > /dev/console
  sync
  # (On the console the machine restarts on a reboot: power it off.)
  [ "$boot" != console ] || /bin/busybox poweroff -f
  /bin/busybox reboot -f
  sleep 1000
}
mtd_of() { sed -n "s/^mtd\([0-9]*\): [0-9a-f]* [0-9a-f]* \"$1\"\$/\1/p" /proc/mtd; }

for module in squashfs loop jffs2 veth; do modprobe $module || fail "modprobe $module"; done

# ---- the boot loader -----------------------------------------------------------
env=$(mtd_of env)
[ -n "$env" ] || fail "no \"env\" partition"
# (A node of the block device: libubootenv takes "/dev/mtd..." for MTD.)
mknod /run/uboot-env b $(sed 's/:/ /' /sys/class/block/mtdblock$env/dev) || fail "mknod of mtdblock$env"
sed 's|^[[:space:]]*/dev/[^[:space:]]*|/run/uboot-env|' $share/in/fw_env.config > /run/boot-env.config ||
  fail "cannot read the environment's place in/fw_env.config"
active=$(fw_printenv -c /run/boot-env.config -n active 2>/dev/null)
case $active in
  1|2) ;;
  *) echo "firmware-boot: no valid \"active\" ('$active'), booting bank 1" > /dev/console; active=1 ;;
esac
bank=$(mtd_of "firmware$active")
[ -n "$bank" ] || fail "no partition firmware$active"
# The legacy image: a 64-byte header (magic 27 05 19 56, the data size at
# byte 12), then the squashfs.
header=$(od -An -tx1 -N 16 "/dev/mtdblock$bank" | tr -d ' \n')
[ "${header%"${header#????????}"}" = 27051956 ] || fail "bank $active holds no legacy image (header $header)"
loop=$(losetup -r -f --show -o 64 --sizelimit $((0x${header#????????????????????????})) "/dev/mtdblock$bank") ||
  fail "losetup of bank $active"
mkdir -p /newroot
mount -t squashfs -o ro "$loop" /newroot || fail "bank $active does not mount as squashfs"
echo "$active" > $share/booted-bank
echo "firmware-boot: bank $active, $(cat /newroot/etc/version)" > /dev/console

# ---- the factory: the board record, as the production line writes it -----------------
# With the firmware's own eeprom, in its root.
case $boot in
  fresh|show) factory=1 ;;
  console) factory=0; [ ! -e $share/in/board.cfg ] || factory=1 ;;
  *) factory=0 ;;
esac
if [ $factory = 1 ]; then
  mount -t proc proc /newroot/proc && mount -t devtmpfs devtmpfs /newroot/dev &&
    mount -t tmpfs tmpfs /newroot/tmp && cp $share/in/board.cfg /newroot/tmp/board.cfg ||
    fail "the factory's mounts in the firmware's root"
  chroot /newroot /usr/sbin/utilbox eeprom -w /tmp/board.cfg > /run/eeprom.out 2>&1 ||
    fail "eeprom -w: $(cat /run/eeprom.out)"
  umount /newroot/tmp /newroot/dev /newroot/proc || fail "cannot unmount the factory's mounts"
  [ "$boot" != console ] || mv $share/in/board.cfg $share/in/board.cfg.written ||
    fail "cannot mark the board data written"
fi

# ---- outside the firmware: the peer and the checks ---------------------------------
# The checks start the peer behind lan0, in their own mount namespace.
ip link add eth0 type veth peer name lan0 || fail "ip link add eth0 type veth"
if [ "$boot" = console ]; then
  ip link set lan0 up || fail "ip link set lan0 up"
else
  unshare -m --propagation private sh "$here/firmware-checks.sh" "$boot" > $share/checks-$boot.log 2>&1 &
fi

# ---- into the firmware ---------------------------------------------------------------
mount --make-rprivate /
mount -t devtmpfs devtmpfs /newroot/dev || fail "devtmpfs in the firmware's root"
cd /newroot || fail "cd /newroot"
pivot_root . mnt || fail "pivot_root into the firmware's root"
exec /bin/sh -c 'umount -l /mnt; cd /; exec env -i TERM=linux /sbin/init' < /dev/console > /dev/console 2>&1
