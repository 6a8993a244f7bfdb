// The early mounts of `init`: proc, sysfs, "/dev", "/tmp", devpts, then the
// root overlay (the "rootfs_data" flash volume, or RAM until the flash is
// ready), and after "/etc/rc.sysinit" the switch from RAM to flash.
#pragma once

// Called by init before the tasks start, in this order: the kernel file
// systems, "/dev", "/tmp" and devpts; then, when it returned true ("/dev" is
// a fresh tmpfs), the device nodes; then, unless INITRAMFS is set, the root
// overlay. The debug mode of init is decided between these steps, by init.
bool sysmount_first(void);
void sysmount_device_nodes(void);
void sysmount_overlay_root(void);
// Runs in a child of init once "/etc/rc.sysinit" has ended.
void sysmount_done(void);
