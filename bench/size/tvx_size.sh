#!/usr/bin/env bash
# tvx_size.sh <x86-64 tree> <aarch64 tree>
# Builds the three programs in both trees and prints, for each, its stripped
# size and the shared libraries it needs, aarch64 next to x86-64. Make the
# trees with the build type the firmware uses, for example:
#   scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release
#   scripts/build.sh build-aarch64-release -DCMAKE_BUILD_TYPE=Release \
#       --toolchain cmake/aarch64-linux-gnu.cmake -DTVX_BUILD_TESTS=OFF -DTVX_BUILD_BENCHMARKS=OFF
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <x86-64 build tree> <aarch64 build tree>" >&2
  exit 2
fi
trees=("$1" "$2")
arches=(x86-64 aarch64)
strippers=(strip aarch64-linux-gnu-strip)
programs=(modflash vendorctl utilbox)
goal_kib=600   # utilbox with every applet, stripped, on the target

work=$(mktemp -d /tmp/tvx-size.XXXXXX)
trap 'rm -rf "$work"' EXIT

for i in 0 1; do
  cmake --build "${trees[$i]}" --target "${programs[@]}" >/dev/null
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "${trees[$i]}/CMakeCache.txt")
  echo "${arches[$i]}: ${trees[$i]} (${type:-RelWithDebInfo, the default})"
done

# The program's path in a tree (the programs sit in the folders of their
# sources; the roots that the VM tests install under vm-results hold copies,
# of the other architecture too).
program_path() {
  local path
  path=$(find "$1" \( -path "$1/CMakeFiles" -o -path "$1/vm-results" \) -prune -o -type f -name "$2" -perm -u+x -print |
    head -n 1)
  [ -n "$path" ] || { echo "no $2 in $1" >&2; exit 1; }
  echo "$path"
}

declare -A size needed
for i in 0 1; do
  for p in "${programs[@]}"; do
    path=$(program_path "${trees[$i]}" "$p")
    "${strippers[$i]}" -o "$work/$p.${arches[$i]}" "$path"
    size[$p.$i]=$(stat -c %s "$work/$p.${arches[$i]}")
    needed[$p.$i]=$(readelf -d "$path" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  done
done

printf '\n%-10s %18s %18s %8s\n' program "x86-64 stripped" "aarch64 stripped" ratio
for p in "${programs[@]}"; do
  printf '%-10s %11d bytes %11d bytes %8s\n' "$p" "${size[$p.0]}" "${size[$p.1]}" \
    "$(awk -v a="${size[$p.1]}" -v b="${size[$p.0]}" 'BEGIN { printf "%.2f", a / b }')"
done

echo
echo "shared libraries needed:"
for p in "${programs[@]}"; do
  printf '%-10s x86-64:  %s\n' "$p" "${needed[$p.0]}"
  printf '%-10s aarch64: %s\n' "" "${needed[$p.1]}"
done

kib=$(( (size[utilbox.1] + 1023) / 1024 ))
echo
echo "utilbox on aarch64: $kib KiB stripped; goal: under $goal_kib KiB"
