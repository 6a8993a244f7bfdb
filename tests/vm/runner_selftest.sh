#!/usr/bin/env bash
# The runner's own verdicts: a run that cannot boot fails with the reason, a
# guest that fails or hangs fails the run, a guest that succeeds passes it.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vm-selftest.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # expect STATUS TEXT -- command...
  local want=$1 text=$2; shift 3
  local out status
  out=$("$@" 2>&1); status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "not ok: $* gave status $status, wanted $want and '$text':"; echo "$out" | tail -n 5
    failures=$((failures + 1))
  else
    echo "ok: $text"
  fi
}
printf '#!/bin/sh\nexit 0\n' > "$work/pass.sh"
printf '#!/bin/sh\necho broken >&2\nexit 3\n' > "$work/fail.sh"
printf '#!/bin/sh\nexec sleep 100000\n' > "$work/hang.sh"
printf '#!/bin/sh\n: > /vm/share/cut-armed\nexit 0\n' > "$work/uncut.sh"
chmod +x "$work"/*.sh

expect 1 "no kernel image" -- env TVX_VM_KERNEL=/nonexistent "$here/run-vm.sh" --share "$work/s" "$work/pass.sh"
expect 1 "qemu-system-x86_64 is not installed" -- env TVX_VM_QEMU=/nonexistent "$here/run-vm.sh" --share "$work/s" "$work/pass.sh"
mkdir -p "$work/root"
expect 1 "no kernel image /nonexistent" -- env TVX_VM_KERNEL=/nonexistent "$here/run-vm.sh" --arch aarch64 --root "$work/root" --share "$work/s" "$work/pass.sh"
expect 1 "qemu-system-aarch64 is not installed" -- env TVX_VM_QEMU=/nonexistent "$here/run-vm.sh" --arch aarch64 --root "$work/root" --share "$work/s" "$work/pass.sh"
expect 1 "aarch64 needs --root DIR" -- "$here/run-vm.sh" --arch aarch64 --share "$work/s" "$work/pass.sh"
expect 1 "exited with status 3" -- "$here/run-vm.sh" --share "$work/s" "$work/fail.sh"
expect 1 "broken" -- "$here/run-vm.sh" --guest-log --share "$work/s" "$work/fail.sh"
expect 1 "did not end within 25 s" -- "$here/run-vm.sh" --timeout 25 --share "$work/s" "$work/hang.sh"
expect 1 "the VM ended by itself before the power cut" -- "$here/run-vm.sh" --cut-after 60000 --share "$work/s" "$work/uncut.sh"
expect 0 "run-vm: PASS" -- "$here/run-vm.sh" --share "$work/s" "$work/pass.sh"
mkdir -p "$work/old/in" && : > "$work/old/in/stale"
expect 0 "" -- "$here/run-vm.sh" --new-share "$work/old"
if [ -d "$work/old" ] && [ -z "$(ls -A "$work/old")" ]; then echo "ok: --new-share empties the folder"
else echo "not ok: --new-share left $(ls -A "$work/old")"; failures=$((failures + 1)); fi
[ "$failures" -eq 0 ]
