#!/usr/bin/env bash
# Boots Debian's kernel under QEMU (software emulation, microvm) on the host's
# root file system, shared read-only with a RAM overlay on top, and runs one
# guest program there. See README.md in this folder for the interface.
set -euo pipefail

usage() {
  cat >&2 <<'USAGE'
usage: run-vm.sh --share DIR [options] GUEST [ARGS...]
  --share DIR                 results folder; the guest sees it at /vm/share
  --timeout SECONDS           limit for the whole run (default 120)
  --mtdram TOTAL_KIB:ERASE_KIB   load mtdram with that size and erase size
  --part NAME:OFFSET_KIB:SIZE_KIB named partition on the mtdram device (repeatable)
  --module "NAME [PARAM=VALUE ...]"  load a kernel module (repeatable, in order)
  --env NAME=VALUE            environment of GUEST (repeatable)
  --as-init                   GUEST replaces the guest's PID 1 (it must end the VM)
The run passes when the last line of DIR/result is "PASS" and the VM ended by
itself in time; the exit status is 0 then, 1 otherwise.
USAGE
  exit 2
}

fail() { echo "run-vm: FAIL: $*" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
share="" timeout=120 mtdram="" as_init=0
parts=() modules=() envs=()
while [ $# -gt 0 ]; do
  case $1 in
    --share) share=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --mtdram) mtdram=$2; shift 2 ;;
    --part) parts+=("$2"); shift 2 ;;
    --module) modules+=("$2"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --as-init) as_init=1; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ -n "$share" ] && [ $# -ge 1 ] || usage
guest=$(realpath "$1"); shift
[ -r "$guest" ] || fail "guest program $guest is missing"

# What the run needs on the host. Each missing piece fails the run.
qemu=${TVX_VM_QEMU:-$(command -v qemu-system-x86_64 || true)}
[ -n "$qemu" ] && [ -x "$qemu" ] || fail "qemu-system-x86_64 is not installed (package qemu-system-x86)"
busybox=/bin/busybox
[ -x "$busybox" ] && ! grep -q /lib64/ld-linux-x86-64.so.2 "$busybox" || fail "$busybox is missing or not the static busybox (package busybox-static)"
kernel_image=${TVX_VM_KERNEL:-$(ls -1v /boot/vmlinuz-*-amd64 2>/dev/null | tail -n 1)}
[ -n "$kernel_image" ] && [ -r "$kernel_image" ] || fail "no kernel image /boot/vmlinuz-*-amd64 (package linux-image-amd64)"
kver=${kernel_image##*/vmlinuz-}
moddir=/lib/modules/$kver
[ -d "$moddir" ] || fail "no modules for kernel $kver in $moddir"
command -v xz >/dev/null || fail "xz is not installed"
command -v cpio >/dev/null || fail "cpio is not installed"

# ---- the unpacked kernel and the initramfs, made once per kernel ----------
cache=${TVX_VM_CACHE:-/tmp/tvx-vm-cache-$(id -u)}
mkdir -p "$cache"
vmlinux=$cache/vmlinux-$kver
if [ ! -s "$vmlinux" ]; then
  # The bzImage carries the kernel as an xz stream; microvm boots the ELF
  # inside it directly (PVH), which saves the decompression on every boot.
  offset=$(grep -abo -m1 $'\xfd7zXZ\x00' "$kernel_image" | head -n1 | cut -d: -f1) ||
    fail "no xz stream in $kernel_image"
  tmp=$(mktemp "$cache/vmlinux.XXXXXX")
  tail -c +$((offset + 1)) "$kernel_image" | xz -dc --single-stream > "$tmp" 2>/dev/null || true
  head -c 4 "$tmp" | grep -q $'\x7fELF' || { rm -f "$tmp"; fail "cannot unpack $kernel_image"; }
  mv "$tmp" "$vmlinux"
fi

initramfs=$cache/initramfs-$kver.cpio
if [ ! -s "$initramfs" ] || [ "$here/initramfs-init.sh" -nt "$initramfs" ]; then
  root=$(mktemp -d "$cache/initramfs.XXXXXX")
  mkdir -p "$root/bin" "$root/modules"
  cp "$busybox" "$root/bin/busybox"
  cp "$here/initramfs-init.sh" "$root/init"
  chmod 755 "$root/init"
  # The modules that reach the root file system, in load order.
  n=0
  for m in virtio_mmio 9pnet_virtio 9p overlay; do
    for ko in $(modprobe -S "$kver" --show-depends "$m" | awk '$1 == "insmod" {print $2}'); do
      base=$(basename "$ko")
      ls "$root/modules" | grep -q -- "-$base\$" && continue
      n=$((n + 1))
      cp "$ko" "$root/modules/$(printf %02d $n)-$base"
    done
  done
  tmp=$(mktemp "$cache/initramfs.cpio.XXXXXX")
  (cd "$root" && find . | cpio -o -H newc --quiet) > "$tmp"
  mv "$tmp" "$initramfs"
  rm -rf "$root"
fi

# ---- the run ---------------------------------------------------------------
mkdir -p "$share"
share=$(realpath "$share")
rm -f "$share/result" "$share/console.log"
{
  echo "GUEST='$guest'"
  printf "GUEST_ARGS='%s'\n" "$*"
  echo "AS_INIT=$as_init"
  echo "MTDRAM='$mtdram'"
  printf "PARTS='%s'\n" "${parts[*]:-}"
  for m in "${modules[@]}"; do echo "MODULE $m"; done | sed "s/^/# /"
  for e in "${envs[@]}"; do printf "export %q\n" "$e"; done
} > "$share/vm.conf"
printf '%s\n' "${modules[@]}" > "$share/vm.modules"

start=$(date +%s%N)
status=0
timeout --kill-after=10 "$timeout" "$qemu" \
  -M microvm,accel=tcg -cpu max -m 768 -smp 1 \
  -nodefaults -no-user-config -nographic -no-reboot \
  -serial "file:$share/console.log" \
  -kernel "$vmlinux" -initrd "$initramfs" \
  -append "console=ttyS0 tsc_early_khz=2000000 panic=-1 quiet loglevel=4 vm.stage2=$here/guest-stage2.sh" \
  -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-device,fsdev=root,mount_tag=root \
  -fsdev local,id=share,path="$share",security_model=none \
  -device virtio-9p-device,fsdev=share,mount_tag=share \
  </dev/null >/dev/null 2>"$share/qemu.err" || status=$?
tenths=$((($(date +%s%N) - start) / 100000000))
echo "run-vm: $(basename "$guest") ran $((tenths / 10)).$((tenths % 10)) s" >&2

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  tail -n 30 "$share/console.log" >&2 || true
  fail "the VM did not end within $timeout s"
fi
if [ ! -s "$share/result" ]; then
  tail -n 40 "$share/console.log" >&2 || true
  cat "$share/qemu.err" >&2 || true
  fail "the guest wrote no result"
fi
if [ "$(tail -n 1 "$share/result")" != PASS ]; then
  cat "$share/result" >&2
  fail "the guest reported failures"
fi
echo "run-vm: PASS" >&2
