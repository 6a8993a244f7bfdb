// The flash volume layer: a volume is a partition found by name ("rootfs_data"
// for the overlay, "rootfs" for the root) through one of three drivers, tried
// in order: MTD partitions, UBI volumes and ext4 block devices.
#pragma once

#include <string>

// What a volume holds, as its driver identifies it.
enum fs_identity {
  FS_NONE = 0,
  FS_SNAPSHOT = 1,
  FS_JFFS2 = 2,
  FS_DEADCODE = 3,  // not ready: the marker DE AD C0 DE (or an unformatted block device)
  FS_UBIFS = 4,
  FS_EXT4 = 5,
};

struct fs_volume;

struct fs_volume_driver {
  const char *name;
  // True when the kernel can mount what this driver finds.
  bool (*supported)(void);
  // Fills `volume` when a partition called `name` exists.
  bool (*find)(const char *name, fs_volume *volume);
  int (*identify)(const fs_volume *volume);
  // Erases the whole volume so that jffs2 finds it empty; nullptr when the
  // driver's volumes never carry jffs2.
  int (*erase)(const fs_volume *volume);
};

struct fs_volume {
  const fs_volume_driver *driver = nullptr;
  std::string name;
  std::string device;  // the node that is mounted
  int index = -1;      // MTD partition number
};

// Finds the volume called `name` through the drivers in order. False when none
// has it.
bool volume_find(const char *name, fs_volume *volume);
// One of fs_identity.
int volume_identify(const fs_volume *volume);
// Erases a fresh volume (identity "not ready": the marker) before its first
// jffs2 mount. A volume of unknown content is never erased. 0, or -1 (logged).
int volume_erase(const fs_volume *volume);
// The file system type to mount for an identity ("jffs2", "ubifs", "ext4").
const char *volume_fs_type(int identity);

// True when "/proc/filesystems" lists `fs`.
bool volume_fs_supported(const char *fs);
// The mount point of `device` in "/proc/mounts", or an empty text.
std::string volume_mount_point(const char *device);
// True when a mount of `source` on `target` is listed ("" matches any).
bool volume_is_mounted(const char *source, const char *target);

// The drivers, exposed for their tests.
extern const fs_volume_driver mtd_volume_driver;
extern const fs_volume_driver ubi_volume_driver;
extern const fs_volume_driver ext4_volume_driver;

// Identify rules over the first bytes of a volume, shared with the tests.
// MTD: `head` holds at least 4 bytes read at offset 0.
int volume_identify_mtd_head(const unsigned char *head, bool nand);
// Block device: `magic` holds the two bytes at offset 1080.
int volume_identify_ext4_magic(const unsigned char *magic);

// The overlay's state, kept as the symbolic link ".fs_state" in its root.
enum fs_state { FS_STATE_UNKNOWN = 0, FS_STATE_PENDING = 1, FS_STATE_READY = 2 };
int fs_state_get(const char *dir);
// Replaces the link atomically; 0 or -1 (logged).
int fs_state_set(const char *dir, int state);
