#!/usr/bin/env bash
# Power cuts of the whole machine on the real kernel (tests/vm): a series of
# boots on one persistent flash (block2mtd over a disk file that QEMU writes
# through); each boot judges what the cut before it left, starts the
# writers of `sysconf`, `eeprom` and `update` (power-cut-guest.sh) and is
# killed (SIGKILL) at a random moment of their loops.
#   power_cut_vm_test.sh UTILBOX VM_IMAGES PIDNS_RUN RESULTS_DIR [unsafe]
# Prints "vm power cut: <applet>: tried N lost M" per applet ("<applet>
# without its safeguard" when unsafe); passes when
# nothing was lost. With "unsafe" the writers lack their safeguard and the
# test passes when every applet's losses were found: it stops at the boot
# that found the last of them (or fails after TVX_VM_CUTS cuts).
# TVX_VM_CUTS: cuts per applet (default 20; a cut before an applet's first
# write of its boot does not count for it, and the series goes on; at most
# twice as many boots); unsafe: at most 30 cuts. TVX_VM_CUT_SEED: the seed of
# the delays (printed; the same seed gives the same delays);
# TVX_VM_CUT_MAX_MS: the longest delay after the writers start (12000).
set -euo pipefail
utilbox=$(realpath "$1")
images=$(realpath "$2")
pidns=$(realpath "$3")
share=$4
unsafe=0
[ "${5:-}" != unsafe ] || unsafe=1
here=$(cd "$(dirname "$0")" && pwd)
cuts=${TVX_VM_CUTS:-$([ $unsafe = 1 ] && echo 30 || echo 20)}
seed=${TVX_VM_CUT_SEED:-$(($(date +%s%N) / 1000 % 1000000))}
max_ms=${TVX_VM_CUT_MAX_MS:-12000}
min_ms=1000
rm -rf "$share"
mkdir -p "$share/in" "$share/state"
: > "$share/state/cuts.log"
share=$(realpath "$share")
"$images" "$share/in" >/dev/null

# The flash, erased: config and hwinfo (two erase blocks each), the
# environment (a copy per erase block), two raw and two UBI banks.
disk=$share/flash.img
head -c $((5 * 1024 * 1024)) /dev/zero | tr '\0' '\377' > "$disk"
vm=(--disk "$disk" --block2mtd 64
    --part config:0:128 --part hwinfo:128:128 --part env:256:128
    --part firmware1:384:256 --part firmware2:640:256 --part ubi1:896:2048 --part ubi2:2944:2048
    --module ubi --env TZ=UTC --env UNSAFE=$unsafe)

echo "vm power cut: $([ $unsafe = 0 ] && echo "$cuts cuts per applet" || echo "up to $cuts cuts"), delays ${min_ms} to ${max_ms} ms, seed $seed (TVX_VM_CUT_SEED=$seed repeats them)"
RANDOM=$seed
start=$SECONDS
# tried APPLET: the cuts judged so far that came while its writer wrote.
tried() { grep -c "^$1 \(old\|new\|lost\)" "$share/state/cuts.log" || true; }
fewest_tried() {
  local least=$cuts a
  for a in sysconf eeprom update; do [ "$(tried $a)" -ge "$least" ] || least=$(tried $a); done
  echo "$least"
}
boot=0 phase=first
while :; do
  cut=()
  if [ $phase != last ]; then
    delay=$((min_ms + (RANDOM * 32768 + RANDOM) % (max_ms - min_ms + 1)))
    cut=(--cut-after "$delay")
  fi
  lines=$(wc -l < "$share/state/cuts.log")
  status=0
  "$here/run-vm.sh" --share "$share" --timeout 180 "${vm[@]}" "${cut[@]}" \
    "$here/power-cut-guest.sh" $phase "$utilbox" "$pidns" 2> "$share/run.err" || status=$?
  echo "boot $boot ($phase): $(grep -h " ran " "$share/run.err" | sed 's/^run-vm: //')"
  tail -n +$((lines + 1)) "$share/state/cuts.log" | sed 's/^/  /'
  grep -h "^run-vm: power cut" "$share/run.err" | sed 's/^run-vm: /  /' || true
  if [ $status -ne 0 ]; then
    cat "$share/run.err" "$share/guest.log" >&2 || true
    echo "FAIL: boot $boot failed; console log: $share/console.log" >&2
    exit 1
  fi
  booted=$((boot + 1))
  [ $phase != last ] || break
  boot=$((boot + 1))
  if [ $unsafe = 1 ]; then
    # Ends at the boot that found the last applet's loss (its cut is not judged).
    [ "$(grep -o '^[a-z]* lost' "$share/state/cuts.log" | sort -u | wc -l)" != 3 ] && [ $boot -le "$cuts" ] || break
    phase=cut
  else
    # Cuts before a writer's first write do not count: the series goes on
    # until each applet has had its cuts (at most twice as many boots).
    phase=cut
    [ "$(fewest_tried)" -lt "$cuts" ] && [ $boot -lt $((2 * cuts)) ] || phase=last
  fi
done

failures=0
if [ -s "$share/state/loop-errors" ]; then
  echo "FAIL: a writer stopped on an error:" >&2
  cat "$share/state/loop-errors" >&2
  failures=1
fi
for applet in sysconf eeprom update; do
  tried=$(tried $applet)
  lost=$(grep -c "^$applet lost" "$share/state/cuts.log" || true)
  old=$(grep -c "^$applet old" "$share/state/cuts.log" || true)
  new=$(grep -c "^$applet new" "$share/state/cuts.log" || true)
  idle=$(grep -c "^$applet idle" "$share/state/cuts.log" || true)
  echo "vm power cut: $applet$([ $unsafe = 0 ] || echo " without its safeguard"): tried $tried lost $lost (old $old, new $new; $idle cuts before its first write)"
  if [ $unsafe = 1 ]; then
    [ "$lost" -gt 0 ] || { echo "FAIL: $applet without its safeguard lost nothing in $tried cuts" >&2; failures=1; }
  else
    [ "$lost" -eq 0 ] || { echo "FAIL: $applet lost data in $lost of $tried cuts" >&2; failures=1; }
    [ "$tried" -ge "$cuts" ] || { echo "FAIL: $applet had $tried of its $cuts cuts in $boot boots" >&2; failures=1; }
  fi
done
echo "vm power cut: $booted boots in $((SECONDS - start)) s"
[ $failures -eq 0 ] || exit 1
echo "PASS: vm power cut${5:+ ($5)}"
