// The early mounts of `init`: proc, sysfs, "/dev", "/tmp", devpts, then the
// root overlay (the "rootfs_data" flash volume, or RAM until the flash is
// ready), and after "/etc/rc.sysinit" the switch from RAM to flash.
#pragma once

// Runs in init before the tasks start.
void sysmount_first(void);
// Runs in a child of init once "/etc/rc.sysinit" has ended.
void sysmount_done(void);
