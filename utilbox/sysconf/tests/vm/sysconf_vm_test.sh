#!/usr/bin/env bash
# `sysconf` on the real kernel's flash (tests/vm), one boot per group:
#   sysconf_vm_test.sh GROUP UTILBOX STORE_IMAGE RESULTS_DIR
# GROUP nor: mtdram, "config" of two erase blocks, then of one (saved with a
#   warning: both clusters share the block).
# GROUP ubi: nandsim with sub-pages; the store in a UBI volume.
# GROUP ubi_cut, ubi_cut_unsafe: that volume under UBI's emulated power cuts
#   (the guest judges and prints the figures).
# The host makes the inputs and the store images that the guest loads
# (STORE_IMAGE, the store library in process), boots, and reads the flash
# that the guest saved with the same library, byte for byte.
set -euo pipefail
group=$1
utilbox=$(realpath "$2")
tool=$(realpath "$3")
share=$4
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../../../tests/vm/run-vm.sh
"$runner" --new-share "$share"
mkdir "$share/in" "$share/out"
in=$share/in out=$share/out

# Inputs: JSON documents, a note, and incompressible binary sectors.
for n in 1 2 3 host; do
  { echo '{'; for i in $(seq 1 40); do echo "  \"key-$n-$i\": \"value $n $i\","; done; echo '  "end": true'; echo '}'; } \
    > "$in/config-$n.json"
done
printf 'a note in the backup cluster\n' > "$in/note.txt"
head -c 20000 /dev/urandom > "$in/blob.bin"
head -c 8000 /dev/urandom > "$in/blob2.bin"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# check_store IMAGE ERASE MODE SERIALS NAME=FILE...: the store in the image,
# loaded in MODE, holds exactly these sectors (in order), byte for byte.
check_store() {
  local image=$1 erase=$2 mode=$3 serials=$4; shift 4
  local dir before=$failures
  dir=$(mktemp -d "$share/read.XXXXXX")
  local want="serials $serials"$'\n'
  for pair in "$@"; do want+="${pair%%=*} $(stat -c %s "${pair#*=}")"$'\n'; done
  local got
  got=$("$tool" read "$image" "$erase" "$mode" "$dir") || { fail "$image ($mode) cannot be read"; return; }
  [ "$got"$'\n' = "$want" ] || fail "$image ($mode) holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
  for pair in "$@"; do
    cmp -s "$dir/${pair%%=*}" "${pair#*=}" || fail "$image ($mode): sector ${pair%%=*} differs from ${pair#*=}"
  done
  if [ $failures -eq $before ]; then
    echo "ok: $(basename "$image") ($mode) read in process, byte for byte: ${*##*/}" >&2
  fi
}

case $group in
  nor)
    "$tool" write "$in/host.img" 131072 65536 "config=$in/config-host.json" "bin=$in/blob.bin"
    # Two generations in one 64 KiB block, written with blocks of 4 KiB.
    "$tool" write "$in/small.img" 65536 4096 "config=$in/config-host.json"
    vm=(--mtdram 1024:64 --part u-boot:0:64 --part config:64:128) ;;
  ubi_cut|ubi_cut_unsafe)
    vm=(--module "nandsim first_id_byte=0xec second_id_byte=0xf1 third_id_byte=0x00 fourth_id_byte=0x15 parts=64"
        --module ubi) ;;
  ubi)
    # The volume the applet makes: 4 LEBs of 129024 bytes (nandsim: 128 KiB
    # blocks, 2 KiB pages, 512-byte sub-pages).
    "$tool" write "$in/host-ubi.img" 516096 129024 "config=$in/config-host.json" "bin=$in/blob.bin"
    vm=(--module "nandsim first_id_byte=0xec second_id_byte=0xf1 third_id_byte=0x00 fourth_id_byte=0x15 parts=64"
        --module ubi) ;;
  *) echo "unknown group $group" >&2; exit 2 ;;
esac

"$runner" --share "$share" --guest-log --timeout 300 "${vm[@]}" "$here/sysconf-guest.sh" "$group" "$utilbox"

case $group in
  nor)
    check_store "$out/nor-ops.img" 65536 default "5 4" "config=$in/config-3.json"
    check_store "$out/nor-ops.img" 65536 backup "5 4" "config=$in/config-3.json" "blob=$in/blob.bin"
    check_store "$out/nor-host.img" 65536 default "3 4" "config=$in/config-host.json" "bin=$in/blob.bin" \
      "vm=$in/blob2.bin"
    check_store "$out/nor-host.img" 65536 backup "3 4" "config=$in/config-host.json" "bin=$in/blob.bin"
    # The first start laid out cluster 1 only (its repair of cluster 0 would
    # have erased it); the first save went to cluster 0, with the warning.
    check_store "$out/small-fresh.img" 65536 default "1 0" "config=$in/config-1.json" ;;
  ubi)
    check_store "$out/ubi-ops.img" 129024 default "5 4" "config=$in/config-3.json"
    check_store "$out/ubi-ops.img" 129024 backup "5 4" "config=$in/config-3.json" "blob=$in/blob.bin"
    check_store "$out/ubi-host.img" 129024 default "3 4" "config=$in/config-host.json" "bin=$in/blob.bin" \
      "vm=$in/blob2.bin"
    check_store "$out/ubi-host.img" 129024 backup "3 4" "config=$in/config-host.json" "bin=$in/blob.bin" ;;
esac
[ $failures -eq 0 ] || exit 1
echo "PASS: sysconf_vm_$group" >&2
