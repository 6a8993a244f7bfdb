#!/usr/bin/env bash
# Boots `utilbox init` as the real PID 1 of a virtual machine.
#   init_vm_test.sh GROUP BUILD_DIR
# GROUP jffs2: a fresh "rootfs_data" MTD partition (DE AD C0 DE) boots on the
#   RAM overlay and is switched to jffs2 after rc.sysinit; a second boot of
#   the same flash mounts it at once; a third, with the state left pending,
#   clears it; two more with 13 files put on that flash and its first bytes
#   zeroed, then its first erase block erased: the kernel still mounts it,
#   so init mounts it after rc.sysinit as it is, never erasing it. Five boots.
# GROUP ubi: a ubifs overlay; then a volume that ubifs cannot mount: the RAM
#   overlay is laid and the volume's bytes are kept. Two boots.
# GROUP ext4, none, initramfs: one boot each.
set -euo pipefail
group=$1
build=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../../../tests/vm/run-vm.sh
guest=$here/init-guest.sh
utilbox=$build/utilbox/utilbox
share=$build/vm-results/init-$group
[ -x "$utilbox" ] || { echo "FAIL: $utilbox is not built" >&2; exit 1; }
rm -rf "$share"
mkdir -p "$share"

boot() {  # boot CASE [runner options...]
  local case_name=$1; shift
  echo "== boot: $case_name" >&2
  "$runner" --share "$share" --timeout 180 --as-init "$@" "$guest" "$case_name" "$utilbox" ||
    { echo "FAIL: boot '$case_name'; console log: $share/console.log" >&2; exit 1; }
  cp "$share/console.log" "$share/console-$case_name.log"
  cat "$share/result" >&2
}

flash=(--mtdram 8192:64 --part rootfs_data:4096:2048 --module jffs2)
case $group in
  jffs2)
    boot fresh "${flash[@]}"
    boot second "${flash[@]}"
    boot pending "${flash[@]}"
    for damage in zeroed erased; do
      boot $damage "${flash[@]}"
      if grep -q "erasing /dev/mtd" "$share/console-$damage.log"; then
        echo "FAIL: init erased the flash of boot '$damage'" >&2
        exit 1
      fi
    done ;;
  ubi)
    ubi=(--mtdram 8192:64 --part ubi:0:8192 --module ubi --module ubifs)
    boot ubi "${ubi[@]}"
    boot ubi-garbage "${ubi[@]}" ;;
  ext4)
    # A disk with one GPT partition named "rootfs_data".
    python3 "$here/gpt-disk.py" "$share/disk.img" rootfs_data 16
    boot ext4 --module loop --module ext4 ;;
  none)
    boot none ;;
  initramfs)
    boot initramfs "${flash[@]}" ;;
  *) echo "unknown group $group" >&2; exit 2 ;;
esac
