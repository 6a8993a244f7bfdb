#!/bin/sh
# Stand-in of the firmware's newroot.sh: the real one moves the system into
# a root in RAM, leaves the mark "/tmp/root" and runs the command line it is
# given with the shell there. This one keeps the root, makes the mark and
# runs the command line the same way (and records it in /run/newroot.arg).
printf '%s\n' "$1" > /run/newroot.arg
mkdir -p /tmp/root
exec /bin/sh -c "$1"
