#!/usr/bin/env bash
# Sets up the machine, builds, and shows the main job: modflash working on a
# simulated radio module (UMAC firmware, 1 MB flash) that looks like a real
# USB module inside a private mount namespace (needs root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
bin=$PWD/build

work=$(mktemp -d /tmp/tvx-run-main-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The module's content, made by the tests' own fixture builder: a signed
# firmware image and the OTP and Config databases in their build output
# form (header and body files).
"$bin/modflash/app/tests/fixture/tvx_module_fixture_gen" "$work/fx" 20000

cat >"$work/job.sh" <<JOB
#!/usr/bin/env bash
# Runs inside the module namespace: every step shows its command and result.
modflash=$bin/modflash/app/modflash
failed=0
step() {
  printf '\n==== %s\n' "\$1"
  printf '\$ modflash %s\n' "\${*:2}"
  "\$modflash" "\${@:2}" || { echo "(exit status \$?)"; failed=1; }
}
step "List the radio modules on the USB bus" -l
step "Flash the firmware image, the OTP and the Config database" -i image.bin -o -c -d $work/fx
step "Show the device information" -t
step "Print the Config database as XML" -xc
step "Query a MIB of the Config database (the radio type)" -m 2db-62-1-1-1
step "Set that MIB" -s 2db-62-1-1-1 05
step "Query it again" -m 2db-62-1-1-1
step "Back up the firmware image" -bi $work/backup.bin
printf '\n==== The backup equals the flashed image\n'
if cmp "$work/fx/image.bin" "$work/backup.bin"; then echo "identical"; else failed=1; fi
exit \$failed
JOB

TVX_BUILD_DIR=$bin sim/module/tvx-module-run --sim "$bin/sim/module/tvx_module_sim" \
  --module "--mode umac --product F002 --serial 0000000001 --net wlan0 --flash $work/flash.bin --secbit $work/secbit.bin" \
  -- bash "$work/job.sh"

printf '\n==== utilbox (the applet list)\n'
"$bin/utilbox/utilbox" || true

# The firmware that a bridge runs: its root made from this build tree by
# scripts/firmware/make-root.sh, booted (x86-64, QEMU) from a fresh flash;
# shows the services, the statistics, the neighbours heard and the
# configuration store, then powers off.
printf '\n==== The firmware, booted from a fresh flash\n'
tests/vm/firmware_vm_test.sh "$bin" "$work/firmware" --show
