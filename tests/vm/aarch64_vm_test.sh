#!/usr/bin/env bash
# The aarch64 build installed as a root and booted on Debian's arm64 kernel
# (one boot): init as PID 1, launchd and its event sources, logctl, the
# monitors and stats, modflash and vendorctl against the simulators built for
# aarch64 (aarch64-guest.sh). Prints the time from QEMU's start to
# "services ready" (launchd's first service running).
#   aarch64_vm_test.sh CROSS_BUILD_DIR RESULTS_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cross=$(realpath "$1")
share=$2
[ -f "$cross/CMakeCache.txt" ] || { echo "FAIL: $cross is not a configured build tree" >&2; exit 1; }
grep -q '^CMAKE_TOOLCHAIN_FILE:.*aarch64' "$cross/CMakeCache.txt" ||
  { echo "FAIL: $cross is not an aarch64 tree" >&2; exit 1; }

echo "== build and install $cross" >&2
cmake --build "$cross" --target modflash vendorctl utilbox tvx_module_sim tvx_driver_sim tvx_nl80211_shim >/dev/null ||
  { echo "FAIL: the aarch64 build failed" >&2; exit 1; }
rm -rf "$share"
mkdir -p "$share"
root=$share/root
DESTDIR=$root cmake --install "$cross" >/dev/null || { echo "FAIL: cmake --install $cross" >&2; exit 1; }
# The simulators that the checks run modflash and vendorctl against.
mkdir -p "$root/usr/lib/tvx-sim"
cp "$cross/sim/module/tvx_module_sim" "$cross/sim/driver/tvx_driver_sim" \
   "$cross/sim/driver/libtvx_nl80211_shim.so" "$root/usr/lib/tvx-sim/"

echo "== boot" >&2
status=0
"$here/run-vm.sh" --arch aarch64 --root "$root" --share "$share" --timeout 900 --as-init \
  --module veth --module overlay "$here/aarch64-guest.sh" || status=$?
cat "$share/result" 2>/dev/null || true
if [ -e "$share/services-ready" ]; then
  ready=$(stat -c %.9Y "$share/services-ready")
  start=$(cat "$share/qemu-start")
  echo "aarch64 boot: QEMU start to services ready: $(awk -v r="$ready" -v s="$start" 'BEGIN { printf "%.1f", r - s / 1e9 }') s"
fi
[ $status -eq 0 ] || echo "FAIL: the aarch64 boot failed; console log: $share/console.log" >&2
exit $status
