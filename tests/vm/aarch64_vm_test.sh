#!/usr/bin/env bash
# The firmware root that scripts/firmware/make-root.sh makes from the aarch64
# tree, booted on Debian's arm64 kernel (one boot, the flash-free path): init
# as PID 1, launchd and the firmware's services, discovery against Debian's
# arm64 lldpd in a peer network namespace, the event sources, logctl, the
# monitors and stats, modflash and vendorctl against the simulators built for
# aarch64 (added beside the root). aarch64-guest.sh prepares the boot,
# aarch64-checks.sh checks it.
#   aarch64_vm_test.sh CROSS_BUILD_DIR RESULTS_DIR
# Prints the checks' "ok:" / "FAIL:" lines, then the figures: the time from
# QEMU's start to "services ready", the private memory of the idle firmware's
# utilbox processes, the root's size.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cross=$(realpath "$1")
share=$2
[ -f "$cross/CMakeCache.txt" ] || { echo "FAIL: aarch64: $cross is not a configured build tree" >&2; exit 1; }
grep -q '^CMAKE_TOOLCHAIN_FILE:.*aarch64' "$cross/CMakeCache.txt" ||
  { echo "FAIL: aarch64: $cross is not an aarch64 tree" >&2; exit 1; }

echo "== build $cross" >&2
cmake --build "$cross" --target modflash vendorctl utilbox tvx_module_sim tvx_driver_sim tvx_nl80211_shim >/dev/null ||
  { echo "FAIL: aarch64: the build failed" >&2; exit 1; }
rm -rf "$share"
mkdir -p "$share"
share=$(realpath "$share")

echo "== the firmware root (make-root.sh)" >&2
"$here/../../scripts/firmware/make-root.sh" "$cross" "$share/fw" > "$share/make-root.log" 2>&1 ||
  { cat "$share/make-root.log" >&2; echo "FAIL: aarch64: make-root.sh"; exit 1; }
sed 's/^/  /' "$share/make-root.log"
# The boot's root: the firmware's, and beside it the simulators that the
# checks run modflash and vendorctl against.
root=$share/root
cp -a "$share/fw/root" "$root"
mkdir -p "$root/usr/lib/tvx-sim"
cp "$cross/sim/module/tvx_module_sim" "$cross/sim/driver/tvx_driver_sim" \
   "$cross/sim/driver/libtvx_nl80211_shim.so" "$root/usr/lib/tvx-sim/"

echo "== the peer (lldpd:arm64)" >&2
peer=${TVX_VM_CACHE:-/tmp/tvx-vm-cache-$(id -u)}/peer-arm64
"$here/aarch64-peer.sh" "$peer" || { echo "FAIL: aarch64: the peer's packages"; exit 1; }

echo "== boot" >&2
status=0
"$here/run-vm.sh" --arch aarch64 --root "$root" --share "$share" --timeout 900 --as-init \
  --module veth --module overlay "$here/aarch64-guest.sh" "$(realpath "$peer/root")" 2> "$share/run.err" || status=$?
grep -h '^ok:\|^FAIL:' "$share/result" 2>/dev/null || true
grep -h '^run-vm: .* ran' "$share/run.err" | sed 's/^run-vm: /  /' || true
# The firmware's own stop script ran at the power-off (its line on the console).
if grep -q '^rc.stop: stopping' "$share/console.log" 2>/dev/null; then
  echo "ok: aarch64: the power-off ran the firmware's rc.stop"
else
  echo "FAIL: aarch64: the power-off did not run the firmware's rc.stop"
  status=1
fi
if [ $status -ne 0 ]; then
  echo "FAIL: aarch64 boot: $(grep '^run-vm: FAIL' "$share/run.err" | tail -n 1)"
  tail -n 30 "$share/console.log" 2>/dev/null | sed 's/^/  console: /'
fi

# The figures, each line marked so that the test command shows them.
if [ -e "$share/services-ready" ]; then
  ready=$(stat -c %.9Y "$share/services-ready")
  start=$(cat "$share/qemu-start")
  echo "aarch64 boot: QEMU start to services ready: $(awk -v r="$ready" -v s="$start" 'BEGIN { printf "%.1f", r - s / 1e9 }') s"
fi
[ ! -s "$share/memory" ] ||
  echo "aarch64 boot: private memory of the idle firmware's utilbox processes: $(cat "$share/memory")"
sed -n 's/^make-root: root/aarch64 boot: firmware root: root/p' "$share/make-root.log"
exit $status
