#!/usr/bin/env bash
# The peer of the aarch64 boot: Debian's arm64 lldpd with the libraries it
# loads (aarch64-peer-packages.txt), unpacked once into DIR, outside the
# firmware root. The guest runs it from the host's root (/host/DIR) through
# DIR's own loader and library folders. Fails with the name of a library
# that no listed package holds.
#   aarch64-peer.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
fail() { echo "aarch64-peer: $*" >&2; exit 1; }
list=$here/aarch64-peer-packages.txt
# Unpacked once per version of the list.
stamp=$(sha256sum < "$list")
[ "$(cat "$dir/.complete" 2>/dev/null)" != "$stamp" ] || exit 0
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root"
while read -r package _; do
  case $package in ''|'#'*) continue ;; esac
  (cd "$dir/debs" && apt-get download -q -o APT::Sandbox::User=root "$package:arm64") > "$dir/apt.log" 2>&1 ||
    fail "apt-get download $package:arm64 failed: $(tail -n 2 "$dir/apt.log")"
done < "$list"
for deb in "$dir"/debs/*.deb; do
  dpkg-deb -x "$deb" "$dir/root" || fail "dpkg-deb -x $deb failed"
done
root=$dir/root
for program in usr/sbin/lldpd usr/sbin/lldpcli; do
  [ -x "$root/$program" ] || fail "lldpd:arm64 gave no /$program"
done
# Every library of the programs, and of those libraries, in the tree.
todo="$root/usr/sbin/lldpd $root/usr/sbin/lldpcli" seen=" "
while [ -n "$todo" ]; do
  next=""
  for file in $todo; do
    for lib in $(readelf -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      case $seen in *" $lib "*) continue ;; esac
      seen="$seen$lib "
      found=$(ls "$root"/lib/aarch64-linux-gnu/"$lib" "$root"/usr/lib/aarch64-linux-gnu/"$lib" 2>/dev/null | head -n 1) ||
        true
      [ -n "$found" ] || fail "${file#"$root"} needs $lib, which no package of aarch64-peer-packages.txt holds"
      next="$next $found"
    done
  done
  todo=$next
done
[ -f "$root/lib/aarch64-linux-gnu/ld-linux-aarch64.so.1" ] || fail "no loader lib/aarch64-linux-gnu/ld-linux-aarch64.so.1 in libc6:arm64"
rm -rf "$dir/debs"
echo "$stamp" > "$dir/.complete"
