#!/bin/sh
# Guest side of the aarch64 boot (PID 1 before the firmware): the firmware
# root made by make-root.sh is the initramfs, on the arm64 kernel without a
# flash. It makes the bridge's eth0 (a veth whose other end, lan0, goes to
# the peer: lldpd in a network namespace of its own), adds the checks'
# uevent definition and event service beside the firmware's files, starts
# the checks (aarch64-checks.sh) in the background and becomes the
# firmware's `init`.
#   aarch64-guest.sh PEER_DIR
# PEER_DIR: lldpd's unpacked arm64 tree on the host (aarch64-peer.sh).
share=/vm/share
here=$(cd "$(dirname "$0")" && pwd)
peer_dir=/host$1
fail() { echo "FAIL: prepare: $*" >> $share/result; sync; /bin/busybox reboot -f; sleep 1000; }

# ---- the checks' additions: a uevent definition for the veth that they plug
# in, and an event service that the uevent starts, with its variables.
mkdir -p /etc/evdefs /etc/launchd/events || fail "cannot make /etc/evdefs"
echo '{"event":"va-added","properties":{"ACTION":"add","INTERFACE":"va"},"attributes":{"type":"1"}}' \
  > /etc/evdefs/va.json
printf '#!/bin/sh\necho "$EVENT $INTERFACE" >> /tmp/va-events\n' > /etc/va-event.sh
echo '{"task":{"command":"/bin/sh /etc/va-event.sh","events":["va-added"]}}' > /etc/launchd/events/va.json

# ---- the peer: lldpd (with CDP) behind lan0, the other end of eth0 -------
ip link add eth0 type veth || fail "ip link add eth0 type veth"
ip link set veth0 name lan0 || fail "ip link set veth0 name lan0"
mkdir -p /run/lldpd /run/peer
# lldpd drops its privileges to this user, into the chroot /run/lldpd.
grep -q '^root:' /etc/passwd 2>/dev/null || echo 'root:x:0:0:root:/root:/bin/sh' >> /etc/passwd
grep -q '^root:' /etc/group 2>/dev/null || echo 'root:x:0:' >> /etc/group
echo '_lldpd:x:100:100:lldpd:/run/lldpd:/bin/false' >> /etc/passwd
echo '_lldpd:x:100:' >> /etc/group
# Its programs run through the peer tree's own loader and libraries.
cat > /run/peer/run <<RUN
#!/bin/sh
program=\$1; shift
exec $peer_dir/lib/aarch64-linux-gnu/ld-linux-aarch64.so.1 \
  --library-path $peer_dir/lib/aarch64-linux-gnu:$peer_dir/usr/lib/aarch64-linux-gnu \
  $peer_dir/usr/sbin/\$program "\$@"
RUN
printf '#!/bin/sh\nexec /run/peer/run lldpcli "$@"\n' > /run/peer/lldpcli
chmod 755 /run/peer/run /run/peer/lldpcli
# The peer's shell waits for lan0 to arrive in its namespace, brings it up
# and becomes lldpd (nothing here needs /proc once lan0 is moved: init
# mounts it anew).
unshare -n -u sh -c 'hostname peer-switch
  until ip link show lan0 > /dev/null 2>&1; do sleep 0.1; done
  ip link set lo up && ip link set lan0 up || exit 1
  exec /run/peer/run lldpd -d -c -u /run/peer/lldpd.socket -L /run/peer/lldpcli -I lan0' \
  > /run/peer/lldpd.log 2>&1 &
peer=$!
n=0
while [ "$(readlink /proc/$peer/ns/net)" = "$(readlink /proc/self/ns/net)" ]; do
  n=$((n + 1)); [ $n -lt 100 ] || fail "the peer's network namespace"; sleep 0.1
done
ip link set lan0 netns $peer || fail "ip link set lan0 netns $peer (the peer's end of the veth)"

# ---- the checks, beside the firmware ---------------------------------------
sh "$here/aarch64-checks.sh" > /run/checks.log 2>&1 &

# The flash-free path: no INITRAMFS; init finds no "rootfs_data" and keeps
# the root it was given. It makes the early mounts itself, as on a real boot.
umount /sys /proc
cd /
exec env -i TERM=linux /sbin/init
