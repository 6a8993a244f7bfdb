#!/usr/bin/env bash
# Makes the bridge's firmware from a build tree: the root file system
# (the installed programs, the libraries they need, busybox and the default
# configuration), packed with mksquashfs and wrapped as a legacy U-Boot image
# that `update` installs into a raw bank.
#   make-root.sh [--version TEXT] [--product NAME] [--board NAME]
#                [--overlay DIR]... BUILD_TREE OUT_DIR
# --version  the version text (default: the build tree's project version)
# --product  the product name (default Tandorix25_32M)
# --board    the board revision, written to /etc/board (default RevA)
# --overlay  a folder whose files are copied over the root after the
#            default configuration, before packing (own services in
#            etc/launchd/..., own defaults, etc/fw_env.config, ...); may be
#            given more than once, later folders win
# The image name is "PRODUCT-BOARD VERSION", at most 32 characters (the
# legacy image header's name field): with the default product and board
# the version text has at most 12 characters.
# Writes OUT_DIR/root (the staging folder), OUT_DIR/root.sqfs and
# OUT_DIR/firmware.img, and prints the size of each part; the build tree is
# only read. The architecture is the build tree's (its installed utilbox);
# the Debian packages of that architecture (packages.txt) are downloaded
# once into the cache $TVX_FIRMWARE_CACHE (default
# /tmp/tvx-firmware-cache-<uid>).
# Exit status: 1 bad use, 2 a tool or download failed, 3 a library that a
# program needs is in no package.
set -euo pipefail

fail() { echo "make-root: $*" >&2; exit "${status:-2}"; }
usage() {
  echo "usage: make-root.sh [--version TEXT] [--product NAME] [--board NAME] [--overlay DIR]... BUILD_TREE OUT_DIR" >&2
  exit 1
}

# The board that the firmware is made for: "/etc/board" holds the running
# revision, which must lie within the image's name for `update` to take it.
version="" product=Tandorix25_32M board=RevA overlays=()
while [ $# -gt 0 ]; do
  case $1 in
    --version) [ $# -ge 2 ] || usage; version=$2; shift 2 ;;
    --product) [ $# -ge 2 ] || usage; product=$2; shift 2 ;;
    --board) [ $# -ge 2 ] || usage; board=$2; shift 2 ;;
    --overlay) [ $# -ge 2 ] || usage; overlays+=("$2"); shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
out=$2
[ -f "$build/CMakeCache.txt" ] || { status=1 fail "$build is not a configured build tree"; }
for overlay in "${overlays[@]}"; do
  [ -d "$overlay" ] || { status=1 fail "the overlay $overlay is not a folder"; }
done
for tool in cmake readelf apt-get dpkg-deb mksquashfs mkimage; do
  command -v $tool >/dev/null || fail "$tool is not installed"
done

if [ -z "$version" ]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  version=${version:-0.0.0}
fi
case $version in *[!A-Za-z0-9._+-]*|"") status=1 fail "a version holds letters, digits and . _ + - only, not '$version'" ;; esac
case $product in *[!A-Za-z0-9._+-]*|"") status=1 fail "a product name holds letters, digits and . _ + - only, not '$product'" ;; esac
case $board in *[!A-Za-z0-9._+-]*|"") status=1 fail "a board name holds letters, digits and . _ + - only, not '$board'" ;; esac
name="$product-$board $version"
if [ ${#name} -gt 32 ]; then
  status=1 fail "the image name '$name' has ${#name} characters, at most 32 fit the image header: with product '$product' and board '$board' the version text has at most $((32 - ${#product} - ${#board} - 2)) characters, '$version' has ${#version}"
fi

mkdir -p "$out"
out=$(realpath "$out")
root=$out/root
rm -rf "$root" "$out/root.sqfs" "$out/firmware.img"
mkdir -p "$root"

# ---- the project's programs ------------------------------------------------
# The install script of the build tree, run so that its list of installed
# files goes to OUT_DIR: the build tree may be read-only.
install_script=$out/cmake_install.cmake
sed "s|file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\"|file(WRITE \"$out/\${CMAKE_INSTALL_MANIFEST}\"|" \
  "$build/cmake_install.cmake" > "$install_script" || fail "cannot read $build/cmake_install.cmake"
! grep -qF "\"$build/\${CMAKE_INSTALL_MANIFEST}\"" "$install_script" && grep -qF "$out/\${CMAKE_INSTALL_MANIFEST}" "$install_script" ||
  fail "$build/cmake_install.cmake does not write its list of files where make-root.sh expects it"
DESTDIR=$root cmake -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_DO_STRIP=1 -P "$install_script" >/dev/null ||
  fail "the install of $build failed"
rm -f "$install_script" "$out/install_manifest.txt"
[ -f "$root/usr/sbin/utilbox" ] || fail "the install put no /usr/sbin/utilbox"
machine=$(readelf -h "$root/usr/sbin/utilbox" | sed -n 's/^ *Machine: *//p')
case $machine in
  *X86-64*) arch=amd64 triplet=x86_64-linux-gnu uboot_arch=x86_64 ;;
  *AArch64*) arch=arm64 triplet=aarch64-linux-gnu uboot_arch=arm64 ;;
  *) fail "no firmware for the machine '$machine' of $build" ;;
esac
programs_kib=$(du -sk "$root" | cut -f1)

# ---- Debian's packages -----------------------------------------------------
cache=${TVX_FIRMWARE_CACHE:-/tmp/tvx-firmware-cache-$(id -u)}/$arch
mkdir -p "$cache/debs" "$cache/unpacked"
list=$here/packages.txt
packages=() dlopened=() taken=()
while read -r package rest; do
  case $package in ''|'#'*) continue ;; esac
  packages+=("$package")
  for word in $rest; do
    case $word in
      dlopen:*) dlopened+=("${word#dlopen:}") ;;
      *) taken+=("$package:$word") ;;
    esac
  done
done < "$list"

# unpacked PACKAGE: the folder that holds the package's files.
unpacked() { echo "$cache/unpacked/$1"; }
for package in "${packages[@]}"; do
  [ -d "$(unpacked "$package")" ] && continue
  deb=$(ls -1v "$cache/debs/${package}_"*"_$arch.deb" "$cache/debs/${package}_"*"_all.deb" 2>/dev/null | tail -n 1 || true)
  if [ -z "$deb" ]; then
    (cd "$cache/debs" && apt-get download -q "$package:$arch" >/dev/null 2>"$cache/debs/apt.err") ||
      fail "apt-get download $package:$arch failed: $(tail -n 2 "$cache/debs/apt.err")"
    deb=$(ls -1v "$cache/debs/${package}_"*.deb | tail -n 1)
  fi
  tmp=$(mktemp -d "$cache/unpacked/.tmp.XXXXXX")
  dpkg-deb -x "$deb" "$tmp" || { rm -rf "$tmp"; fail "dpkg-deb -x $deb failed"; }
  mv "$tmp" "$(unpacked "$package")"
done

# put PACKAGE PATH: copies the file at PATH of the package into the root, and
# what a link there points to (in any package).
put() {
  local from=$(unpacked "$1")/$2 to=$root/$2 target
  [ -e "$to" ] || [ -L "$to" ] && return 0
  mkdir -p "$(dirname "$to")"
  cp -a "$from" "$to" || fail "cannot copy $2 of $1"
  if [ -L "$from" ]; then
    target=$(readlink "$from")
    case $target in /*) target=${target#/} ;; *) target=$(dirname "$2")/$target ;; esac
    target=$(realpath -m -s --relative-to=/ "/$target")
    put "$(owner_of "$target")" "$target"
  fi
}
# owner_of PATH: the package that holds PATH.
owner_of() {
  local package
  for package in "${packages[@]}"; do
    [ -e "$(unpacked "$package")/$1" ] || [ -L "$(unpacked "$package")/$1" ] && { echo "$package"; return; }
  done
  status=3 fail "no package of $list holds /$1"
}

for item in "${taken[@]}"; do
  put "${item%%:*}" "${item#*:}"
done

# ---- the libraries, found as the dynamic loader finds them -------------------
libdirs="lib/$triplet usr/lib/$triplet lib usr/lib"
# library_in_packages SONAME: the path of the library in a package.
library_in_packages() {
  local package dir
  for package in "${packages[@]}"; do
    for dir in $libdirs; do
      [ -e "$(unpacked "$package")/$dir/$1" ] && { echo "$package $dir/$1"; return; }
    done
  done
  return 1
}
in_root() {
  local dir
  for dir in $libdirs; do [ -e "$root/$dir/$1" ] && return 0; done
  return 1
}
# Each pass adds what the programs and the libraries added so far need;
# a library that no package holds fails the build with its name.
needed_by_root() {
  find "$root" -type f -print0 | while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    readelf -d "$file" 2>/dev/null | sed -n "s|.*(NEEDED).*\[\(.*\)\]|\1 ${file#"$root"/}|p"
    readelf -l "$file" 2>/dev/null | sed -n "s|.*Requesting program interpreter: /\(.*\)\]|@\1 ${file#"$root"/}|p"
  done
}
for soname in "${dlopened[@]}"; do
  found=$(library_in_packages "$soname") || status=3 fail "no package of $list holds $soname, which a program loads at run time"
  put $found
done
while :; do
  added=0
  while read -r soname user; do
    if [ "${soname#@}" != "$soname" ]; then
      interp=${soname#@}
      [ -e "$root/$interp" ] && continue
      put "$(owner_of "$interp")" "$interp"
    else
      in_root "$soname" && continue
      found=$(library_in_packages "$soname") ||
        status=3 fail "/$user needs $soname, which no package of $list holds"
      put $found
    fi
    added=1
  done < <(needed_by_root | sort -u)
  [ $added = 1 ] || break
done
# The check as the loader makes it: every program's libraries are in the root.
while read -r soname user; do
  if [ "${soname#@}" != "$soname" ]; then
    [ -e "$root/${soname#@}" ] || status=3 fail "/$user needs the loader /${soname#@}, missing from the root"
  else
    in_root "$soname" || status=3 fail "/$user needs $soname, missing from the root"
  fi
done < <(needed_by_root | sort -u)
# (lib64 holds x86-64's loader; an aarch64 root has none.)
libraries_kib=$(cd "$root" && du -skc $(for dir in $libdirs lib64; do [ ! -d "$dir" ] || echo "$dir"; done) | tail -n 1 | cut -f1)

# ---- busybox and its links ---------------------------------------------------
# Its applet list, from the binary of the firmware's architecture (the host
# runs a foreign one through qemu-user).
busybox=$root/bin/busybox
[ -x "$busybox" ] || fail "busybox-static gave no /bin/busybox"
run_busybox=("$busybox")
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  emulator=$(command -v "qemu-$uboot_arch" || command -v "qemu-${triplet%%-*}" || true)
  [ -n "$emulator" ] || fail "no qemu-user emulator for $arch to list busybox's applets"
  run_busybox=("$emulator" "$busybox")
fi
applets=$("${run_busybox[@]}" --list-full) || fail "busybox --list-full failed"
for path in $applets; do
  # The project's programs and the package tools keep their names; init is utilbox.
  case $path in linuxrc|sbin/init) continue ;; esac
  [ -e "$root/$path" ] || [ -L "$root/$path" ] && continue
  for other in bin sbin usr/bin usr/sbin; do
    [ -e "$root/$other/${path##*/}" ] && continue 2
  done
  mkdir -p "$root/$(dirname "$path")"
  ln -s "$(realpath -m -s --relative-to="/$(dirname "$path")" /bin/busybox)" "$root/$path"
done
busybox_kib=$(du -sk "$busybox" | cut -f1)

# ---- the default configuration, then the integrator's files ---------------------
cp -a "$here/root/." "$root/"
# Every applet logs at the default levels (etc/log4c/default.conf) unless
# the root ships its own file for it.
for applet in $(sed -n 's/^UTILBOX_APPLET("\([a-z0-9_-]*\)",.*/\1/p' "$here/../../utilbox/applets.def"); do
  ln -s default.conf "$root/etc/log4c/$applet.conf"
done
for overlay in "${overlays[@]}"; do
  cp -a --remove-destination "$overlay/." "$root/" || fail "cannot copy the overlay $overlay into the root"
done
mkdir -p "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/rom" "$root/mnt" "$root/overlay" "$root/root"
ln -sfn tmp "$root/var"
printf '%s\n' "$board" > "$root/etc/board"
printf '%s\n' "$version" > "$root/etc/version"
printf 'PRODUCT=%s\nBOARD=%s\nVERSION=%s\n' "$product" "$board" "$version" > "$root/etc/release"
config_kib=$(cd "$here/root" && du -sk . | cut -f1)
[ -s "$root/etc/fw_env.config" ] || fail "the root has no /etc/fw_env.config (the boot environment's place)"

# ---- the squashfs and the image ----------------------------------------------
mksquashfs "$root" "$out/root.sqfs" -noappend -quiet -all-root -comp xz >/dev/null ||
  fail "mksquashfs failed"
mkimage -A "$uboot_arch" -O linux -T kernel -C none -a 0 -e 0 -n "$name" \
  -d "$out/root.sqfs" "$out/firmware.img" >/dev/null || fail "mkimage failed"

kib() { echo $((($(stat -c %s "$1") + 1023) / 1024)); }
echo "make-root: $arch firmware '$name' in $out"
echo "make-root: programs $programs_kib KiB, libraries $libraries_kib KiB, busybox $busybox_kib KiB, configuration $config_kib KiB"
echo "make-root: root $(du -sk "$root" | cut -f1) KiB, squashfs $(kib "$out/root.sqfs") KiB, image $(kib "$out/firmware.img") KiB"
