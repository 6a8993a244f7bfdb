#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev hyperfine
  libpugixml-dev libnl-3-dev libnl-genl-3-dev
  libjansson-dev zlib1g-dev libssl-dev libfdt-dev
  # libcrypto, which `update` loads at run time (no program links it)
  libssl3
  clang-14 libclang-rt-14-dev
  iproute2 util-linux procps time python3 ccache
  # the virtual machine test tier: Debian's kernel under QEMU, flash tools, radios
  qemu-system-x86 linux-image-amd64 busybox-static mtd-utils hostapd wpasupplicant iw
  xz-utils cpio kmod e2fsprogs
  # the aarch64 machine of the tier; its kernel and busybox are Debian's arm64
  # packages, fetched and unpacked into the tier's cache by tests/vm/run-vm.sh
  qemu-system-arm binutils
  # real protocol peers for the discovery frames
  tshark lldpd
  # the tools that make firmware images, and the daemons' control socket client
  u-boot-tools device-tree-compiler squashfs-tools libubootenv-tool libwpa-client-dev
  # a parallel gzip compressor, whose files the firmware reader must take as gzip takes them
  pigz
  # the 64-bit ARM target build, its libraries and its emulator
  crossbuild-essential-arm64 qemu-user
  libgtest-dev:arm64 libgmock-dev:arm64 libpugixml-dev:arm64 libnl-3-dev:arm64
  libnl-genl-3-dev:arm64 libjansson-dev:arm64 zlib1g-dev:arm64 libssl-dev:arm64
  libfdt1:arm64 libc6:arm64 libstdc++6:arm64 libwpa-client-dev:arm64 libssl3:arm64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# The :arm64 libraries come from the same archive once dpkg knows the architecture.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi

echo "setup: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
