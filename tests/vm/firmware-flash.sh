#!/usr/bin/env bash
# The bridge's flash for a firmware boot under QEMU (block2mtd over a disk
# file): the layout, checked against the firmware's rules, and the factory's
# flash made from it.
#   firmware-flash.sh [--erase-block KIB | --layout FILE] FW_ENV_CONFIG DISK IMAGE...
#     writes DISK: erased flash (0xff), the first IMAGE in "firmware1", the
#     boot environment "active=1" where FW_ENV_CONFIG puts the first copy;
#     prints the layout (the format of --layout). The banks hold the
#     largest IMAGE.
#   firmware-flash.sh --vm-args LAYOUT_FILE
#     prints run-vm.sh's options for that layout, one word a line.
# A layout file: "erase-block KIB", then one partition a line, "NAME
# OFFSET_KIB SIZE_KIB"; '#' starts a comment. Without --layout the layout is
# the default one for the erase block (--erase-block, else the sector size
# of FW_ENV_CONFIG's first line): "env" two erase blocks, "hwinfo" one,
# "config" two, "rootfs_data" 4 MiB, then "firmware1" and "firmware2", each
# the largest image with a quarter to spare.
# FW_ENV_CONFIG is the firmware's /etc/fw_env.config (libubootenv's format:
# device, offset, environment size, sector size, one line per copy, within
# the partition "env").
# Exit status: 1 a refused layout or bad use (the reason on standard error),
# 2 a tool failed.
set -euo pipefail
me=firmware-flash
fail() { echo "$me: $*" >&2; exit "${status:-1}"; }
usage() {
  echo "usage: firmware-flash.sh [--erase-block KIB | --layout FILE] FW_ENV_CONFIG DISK IMAGE..." >&2
  echo "       firmware-flash.sh --vm-args LAYOUT_FILE" >&2
  exit 1
}
required="env hwinfo config rootfs_data firmware1 firmware2"

# read_layout FILE: sets erase_kib and the arrays names, offsets, sizes.
read_layout() {
  local line=0 word1 word2 word3 extra
  erase_kib="" names=() offsets=() sizes=()
  [ -r "$1" ] || fail "cannot read the layout $1"
  while read -r word1 word2 word3 extra; do
    line=$((line + 1))
    case $word1 in ''|'#'*) continue ;; esac
    if [ "$word1" = erase-block ]; then
      [ -z "$word3" ] && [[ $word2 =~ ^[0-9]+$ ]] || fail "$1:$line: 'erase-block KIB', not '$word1 $word2 $word3'"
      [ -z "$erase_kib" ] || fail "$1:$line: a second erase-block line"
      erase_kib=$word2
      continue
    fi
    [ -z "$extra" ] && [[ $word2 =~ ^[0-9]+$ ]] && [[ $word3 =~ ^[0-9]+$ ]] ||
      fail "$1:$line: 'NAME OFFSET_KIB SIZE_KIB', not '$word1 $word2 $word3${extra:+ $extra}'"
    [[ $word1 =~ ^[A-Za-z0-9_.-]+$ ]] || fail "$1:$line: a partition name holds letters, digits and . _ - only, not '$word1'"
    names+=("$word1") offsets+=("$((10#$word2))") sizes+=("$((10#$word3))")
  done < "$1"
  [ -n "$erase_kib" ] || fail "$1: no 'erase-block KIB' line"
}

if [ "${1:-}" = --vm-args ]; then
  [ $# -eq 2 ] || usage
  read_layout "$2"
  printf '%s\n' --block2mtd "$erase_kib"
  for i in "${!names[@]}"; do printf '%s\n' --part "${names[$i]}:${offsets[$i]}:${sizes[$i]}"; done
  exit 0
fi

erase_kib="" layout=""
while [ $# -gt 0 ]; do
  case $1 in
    --erase-block) [ $# -ge 2 ] && [ -z "$layout" ] || usage; erase_kib=${2%KiB}; shift 2
      [[ $erase_kib =~ ^[0-9]+$ ]] || fail "--erase-block takes KiB (64 or 64KiB), not '$erase_kib'" ;;
    --layout) [ $# -ge 2 ] && [ -z "$erase_kib" ] || usage; layout=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] || usage
env_config=$1 disk=$2
shift 2
images=("$@")
for image in "${images[@]}"; do [ -f "$image" ] && [ -r "$image" ] || fail "cannot read the image $image"; done
command -v mkenvimage >/dev/null || status=2 fail "mkenvimage is not installed (package u-boot-tools)"

# The environment's copies: offset, size and sector size in bytes.
[ -r "$env_config" ] || fail "cannot read the environment's place $env_config"
env_copies=()
while read -r device offset size sector rest; do
  case $device in ''|'#'*) continue ;; esac
  [[ $offset =~ ^(0x[0-9a-fA-F]+|[0-9]+)$ ]] && [[ $size =~ ^(0x[0-9a-fA-F]+|[0-9]+)$ ]] &&
    [[ $sector =~ ^(0x[0-9a-fA-F]+|[0-9]+)$ ]] ||
    fail "$env_config: 'DEVICE OFFSET SIZE SECTOR_SIZE' with numbers, not '$device $offset $size $sector'"
  env_copies+=("$((offset)) $((size)) $((sector))")
done < "$env_config"
[ ${#env_copies[@]} -ge 1 ] && [ ${#env_copies[@]} -le 2 ] ||
  fail "$env_config: one or two copies of the environment, not ${#env_copies[@]}"
read -r env_offset env_size env_sector <<< "${env_copies[0]}"

largest=$(stat -c %s "${images[@]}" | sort -n | tail -n 1)
if [ -n "$layout" ]; then
  read_layout "$layout"
else
  [ -n "$erase_kib" ] || erase_kib=$((env_sector / 1024))
  bank_kib=$(((largest * 5 / 4 / (erase_kib * 1024) + 1) * erase_kib))
  names=(env hwinfo config rootfs_data firmware1 firmware2)
  sizes=($((2 * erase_kib)) "$erase_kib" $((2 * erase_kib)) 4096 "$bank_kib" "$bank_kib")
  offsets=() offset=0
  for size in "${sizes[@]}"; do offsets+=("$offset"); offset=$((offset + size)); done
fi

# ---- the firmware's rules ------------------------------------------------------------
[ "$erase_kib" -ge 4 ] && [ $((erase_kib & (erase_kib - 1))) -eq 0 ] ||
  fail "the erase block is a power of two of 4 KiB or more, not $erase_kib KiB"
erase=$((erase_kib * 1024))
declare -A at_kib size_kib
end_kib=0
for i in "${!names[@]}"; do
  name=${names[$i]} offset=${offsets[$i]} size=${sizes[$i]}
  [ -z "${size_kib[$name]:-}" ] || fail "the partition \"$name\" is named twice"
  [ $((offset % erase_kib)) -eq 0 ] && [ $((size % erase_kib)) -eq 0 ] && [ "$size" -gt 0 ] ||
    fail "the partition \"$name\" ($offset KiB at $size KiB) is not made of whole erase blocks of $erase_kib KiB"
  at_kib[$name]=$offset size_kib[$name]=$size
  [ $((offset + size)) -le $end_kib ] || end_kib=$((offset + size))
done
for name in $required; do
  [ -n "${size_kib[$name]:-}" ] || fail "the layout has no partition \"$name\" (the firmware needs $required)"
done
# No two partitions overlap: in the order of their offsets, each ends before the next.
previous="" previous_end=0
while read -r offset name; do
  [ "$offset" -ge "$previous_end" ] ||
    fail "the partitions \"$previous\" and \"$name\" overlap (\"$name\" starts at $offset KiB, \"$previous\" ends at $previous_end KiB)"
  previous=$name previous_end=$((offset + ${size_kib[$name]}))
done < <(for name in "${!at_kib[@]}"; do echo "${at_kib[$name]} $name"; done | sort -n)
[ "${size_kib[config]}" -ge $((2 * erase_kib)) ] ||
  fail "\"config\" has ${size_kib[config]} KiB: the configuration store needs two erase blocks ($((2 * erase_kib)) KiB)"
for bank in firmware1 firmware2; do
  [ $((${size_kib[$bank]} * 1024)) -ge "$largest" ] ||
    fail "\"$bank\" has ${size_kib[$bank]} KiB: the image takes $(((largest + 1023) / 1024)) KiB"
done
for copy in "${env_copies[@]}"; do
  read -r offset size sector <<< "$copy"
  [ "$sector" -gt 0 ] && [ $((sector % erase)) -eq 0 ] ||
    fail "$env_config: the environment's sector size $(printf 0x%x "$sector") is not whole erase blocks of $(printf 0x%x "$erase") ($erase_kib KiB)"
  [ $((offset % erase)) -eq 0 ] ||
    fail "$env_config: the copy of the environment at $(printf 0x%x "$offset") does not begin on an erase block of $(printf 0x%x "$erase") ($erase_kib KiB)"
  [ "$size" -gt 0 ] && [ "$size" -le "$sector" ] && [ $((offset + sector)) -le $((${size_kib[env]} * 1024)) ] ||
    fail "$env_config: a copy of $(printf 0x%x "$size") bytes at $(printf 0x%x "$offset") in sectors of $(printf 0x%x "$sector") does not fit in \"env\" ($(printf 0x%x $((${size_kib[env]} * 1024))) bytes)"
done

# ---- the factory's flash --------------------------------------------------------------
tmp=$(mktemp "$disk.XXXXXX")
trap 'rm -f "$tmp" "$tmp.env"' EXIT
head -c $((end_kib * 1024)) /dev/zero | tr '\0' '\377' > "$tmp"
dd if="${images[0]}" of="$tmp" bs=1024 seek="${at_kib[firmware1]}" conv=notrunc status=none ||
  status=2 fail "cannot write the image into $tmp"
# Two copies: the redundant format (a flag byte); the second copy stays erased.
redundant=()
[ ${#env_copies[@]} -eq 1 ] || redundant=(-r)
printf 'active=1\nchanged=0\n' | mkenvimage "${redundant[@]}" -s "$env_size" -o "$tmp.env" - ||
  status=2 fail "mkenvimage failed"
dd if="$tmp.env" of="$tmp" bs=4096 oflag=seek_bytes seek=$((${at_kib[env]} * 1024 + env_offset)) conv=notrunc status=none ||
  status=2 fail "cannot write the environment into $tmp"
mv "$tmp" "$disk" || status=2 fail "cannot write $disk"
echo "erase-block $erase_kib"
for i in "${!names[@]}"; do echo "${names[$i]} ${offsets[$i]} ${sizes[$i]}"; done
