#!/usr/bin/env bash
# `update` on the real kernel's flash (tests/vm), one boot per group:
#   update_vm_test.sh GROUP UTILBOX VM_IMAGES PIDNS_RUN RESULTS_DIR
# GROUP upgrade: the upgrades themselves (dual boot from either bank through
#   the U-Boot variable and through "/proc/bootbank", the RAM-root hand-over,
#   -w, -r, -u, a failing write, the lock, the events).
# GROUP faults: every external step of the three write sequences spoiled in
#   turn; prints "Fault points tried: N lost: M".
# GROUP ubi_cut: a tar image's volumes cut by UBI's own power-cut emulation
#   at every header write; prints "vm power cut: update (UBI's emulated
#   cut): tried N lost M".
# GROUP faults_unsafe, ubi_cut_unsafe: the same with the bank switched
#   before the write (a test-only switch of the updater): must find losses.
# The host makes the firmware files (VM_IMAGES) and boots; the guest
# (update-guest.sh) checks and reports.
set -euo pipefail
group=$1
utilbox=$(realpath "$2")
images=$(realpath "$3")
pidns=$(realpath "$4")
share=$5
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../../../tests/vm/run-vm.sh
"$runner" --new-share "$share"
mkdir "$share/in"
"$images" "$share/in" >/dev/null

# mtdram with 16 KiB erase blocks, as the UBI images are made. The fault
# group has no single-boot partitions, as a dual-boot device has none.
parts=(--part env:0:16 --part config:16:32 --part firmware1:48:256 --part firmware2:304:256
       --part ubi1:560:1024 --part ubi2:1584:1024)
[ "$group" = upgrade ] && parts+=(--part firmware:2608:256 --part ubi:2864:1024)
"$runner" --share "$share" --guest-log --timeout 1200 --mtdram 4096:16 "${parts[@]}" --module ubi \
  "$here/update-guest.sh" "$group" "$utilbox" "$pidns"
echo "PASS: update_vm_$group"
