#!/usr/bin/env bash
# Boots Debian's kernel under QEMU (software emulation) and runs one guest
# program there: on x86-64 (microvm) on the host's root file system, shared
# read-only with a RAM overlay on top; on aarch64 (virt) on a root of the
# target's programs in the initramfs, with the host's root read-only at /host.
# See README.md in this folder for the interface.
set -euo pipefail

usage() {
  cat >&2 <<'USAGE'
usage: run-vm.sh --share DIR [options] GUEST [ARGS...]
       run-vm.sh --new-share DIR
  --share DIR                 results folder; the guest sees it at /vm/share
  --arch x86_64|aarch64       the machine (default x86_64)
  --root DIR                  aarch64: the guest's root (an installed tree); the
                              runner adds busybox, the programs' libraries and
                              the modules
  --guest-log                 show the guest's output (DIR/guest.log) after the run
  --timeout SECONDS           limit for the whole run (default 120)
  --mtdram TOTAL_KIB:ERASE_KIB   load mtdram with that size and erase size
  --disk FILE                 persistent virtio disk (cache=writethrough), /dev/vda
  --block2mtd ERASE_KIB       block2mtd on /dev/vda with that erase size
  --part NAME:OFFSET_KIB:SIZE_KIB named partition on the mtdram or block2mtd
                              device (repeatable)
  --module "NAME [PARAM=VALUE ...]"  load a kernel module (repeatable, in order)
  --env NAME=VALUE            environment of GUEST (repeatable)
  --as-init                   GUEST replaces the guest's PID 1 (it must end the VM)
  --cut-after MS              power cut: once the guest creates DIR/cut-armed,
                              QEMU is killed (SIGKILL) MS milliseconds later
  --console                   the serial console on this terminal (also kept in
                              DIR/console.log; Ctrl-A x ends QEMU, Ctrl-A c
                              switches to its monitor): a reboot restarts the
                              machine, a power-off ends the run; no time limit
                              and no verdict, the status is QEMU's
The run passes when the last line of DIR/result is "PASS" and the VM ended by
itself in time (with --cut-after: was cut); the exit status is 0 then, 1
otherwise. --new-share empties DIR (made when missing) for a test's inputs
and results, and ends.
USAGE
  exit 2
}

fail() { echo "run-vm: FAIL: $*" >&2; exit 1; }

if [ "${1:-}" = --new-share ]; then
  [ $# -eq 2 ] && [ -n "$2" ] || usage
  rm -rf "$2" && mkdir -p "$2" || fail "cannot empty $2"
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
share="" arch=x86_64 root_dir="" timeout=120 mtdram="" as_init=0 disk="" block2mtd="" cut_after="" guest_log=0 interactive=0
parts=() modules=() envs=()
while [ $# -gt 0 ]; do
  case $1 in
    --share) share=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --root) root_dir=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --mtdram) mtdram=$2; shift 2 ;;
    --disk) disk=$2; shift 2 ;;
    --block2mtd) block2mtd=$2; shift 2 ;;
    --cut-after) cut_after=$2; shift 2 ;;
    --part) parts+=("$2"); shift 2 ;;
    --module) modules+=("$2"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --as-init) as_init=1; shift ;;
    --guest-log) guest_log=1; shift ;;
    --console) interactive=1; shift ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ -n "$share" ] && [ $# -ge 1 ] || usage
guest=$(realpath "$1"); shift
[ -r "$guest" ] || fail "guest program $guest is missing"
[ -z "$block2mtd" ] || [ -n "$disk" ] || fail "--block2mtd needs --disk"
[ -z "$block2mtd" ] || [ -z "$mtdram" ] || fail "--block2mtd and --mtdram exclude each other"
[ -z "$cut_after" ] || [[ $cut_after =~ ^[0-9]+$ ]] || fail "--cut-after takes milliseconds, not '$cut_after'"
[ -z "$cut_after" ] || [ $interactive = 0 ] || fail "--cut-after and --console exclude each other"
disk_args=()
if [ -n "$disk" ]; then
  [ -f "$disk" ] && [ -w "$disk" ] || fail "the disk $disk is not a writable file"
  # Writethrough: the device has no volatile cache, so every write that
  # the guest kernel has sent survives a kill of QEMU.
  disk_args=(-drive "file=$disk,if=none,id=disk,format=raw,cache=writethrough"
             -device virtio-blk-device,drive=disk)
fi

case $arch in
  x86_64)
    [ -z "$root_dir" ] || fail "--root is for aarch64: the x86-64 guest runs on the host's root" ;;
  aarch64)
    [ -n "$root_dir" ] && [ -d "$root_dir" ] || fail "aarch64 needs --root DIR, the guest's root"
    root_dir=$(realpath "$root_dir")
    # Debian's arm64 kernel has neither mtdram nor block2mtd.
    [ -z "$mtdram$block2mtd${parts[*]:-}" ] || fail "the arm64 kernel has no mtdram or block2mtd: no --mtdram, --block2mtd or --part" ;;
  *) fail "unknown --arch '$arch' (x86_64 or aarch64)" ;;
esac
command -v xz >/dev/null || fail "xz is not installed"
command -v cpio >/dev/null || fail "cpio is not installed"
cache=${TVX_VM_CACHE:-/tmp/tvx-vm-cache-$(id -u)}
mkdir -p "$cache"

# module_files NAME: the files of module NAME and of those it depends on,
# in load order, from the kernel's tree under $kroot.
module_files() {
  modprobe -d "$kroot" -S "$kver" --show-depends "$1" | awk '$1 == "insmod" {print $2}'
}
# add_modules DEST NAME...: copies the named modules and those they depend
# on, in load order, into DEST as NN-name.ko.
add_modules() {
  local dest=$1 m ko base n
  shift
  mkdir -p "$dest"
  n=$(ls "$dest" | wc -l)
  for m in "$@"; do
    for ko in $(module_files "$m"); do
      base=$(basename "$ko")
      ls "$dest" | grep -q -- "-$base\$" && continue
      n=$((n + 1))
      cp "$ko" "$dest/$(printf %02d $n)-$base"
    done
  done
}

# pack ROOT FILE: the folder as a newc archive, written in one step.
pack() {
  local tmp
  tmp=$(mktemp "$2.XXXXXX")
  (cd "$1" && find . | cpio -o -H newc --quiet) > "$tmp"
  mv "$tmp" "$2"
}

if [ "$arch" = x86_64 ]; then
  # What the run needs on the host. Each missing piece fails the run.
  qemu=${TVX_VM_QEMU:-$(command -v qemu-system-x86_64 || true)}
  [ -n "$qemu" ] && [ -x "$qemu" ] || fail "qemu-system-x86_64 is not installed (package qemu-system-x86)"
  busybox=/bin/busybox
  [ -x "$busybox" ] && ! grep -q /lib64/ld-linux-x86-64.so.2 "$busybox" || fail "$busybox is missing or not the static busybox (package busybox-static)"
  kernel_image=${TVX_VM_KERNEL:-$(ls -1v /boot/vmlinuz-*-amd64 2>/dev/null | tail -n 1)}
  [ -n "$kernel_image" ] && [ -r "$kernel_image" ] || fail "no kernel image /boot/vmlinuz-*-amd64 (package linux-image-amd64)"
  kver=${kernel_image##*/vmlinuz-}
  kroot=/ moddir=/lib/modules/$kver
  [ -d "$moddir" ] || fail "no modules for kernel $kver in $moddir"

  # ---- the unpacked kernel and the initramfs, made once per kernel --------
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
    mkdir -p "$root/bin"
    cp "$busybox" "$root/bin/busybox"
    cp "$here/initramfs-init.sh" "$root/init"
    chmod 755 "$root/init"
    # The modules that reach the root file system, in load order.
    add_modules "$root/modules" virtio_mmio 9pnet_virtio 9p overlay
    pack "$root" "$initramfs"
    rm -rf "$root"
  fi
  machine=(-M microvm,accel=tcg -cpu max)
  console="console=ttyS0 tsc_early_khz=2000000"
else
  qemu=${TVX_VM_QEMU:-$(command -v qemu-system-aarch64 || true)}
  [ -n "$qemu" ] && [ -x "$qemu" ] || fail "qemu-system-aarch64 is not installed (package qemu-system-arm)"
  command -v dpkg-deb >/dev/null && command -v apt-get >/dev/null || fail "dpkg-deb and apt-get are needed for the arm64 packages"
  readelf=$(command -v readelf || command -v aarch64-linux-gnu-readelf) || fail "readelf is not installed (package binutils)"

  # fetch_deb PACKAGE DIR: Debian's arm64 package unpacked into DIR, once.
  fetch_deb() {
    local dl
    [ -e "$2/.unpacked" ] && return 0
    dl=$(mktemp -d "$cache/deb.XXXXXX")
    (cd "$dl" && apt-get download -o APT::Sandbox::User=root "$1:arm64") > "$dl/log" 2>&1 ||
      { cat "$dl/log" >&2; rm -rf "$dl"; fail "cannot download $1:arm64 (dpkg --add-architecture arm64; apt-get update)"; }
    rm -rf "$2"
    dpkg-deb -x "$dl"/*.deb "$2" || { rm -rf "$dl" "$2"; fail "cannot unpack $1:arm64"; }
    rm -rf "$dl"
    : > "$2/.unpacked"
  }
  if [ -n "${TVX_VM_KERNEL:-}" ]; then
    kernel_image=$TVX_VM_KERNEL
    [ -r "$kernel_image" ] || fail "no kernel image $kernel_image"
  else
    # The kernel that linux-image-arm64 stands for, with its modules.
    kpkg=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
           awk '$1 == "Depends:" && $2 ~ /^linux-image-/ {sub(/:arm64$/, "", $2); print $2; exit}')
    [ -n "$kpkg" ] || fail "no kernel package behind linux-image-arm64:arm64 (dpkg --add-architecture arm64; apt-get update)"
    fetch_deb "$kpkg" "$cache/$kpkg"
    kernel_image=$(ls -1 "$cache/$kpkg"/boot/vmlinuz-* 2>/dev/null | head -n 1)
    [ -n "$kernel_image" ] || fail "no kernel image in $kpkg"
  fi
  kver=${kernel_image##*/vmlinuz-}
  kroot=$(dirname "$(dirname "$kernel_image")")
  moddir=$kroot/lib/modules/$kver
  [ -d "$moddir" ] || fail "no modules for kernel $kver in $moddir"
  [ -s "$moddir/modules.dep" ] || depmod -b "$kroot" "$kver" || fail "depmod of $moddir failed"
  fetch_deb busybox-static "$cache/busybox-static-arm64"
  busybox=$cache/busybox-static-arm64/bin/busybox
  [ -x "$busybox" ] || fail "no busybox in busybox-static:arm64"
  vmlinux=$kernel_image

  # ---- the initramfs: busybox, the root, its libraries, the modules -------
  # Made for every run: the root is the build's.
  root=$(mktemp -d "$cache/initramfs.XXXXXX")
  cp -a "$root_dir/." "$root/"
  mkdir -p "$root/bin" "$root/host" "$root/vm/share" "$root/lib/aarch64-linux-gnu" \
           "$root/proc" "$root/sys" "$root/dev" "$root/run" "$root/tmp"
  cp "$busybox" "$root/bin/busybox"
  cp "$here/initramfs-init.sh" "$root/init"
  chmod 755 "$root/init"
  # Every library that the root's programs name, and those that these name:
  # the root's own (a firmware root brings its libraries), else from the
  # target's multiarch folders (the :arm64 packages).
  todo=$(find "$root" -type f -perm -u+x -exec sh -c 'head -c 4 "$1" | grep -q "^.ELF"' _ {} \; -print)
  done_libs=" "
  while [ -n "$todo" ]; do
    next=""
    for f in $todo; do
      interp=$("$readelf" -lW "$f" 2>/dev/null | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
      if [ -n "$interp" ] && [ ! -e "$root$interp" ]; then
        mkdir -p "$root$(dirname "$interp")"
        cp -L "$interp" "$root$interp" || fail "no program interpreter $interp for $f"
      fi
      for lib in $("$readelf" -dW "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case $done_libs in *" $lib "*) continue ;; esac
        done_libs="$done_libs$lib "
        found=""
        for d in "$root/lib/aarch64-linux-gnu" "$root/usr/lib/aarch64-linux-gnu"; do
          [ -e "$d/$lib" ] && { found=$d/$lib; break; }
        done
        [ -z "$found" ] || { next="$next $found"; continue; }
        for d in /lib/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu; do
          [ -e "$d/$lib" ] && { found=$d/$lib; break; }
        done
        [ -n "$found" ] || fail "no arm64 library $lib (needed by ${f#$root})"
        cp -L "$found" "$root/lib/aarch64-linux-gnu/$lib"
        next="$next $root/lib/aarch64-linux-gnu/$lib"
      done
    done
    todo=$next
  done
  add_modules "$root/modules" virtio_mmio 9pnet_virtio 9p
  # The run's own modules go where busybox's modprobe finds them.
  for m in "${modules[@]}"; do
    for ko in $(module_files "${m%% *}"); do
      rel=${ko#"$kroot"}
      mkdir -p "$root$(dirname "$rel")"
      cp "$ko" "$root$rel"
    done
  done
  mkdir -p "$root/lib/modules/$kver"
  depmod -b "$root" "$kver" 2>/dev/null || fail "depmod of the guest's modules failed"
  initramfs=$cache/initramfs-aarch64.cpio
  pack "$root" "$initramfs"
  rm -rf "$root"
  # Pointer authentication with QEMU's own cipher: the architected one
  # (QARMA) costs much of the emulation's time.
  machine=(-M virt,accel=tcg -cpu max,pauth-impdef=on)
  console="console=ttyAMA0 vm.root=initramfs"
fi

# ---- the run ---------------------------------------------------------------
mkdir -p "$share"
share=$(realpath "$share")
rm -f "$share/result" "$share/qemu-start" "$share/console.log" "$share/cut-armed" "$share/cut-done" "$share/qemu.pid"
{
  # The aarch64 guest sees the host's root at /host.
  if [ "$arch" = aarch64 ]; then echo "GUEST='/host$guest'"; else echo "GUEST='$guest'"; fi
  printf "GUEST_ARGS='%s'\n" "$*"
  echo "AS_INIT=$as_init"
  echo "MTDRAM='$mtdram'"
  echo "BLOCK2MTD='$block2mtd'"
  printf "PARTS='%s'\n" "${parts[*]:-}"
  for m in "${modules[@]}"; do echo "MODULE $m"; done | sed "s/^/# /"
  for e in "${envs[@]}"; do printf "export %q\n" "$e"; done
} > "$share/vm.conf"
printf '%s\n' "${modules[@]}" > "$share/vm.modules"

# The power cut: the watcher waits for the guest's mark, then for the delay,
# and kills QEMU. It sleeps in `read -t` on a FIFO that never delivers,
# so that it has no child of its own when the runner ends it.
watcher=""
if [ -n "$cut_after" ]; then
  ticks=$(mktemp -d "$cache/cut.XXXXXX")
  mkfifo "$ticks/never"
  (
    exec {never}<>"$ticks/never"
    until [ -e "$share/cut-armed" ]; do read -r -t 0.02 -u "$never" || true; done
    read -r -t "$((cut_after / 1000)).$(printf %03d $((cut_after % 1000)))" -u "$never" || true
    kill -KILL "$(< "$share/qemu.pid")" && : > "$share/cut-done"
  ) &
  watcher=$!
fi

qemu_args=("${machine[@]}" -m 768 -smp 1 -nodefaults -no-user-config -pidfile "$share/qemu.pid"
  -kernel "$vmlinux" -initrd "$initramfs"
  -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap
  -device virtio-9p-device,fsdev=root,mount_tag=root
  -fsdev local,id=share,path="$share",security_model=none
  -device virtio-9p-device,fsdev=share,mount_tag=share
  "${disk_args[@]}")
append="$console quiet loglevel=4 vm.stage2=$here/guest-stage2.sh"
start=$(date +%s%N)
# When QEMU started (ns since the epoch): a guest's file in the share bears
# the host's time of its writing, so a test can tell how long a boot took.
echo "$start" > "$share/qemu-start"
status=0
if [ $interactive = 1 ]; then
  # The serial port and QEMU's monitor share the terminal; a reboot resets
  # the machine (the disk is kept), a panic waits for Ctrl-A x.
  "$qemu" "${qemu_args[@]}" -display none -append "$append panic=0" \
    -chardev "stdio,id=console,mux=on,signal=off,logfile=$share/console.log" \
    -serial chardev:console -mon chardev=console,mode=readline || status=$?
  tenths=$((($(date +%s%N) - start) / 100000000))
  echo "run-vm: $(basename "$guest") ran $((tenths / 10)).$((tenths % 10)) s; console log: $share/console.log" >&2
  [ $status -eq 0 ] || fail "QEMU ended with status $status"
  exit 0
fi
# (The braces keep the shell's "Killed" note about a cut QEMU off stderr.)
{ timeout --kill-after=10 "$timeout" "$qemu" "${qemu_args[@]}" \
  -nographic -no-reboot -serial "file:$share/console.log" -append "$append panic=-1" \
  </dev/null >/dev/null 2>"$share/qemu.err"; } 2>/dev/null || status=$?
if [ -n "$watcher" ]; then
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  rm -rf "$ticks"
fi
tenths=$((($(date +%s%N) - start) / 100000000))
echo "run-vm: $(basename "$guest") ran $((tenths / 10)).$((tenths % 10)) s" >&2
[ $guest_log = 0 ] || [ ! -e "$share/guest.log" ] || cat "$share/guest.log" >&2
# After the boot, every failure names the console log.
fail() { echo "run-vm: FAIL: $*; console log: $share/console.log" >&2; exit 1; }

if [ -n "$cut_after" ]; then
  if [ -e "$share/cut-done" ]; then
    echo "run-vm: power cut $cut_after ms after the guest's mark" >&2
  elif [ ! -e "$share/cut-armed" ] && [ "$status" -ne 124 ] && [ "$status" -ne 137 ]; then
    tail -n 40 "$share/console.log" >&2 || true
    fail "the VM ended before the guest set the power cut"
  elif [ "$status" -ne 124 ] && [ "$status" -ne 137 ]; then
    tail -n 40 "$share/console.log" >&2 || true
    fail "the VM ended by itself before the power cut"
  fi
fi
if [ ! -e "$share/cut-done" ] && { [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; }; then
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
