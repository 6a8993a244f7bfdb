#!/usr/bin/env bash
# The firmware as one system: three firmware images made from the build tree
# by scripts/firmware/make-root.sh (A, B and C, differing in their version),
# booted four times from one persistent flash (block2mtd over a disk file
# that QEMU writes through, 128 KiB erase blocks) with the partitions env,
# hwinfo, config, rootfs_data, firmware1 and firmware2; the environment's
# place and a refused periodic definition come from the integrator's files
# (make-root.sh --overlay), and the build tree is read-only for make-root.sh:
#   boot 1  factory-fresh flash (image A in firmware1, "active=1", board data
#           written by the factory): the overlay, the services, the store,
#           the board data, the statistics, the neighbours; a saved
#           configuration and the upgrade to image B, which reboots
#   boot 2  bank 2 runs B; configuration and overlay kept
#   boot 3  the upgrade to image C, cut (SIGKILL of QEMU) at a random moment
#   boot 4  a complete bank runs (B or C); configuration and overlay kept
#   firmware_vm_test.sh BUILD_TREE RESULTS_DIR [--show]
# Prints each boot's "ok:" / "FAIL:" lines, then the figures: time from the
# runner's start (QEMU's, but for a few file checks) to "services ready", the private memory of the firmware's utilbox
# processes, the root's size. TVX_VM_CUT_SEED repeats the cut's moment.
# With --show: one boot of image A that prints what a user looks at on a
# bridge, then powers off (the README's main job).
set -euo pipefail
build=$(realpath "$1")
results=$2
mode=${3:-test}
here=$(cd "$(dirname "$0")" && pwd)
make_root=$here/../../scripts/firmware/make-root.sh
rm -rf "$results"
mkdir -p "$results/in"
results=$(realpath "$results")
in=$results/in

# ---- the images, made by the project's script ---------------------------------------
# The integrator's files (make-root.sh --overlay): the environment's place on
# this flash of 128 KiB erase blocks, and a periodic definition that launchd
# must refuse ("period" a number, not a text), which the system log shows.
overlay=$results/overlay
mkdir -p "$overlay/etc/launchd/periodic"
printf '/dev/uboot-env 0x0 0x4000 0x20000\n/dev/uboot-env 0x20000 0x4000 0x20000\n' > "$overlay/etc/fw_env.config"
echo '{"bad-period":{"command":"/bin/true","period":5000}}' > "$overlay/etc/launchd/periodic/bad-period.json"
# The boot loader reads the environment at the same place.
cp "$overlay/etc/fw_env.config" "$in/fw_env.config"
images="A B C"
[ "$mode" != --show ] || images=A
for image in $images; do
  version=1.0.$(printf %d "'$image")-$image
  # (The build tree read-only but for the results: make-root.sh only reads it.)
  unshare -m sh -c 'mount --bind "$2" "$2" && mount --rbind "$1" "$1" && mount -o remount,bind,ro "$1" &&
    shift 2 && exec "$@"' sh "$build" "$results" \
    "$make_root" --version "$version" --overlay "$overlay" "$build" "$results/fw-$image" > "$results/make-root-$image.log" 2>&1 ||
    { cat "$results/make-root-$image.log" >&2; echo "FAIL: make-root.sh for image $image" >&2; exit 1; }
  cp "$results/fw-$image/firmware.img" "$in/$image.img"
  echo "$version" > "$in/$image.version"
  sed -n "s/^make-root: .* firmware '\(.*\)' in .*/\1/p" "$results/make-root-$image.log" > "$in/$image.name"
  [ "$image" != A ] || sed 's/^/  /' "$results/make-root-A.log"
  [ "$image" = A ] || rm -rf "$results/fw-$image/root"
done

# ---- the flash ------------------------------------------------------------------------
# The default layout on 128 KiB erase blocks (the environment's sector
# size); a bank holds the largest image. The factory's flash: image A in
# bank 1 and the boot environment.
disk=$results/flash.img
# (The images in the order of their names: A first.)
"$here/firmware-flash.sh" "$in/fw_env.config" "$disk" "$in"/*.img > "$results/layout" ||
  { echo "FAIL: the flash" >&2; exit 1; }
cp "$here/board.cfg" "$in/board.cfg"
vm=$("$here/firmware-flash.sh" --vm-args "$results/layout")
mapfile -t vm <<< "$vm"
vm=(--disk "$disk" "${vm[@]}" --env TZ=UTC)

failures=0
# boot NAME [runner options]: one boot; prints its lines.
boot() {
  local name=$1 status=0
  shift
  local t0=$(date +%s%N)
  rm -f "$results/services-ready" "$results/booted-bank"
  "$here/run-vm.sh" --share "$results" --timeout 600 "${vm[@]}" "$@" --as-init \
    "$here/firmware-boot.sh" "$name" 2> "$results/run-$name.err" || status=$?
  cp "$results/console.log" "$results/console-$name.log" 2>/dev/null || true
  grep -h "^ok:\|^FAIL:" "$results/result" 2>/dev/null | sed 's/^/  /' || true
  grep -h "^run-vm: \(.* ran\|power cut\)" "$results/run-$name.err" | sed 's/^run-vm: /  /' || true
  if [ -e "$results/services-ready" ]; then
    local ready_ns=$(($(date -r "$results/services-ready" +%s%N) - t0))
    echo "$name $((ready_ns / 100000000))" >> "$results/ready-tenths"
  fi
  if [ $status -ne 0 ]; then
    echo "FAIL: boot $name: $(grep "^run-vm: FAIL" "$results/run-$name.err" | tail -n 1)"
    tail -n 30 "$results/console.log" | sed 's/^/  console: /'
    failures=$((failures + 1))
    return 1
  fi
}

if [ "$mode" = --show ]; then
  boot show
  cat "$results/show.txt" 2>/dev/null || true
  exit $failures
fi

seed=${TVX_VM_CUT_SEED:-$(($(date +%s%N) / 1000 % 1000000))}
RANDOM=$seed
echo "firmware vm: boot 1 (factory-fresh flash, image A)"
boot fresh || exit 1
echo "firmware vm: boot 2 (bank 2, image B)"
boot updated || exit 1
# The cut: a random moment within the first 80 % of the upgrade's run on
# boot 1 (its length as the guest saw it until the reboot).
update_ms=$(cat "$results/update-ms")
delay=$((update_ms / 10 + (RANDOM * 32768 + RANDOM) % (update_ms * 7 / 10 + 1)))
echo "firmware vm: boot 3 (upgrade to image C cut $delay ms after it starts; boot 1's upgrade ran $update_ms ms; seed $seed, TVX_VM_CUT_SEED=$seed repeats it)"
boot cut --cut-after "$delay" || exit 1
echo "firmware vm: boot 4 (after the cut)"
boot recovered || exit 1
echo "  the cut left image $(cat "$results/cut-outcome") in the bank that the environment chooses"

# The figures, each line marked so that the test command can show them.
while read -r name tenths; do
  echo "firmware vm: time from QEMU start to services ready, boot $name: $((tenths / 10)).$((tenths % 10)) s"
done < "$results/ready-tenths"
echo "firmware vm: private memory of the idle firmware's utilbox processes (boot 1): $(cat "$results/memory")"
sed -n 's/^make-root: root/firmware vm: root of image A: root/p' "$results/make-root-A.log"
[ $failures -eq 0 ] || exit 1
echo "PASS: firmware vm"
