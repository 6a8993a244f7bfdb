#!/usr/bin/env bash
# Boots a firmware image (made by make-root.sh) under QEMU the way the
# firmware machine test does (tests/vm: block2mtd over a flash file, the
# boot stage firmware-boot.sh as the boot loader), with the serial console
# on this terminal: the firmware's shell, until it powers off.
#   boot-vm.sh [--erase-block KIB | --layout FILE] [--env-config FILE]
#              [--board-data FILE] [--flash FILE] IMAGE
#   boot-vm.sh --flash FILE
# With IMAGE: a factory-fresh flash FILE (default: IMAGE's name with
# ".flash" for ".img"), IMAGE in "firmware1" and "active=1" in the
# environment, the board data written by the factory on the first boot;
# the flash must not exist yet. Without IMAGE: the flash kept from earlier
# boots, as the firmware left it (after an update, a reboot, a power-off).
# A reboot in the firmware (and its "poweroff": the bridge's init restarts
# on every shutdown) restarts the machine on the same flash; Ctrl-A x ends
# the run, as a power cut would (wait for a quiet console after a write).
# --erase-block  the flash's erase block in KiB (default: the sector size of
#                the environment's place) for the default layout
# --layout       a layout file (tests/vm/firmware-flash.sh describes it)
# --env-config   where the boot loader keeps its environment, in the format of
#                /etc/fw_env.config (default: the image's own /etc/fw_env.config)
# --board-data   the board record that the factory writes into "hwinfo"
#                (eeprom -w; default tests/vm/board.cfg)
# Beside the flash: FILE.layout (its layout) and FILE.vm/ (the machine's
# folder: console.log, and /vm/share in the machine, which the firmware
# mounts with "mount -t 9p -o trans=virtio share /mnt").
# Exit status: 1 bad use or a refused layout, 2 a tool failed, else the
# machine runner's.
set -euo pipefail
fail() { echo "boot-vm: $*" >&2; exit "${status:-1}"; }
usage() {
  echo "usage: boot-vm.sh [--erase-block KIB | --layout FILE] [--env-config FILE] [--board-data FILE] [--flash FILE] IMAGE" >&2
  echo "       boot-vm.sh --flash FILE" >&2
  exit 1
}
here=$(cd "$(dirname "$0")" && pwd)
vm=$here/../../tests/vm

layout_args=() env_config="" board_data=$vm/board.cfg flash=""
while [ $# -gt 0 ]; do
  case $1 in
    --erase-block|--layout) [ $# -ge 2 ] && [ ${#layout_args[@]} -eq 0 ] || usage; layout_args=("$1" "$2"); shift 2 ;;
    --env-config) [ $# -ge 2 ] || usage; env_config=$2; shift 2 ;;
    --board-data) [ $# -ge 2 ] || usage; board_data=$2; shift 2 ;;
    --flash) [ $# -ge 2 ] || usage; flash=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || usage
image=${1:-}
[ -n "$image" ] || [ -n "$flash" ] || usage
[ -n "$flash" ] || flash=${image%.img}.flash
share=$flash.vm

if [ -n "$image" ]; then
  [ ! -e "$flash" ] ||
    fail "the flash $flash is there (kept from earlier boots): boot it with 'boot-vm.sh --flash $flash', or remove it (and $flash.layout, $share) for a factory-fresh flash with $image"
  [ -f "$image" ] && [ -r "$image" ] || fail "cannot read the image $image"
  [ -r "$board_data" ] || fail "cannot read the board data $board_data"
  # A legacy image: 64 bytes of header (magic 27 05 19 56), then the squashfs.
  [ "$(od -An -tx1 -N 4 "$image" | tr -d ' \n')" = 27051956 ] || fail "$image is not a legacy image (make-root.sh's firmware.img)"
  "$vm/run-vm.sh" --new-share "$share" || status=2 fail "cannot make the machine's folder $share"
  mkdir "$share/in"
  if [ -n "$env_config" ]; then
    cp "$env_config" "$share/in/fw_env.config" || fail "cannot read the environment's place $env_config"
  else
    command -v unsquashfs >/dev/null || status=2 fail "unsquashfs is not installed (package squashfs-tools)"
    tail -c +65 "$image" > "$share/root.sqfs"
    unsquashfs -cat "$share/root.sqfs" etc/fw_env.config > "$share/in/fw_env.config" 2> "$share/unsquashfs.err" ||
      fail "cannot read /etc/fw_env.config in $image: $(head -n 2 "$share/unsquashfs.err")"
    rm -f "$share/root.sqfs" "$share/unsquashfs.err"
  fi
  # The factory's flash; its layout kept beside it for the next boots.
  "$vm/firmware-flash.sh" "${layout_args[@]}" "$share/in/fw_env.config" "$flash" "$image" > "$flash.layout.new" ||
    { rm -f "$flash.layout.new"; exit 1; }
  mv "$flash.layout.new" "$flash.layout"
  cp "$board_data" "$share/in/board.cfg"
  echo "boot-vm: a factory-fresh flash $flash with $image in bank 1, layout $flash.layout:" >&2
  sed 's/^/  /' "$flash.layout" >&2
else
  [ ${#layout_args[@]} -eq 0 ] && [ -z "$env_config" ] ||
    fail "the flash $flash keeps the layout and the environment's place it was made with ($flash.layout, $share/in/fw_env.config)"
  [ -f "$flash" ] || fail "no flash $flash: make one with 'boot-vm.sh --flash $flash IMAGE'"
  [ -r "$flash.layout" ] && [ -r "$share/in/fw_env.config" ] ||
    fail "the flash $flash has no $flash.layout or $share/in/fw_env.config beside it (made by boot-vm.sh?)"
  echo "boot-vm: the flash $flash as the last boot left it" >&2
fi

args=$("$vm/firmware-flash.sh" --vm-args "$flash.layout")
mapfile -t args <<< "$args"
echo "boot-vm: the serial console follows; 'reboot' restarts the machine, Ctrl-A x cuts its power and ends the run" >&2
exec "$vm/run-vm.sh" --console --share "$share" --disk "$flash" "${args[@]}" --env TZ=UTC \
  --as-init "$vm/firmware-boot.sh" console
