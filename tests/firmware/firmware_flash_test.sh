#!/usr/bin/env bash
# firmware_flash_test.sh
# The flash that the firmware machine test and scripts/firmware/boot-vm.sh
# boot (tests/vm/firmware-flash.sh), without a machine: the default layout
# for 64 and 128 KiB erase blocks (figures worked out by hand), the
# factory's flash read back by fw_printenv (libubootenv) and cmp; layouts
# that break the firmware's rules refused with status 1 and the reason,
# nothing written; boot-vm.sh's refusals before it starts a machine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
flash_sh=$here/../vm/firmware-flash.sh
boot_vm=$here/../../scripts/firmware/boot-vm.sh
work=$(mktemp -d /tmp/tvx-firmware-flash.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FAIL: $*" >&2; failed=$((failed + 1)); }

printf '/dev/uboot-env 0x0 0x4000 0x10000\n/dev/uboot-env 0x10000 0x4000 0x10000\n' > "$work/env64"
printf '/dev/uboot-env 0x0 0x4000 0x20000\n/dev/uboot-env 0x20000 0x4000 0x20000\n' > "$work/env128"
head -c 307200 /dev/urandom > "$work/small.img"   # 300 KiB
head -c 1000000 /dev/urandom > "$work/large.img"

# ---- the default layouts -------------------------------------------------------------
# 300 KiB with a quarter to spare is 375 KiB: 6 blocks of 64 KiB (384), 3 of
# 128 KiB; 1,000,000 bytes (977 KiB) with a quarter: 1221 KiB, 20 blocks of
# 64 KiB (1280), 10 of 128 KiB (1280).
# accept WHAT ENV_CONFIG "EXPECTED LAYOUT" ARGS...: the layout printed, the
# flash of that size, "active=1" read back where ENV_CONFIG says, the first
# image in firmware1, hwinfo erased.
accept() {
  local what=$1 env=$2 want=$3 status=0
  shift 3
  rm -f "$work/disk"
  "$flash_sh" "$@" "$env" "$work/disk" "$work/small.img" "$work/large.img" > "$work/layout" 2> "$work/err" || status=$?
  [ $status = 0 ] || { bad "$what: status $status: $(cat "$work/err")"; return; }
  [ "$(cat "$work/layout")" = "$want" ] || { bad "$what: layout $(tr '\n' '|' < "$work/layout"), wanted $(tr '\n' '|' <<< "$want")"; return; }
  local end=$(awk '$1 != "erase-block" { if ($2 + $3 > e) e = $2 + $3 } END { print e }' <<< "$want")
  [ "$(stat -c %s "$work/disk")" = $((end * 1024)) ] || { bad "$what: flash of $(stat -c %s "$work/disk") bytes, wanted $((end * 1024))"; return; }
  sed "s|^/dev/uboot-env|$work/disk|" "$env" > "$work/env.config"   # "env" at offset 0
  [ "$(fw_printenv -c "$work/env.config" -n active 2>&1)" = 1 ] || { bad "$what: fw_printenv: $(fw_printenv -c "$work/env.config" 2>&1)"; return; }
  local fw1=$(awk '$1 == "firmware1" { print $2 }' <<< "$want") hw=$(awk '$1 == "hwinfo" { print $2 " " $3 }' <<< "$want")
  cmp -s -i 0:$((fw1 * 1024)) -n 307200 "$work/small.img" "$work/disk" || { bad "$what: firmware1 does not hold the first image"; return; }
  [ "$(dd if="$work/disk" bs=1024 skip="${hw% *}" count="${hw#* }" status=none | tr -d '\377' | wc -c)" = 0 ] ||
    { bad "$what: hwinfo is not erased"; return; }
  ok
}
accept "64 KiB erase blocks from the environment's sector size" "$work/env64" "erase-block 64
env 0 128
hwinfo 128 64
config 192 128
rootfs_data 320 4096
firmware1 4416 1280
firmware2 5696 1280"
accept "128 KiB erase blocks given" "$work/env128" "erase-block 128
env 0 256
hwinfo 256 128
config 384 256
rootfs_data 640 4096
firmware1 4736 1280
firmware2 6016 1280" --erase-block 128KiB

# The layout file turned into the runner's options.
printf 'erase-block 64\n# a comment\nenv 0 128\nfirmware1 128 64\n' > "$work/short.layout"
[ "$("$flash_sh" --vm-args "$work/short.layout" | tr '\n' ' ')" = "--block2mtd 64 --part env:0:128 --part firmware1:128:64 " ] && ok ||
  bad "--vm-args: $("$flash_sh" --vm-args "$work/short.layout" 2>&1 | tr '\n' ' ')"

# ---- refused layouts -----------------------------------------------------------------
good="env 0 128
hwinfo 128 64
config 192 128
rootfs_data 320 4096
firmware1 4416 1280
firmware2 5696 1280"
# refuse WHAT TEXT ENV_CONFIG LAYOUT: status 1, TEXT in the message, no flash.
refuse() {
  local what=$1 text=$2 env=$3 status=0
  rm -f "$work/disk"
  printf '%s\n' "$4" > "$work/bad.layout"
  "$flash_sh" --layout "$work/bad.layout" "$env" "$work/disk" "$work/large.img" > /dev/null 2> "$work/err" || status=$?
  if [ $status = 1 ] && grep -qF -- "$text" "$work/err" && [ -z "$(ls "$work" | grep '^disk')" ]; then ok
  else bad "$what: status $status, wanted 1 and '$text'; stderr: $(cat "$work/err")"; fi
}
# (The control: that layout is taken; each case below breaks one rule of it.)
printf 'erase-block 64\n%s\n' "$good" > "$work/good.layout"
"$flash_sh" --layout "$work/good.layout" "$work/env64" "$work/disk" "$work/large.img" > /dev/null 2> "$work/err" && ok ||
  bad "the good layout: $(cat "$work/err")"
refuse "no erase block" "no 'erase-block KIB' line" "$work/env64" "$good"
refuse "an erase block that is no power of two" "a power of two of 4 KiB or more, not 96 KiB" "$work/env64" "erase-block 96
$good"
refuse "a line with a fourth word" "'NAME OFFSET_KIB SIZE_KIB', not 'env 0 128 x'" "$work/env64" "erase-block 64
${good/env 0 128/env 0 128 x}"
refuse "no rootfs_data" "the layout has no partition \"rootfs_data\"" "$work/env64" "erase-block 64
${good/rootfs_data 320 4096/}"
refuse "a partition named twice" "the partition \"config\" is named twice" "$work/env64" "erase-block 64
$good
config 6976 128"
refuse "a partition of half an erase block" "the partition \"hwinfo\" (128 KiB at 32 KiB) is not made of whole erase blocks of 64 KiB" \
  "$work/env64" "erase-block 64
${good/hwinfo 128 64/hwinfo 128 32}"
refuse "overlapping partitions" "the partitions \"config\" and \"rootfs_data\" overlap (\"rootfs_data\" starts at 256 KiB, \"config\" ends at 320 KiB)" \
  "$work/env64" "erase-block 64
${good/rootfs_data 320 4096/rootfs_data 256 4096}"
refuse "config of one erase block" "\"config\" has 64 KiB: the configuration store needs two erase blocks (128 KiB)" "$work/env64" "erase-block 64
${good/config 192 128/config 192 64}"
refuse "a bank smaller than the image" "\"firmware2\" has 960 KiB: the image takes 977 KiB" "$work/env64" "erase-block 64
${good/firmware2 5696 1280/firmware2 5696 960}"
# The environment's place against the flash: sectors of 64 KiB on erase
# blocks of 128 KiB, a copy that does not begin on an erase block, copies
# beyond "env".
good128="env 0 256
hwinfo 256 128
config 384 256
rootfs_data 640 4096
firmware1 4736 1280
firmware2 6016 1280"
refuse "the environment's sectors smaller than the erase block" \
  "the environment's sector size 0x10000 is not whole erase blocks of 0x20000 (128 KiB)" "$work/env64" "erase-block 128
$good128"
printf '/dev/uboot-env 0x0 0x4000 0x20000\n/dev/uboot-env 0x10000 0x4000 0x20000\n' > "$work/env-odd"
refuse "a copy in the middle of an erase block" \
  "the copy of the environment at 0x10000 does not begin on an erase block of 0x20000 (128 KiB)" "$work/env-odd" "erase-block 128
$good128"
refuse "the environment beyond \"env\"" \
  "a copy of 0x4000 bytes at 0x20000 in sectors of 0x20000 does not fit in \"env\" (0x20000 bytes)" "$work/env128" "erase-block 128
env 0 128
hwinfo 128 128
config 256 256
rootfs_data 512 4096
firmware1 4608 1280
firmware2 5888 1280"

# ---- boot-vm.sh: refused before a machine starts -------------------------------------
# A legacy image around random bytes (no squashfs: the environment's place is given).
mkimage -A x86_64 -O linux -T kernel -C none -a 0 -e 0 -n test -d "$work/large.img" "$work/fw.img" > /dev/null ||
  bad "mkimage failed"
# refuse_boot WHAT TEXT ARGS...: status 1, TEXT in the message.
refuse_boot() {
  local what=$1 text=$2 status=0
  shift 2
  "$boot_vm" "$@" > /dev/null 2> "$work/err" < /dev/null || status=$?
  if [ $status = 1 ] && grep -qF -- "$text" "$work/err"; then ok
  else bad "boot-vm.sh: $what: status $status, wanted 1 and '$text'; stderr: $(cat "$work/err")"; fi
}
printf 'erase-block 64\n%s\n' "${good/config 192 128/config 192 64}" > "$work/one-block-config.layout"
refuse_boot "a layout with a config of one erase block" "\"config\" has 64 KiB: the configuration store needs two erase blocks" \
  --layout "$work/one-block-config.layout" --env-config "$work/env64" --flash "$work/b.flash" "$work/fw.img"
[ ! -e "$work/b.flash" ] && [ ! -e "$work/b.flash.layout" ] && ok || bad "boot-vm.sh: a refused layout left a flash"
refuse_boot "an erase block of 3 KiB" "a power of two of 4 KiB or more, not 3 KiB" \
  --erase-block 3 --env-config "$work/env64" --flash "$work/b.flash" "$work/fw.img"
refuse_boot "not a legacy image" "$work/large.img is not a legacy image" --env-config "$work/env64" "$work/large.img"
: > "$work/kept.flash"
refuse_boot "a new image over a kept flash" "the flash $work/kept.flash is there (kept from earlier boots)" \
  --env-config "$work/env64" --flash "$work/kept.flash" "$work/fw.img"
refuse_boot "a kept flash with another layout" "the flash $work/kept.flash keeps the layout" \
  --erase-block 64 --flash "$work/kept.flash"
refuse_boot "a kept flash without its layout" "has no $work/kept.flash.layout" --flash "$work/kept.flash"

echo "firmware_flash_layouts: $passed passed, $failed failed"
[ $failed = 0 ]
