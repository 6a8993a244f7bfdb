#!/bin/sh
# A power cut for the tools that write flash: UBI's emulated power cut
# (debugfs) stands for the machine's, but only UBI stops writing at it. The
# test moves each tool that writes flash to /run/real (keeping its name)
# and puts this script in its place. While /run/cut/armed exists and the
# kernel has logged the cut, no call reaches the flash any more (it fails,
# logged in /run/cut/log), as nothing does after a power cut; before the
# cut, and without /run/cut/armed, the real tool runs unchanged.
real="/run/real/${0##*/}"
if [ -e /run/cut/armed ] && dmesg | grep -q "emulating a power cut"; then
  echo "${0##*/} $*" >> /run/cut/log
  exit 1
fi
exec "$real" "$@"
