#!/bin/sh
# First stage of a firmware boot (PID 1 on the host's root, before the
# firmware runs): plays the bridge's boot loader. It reads the U-Boot
# environment from "env" (libubootenv's format, two copies), picks the bank
# that "active" names, mounts that bank's root (the squashfs inside the
# legacy image) and switches into its /sbin/init (utilbox).
# Before that it makes the bridge's eth0 (a veth; the other end, lan0, goes
# to the peer) and starts the checks of the boot (firmware-checks.sh) outside
# the firmware, in a mount namespace of their own that keeps the host's root
# and the share.
#   firmware-boot.sh BOOT UTILBOX
# BOOT: fresh and show (the factory writes the board data into "hwinfo"
# first), updated, cut, recovered.
boot=$1
utilbox=$2
share=/vm/share
here=$(cd "$(dirname "$0")" && pwd)
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

fail() {
  echo "FAIL: boot $boot: boot loader: $*" >> $share/result
  echo "firmware-boot: $*" > /dev/console
  sync
  /bin/busybox reboot -f
  sleep 1000
}
mtd_of() { sed -n "s/^mtd\([0-9]*\): [0-9a-f]* [0-9a-f]* \"$1\"\$/\1/p" /proc/mtd; }

for module in squashfs loop jffs2 veth; do modprobe $module || fail "modprobe $module"; done

if [ "$boot" = fresh ] || [ "$boot" = show ]; then
  # The factory: the board record, as the production line writes it.
  "$utilbox" eeprom -w $share/in/board.cfg > /run/eeprom.out 2>&1 || fail "eeprom -w: $(cat /run/eeprom.out)"
fi

# ---- the boot loader -----------------------------------------------------------
env=$(mtd_of env)
[ -n "$env" ] || fail "no \"env\" partition"
# (A node of the block device: libubootenv takes "/dev/mtd..." for MTD.)
mknod /run/uboot-env b $(sed 's/:/ /' /sys/class/block/mtdblock$env/dev) || fail "mknod of mtdblock$env"
active=$(fw_printenv -c $share/in/boot-env.config -n active 2>/dev/null)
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

# ---- outside the firmware: the peer and the checks ---------------------------------
# The checks start the peer behind lan0, in their own mount namespace.
ip link add eth0 type veth peer name lan0 || fail "ip link add eth0 type veth"
unshare -m --propagation private sh "$here/firmware-checks.sh" "$boot" > $share/checks-$boot.log 2>&1 &

# ---- into the firmware ---------------------------------------------------------------
mount --make-rprivate /
mount -t devtmpfs devtmpfs /newroot/dev || fail "devtmpfs in the firmware's root"
cd /newroot || fail "cd /newroot"
pivot_root . mnt || fail "pivot_root into the firmware's root"
exec /bin/sh -c 'umount -l /mnt; cd /; exec env -i TERM=linux /sbin/init' < /dev/console > /dev/console 2>&1
