// The early mounts of `init` and the root overlay.
//
// The overlay is the "rootfs_data" volume laid over the read-only root. A
// fresh volume (marker DE AD C0 DE, or nothing known) is not used at first:
// the system boots on a RAM overlay, and once "/etc/rc.sysinit" has ended the
// volume is mounted as jffs2, the RAM contents are copied onto it and the
// root moves over to it. Only the marker makes init erase the volume first:
// a volume whose first bytes are unknown may still be a jffs2 that the kernel
// mounts (its first erase block erased by a cut, say), and is mounted as it
// is. A volume that cannot be mounted leaves the system on the RAM overlay
// and its flash untouched. The state link ".fs_state" in the volume's root tells
// a finished overlay (ready) from one whose first boot was cut short
// (pending), which is cleared before use.
#include "sysmount.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fsvolume.h"
#include "logging.h"

LOG_CONTEXT(LAUNCHD_SYSINIT_MOUNT);

namespace {

constexpr char OVERLAY_NAME[] = "rootfs_data";
constexpr char ROOT_NAME[] = "rootfs";
constexpr char WHITEOUT_TARGET[] = "(overlay-whiteout)";
constexpr unsigned long NOATIME = MS_NOATIME;

// The overlay volume found at the first mount, kept for the finish (which
// runs in a child of init that inherits it).
fs_volume overlay_volume;
bool overlay_found = false;
int overlay_identity = FS_NONE;
// Set when the flash overlay could not be mounted at the first mount: the
// system runs on the RAM overlay and the finish leaves the volume alone.
bool overlay_failed = false;

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void mount_or_log(const char *source, const char *target, const char *type, unsigned long flags,
                  const char *options) {
  if (mount(source, target, type, flags, options) != 0)
    log_error("mount -t %s %s %s failed: %s (%i)\n", type, source, target, std::strerror(errno),
              errno);
}

// True when `path` is a directory on another mount than its parent.
bool is_mount_point(const std::string &path) {
  struct stat self, parent;
  return stat(path.c_str(), &self) == 0 && S_ISDIR(self.st_mode) &&
         stat((path + "/..").c_str(), &parent) == 0 &&
         (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino);
}

int mount_move(const std::string &from, const std::string &to) {
  if (!is_directory(from) || !is_directory(to)) return -1;
  log_debug("moving mount %s -> %s\n", from.c_str(), to.c_str());
  if (mount(from.c_str(), to.c_str(), nullptr, NOATIME | MS_MOVE, nullptr) != 0) {
    log_error("failed move %s %s: %s\n", from.c_str(), to.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

int pivot(const std::string &new_root, const std::string &put_old) {
  mount_move("/proc", new_root + "/proc");
  std::string old = new_root + put_old;
  if (syscall(SYS_pivot_root, new_root.c_str(), old.c_str()) != 0) {
    log_error("pivot_root failed %s %s: %s\n", new_root.c_str(), old.c_str(), std::strerror(errno));
    return -1;
  }
  if (chdir("/") != 0) log_error("chdir(/) failed: %s\n", std::strerror(errno));
  for (const char *dir : {"/dev", "/tmp", "/sys", "/overlay"})
    if (is_mount_point(put_old + dir)) mount_move(put_old + dir, dir);
  return 0;
}

int fopivot(const std::string &upper_root) {
  if (!volume_fs_supported("overlay")) {
    log_error("BUG: no suitable fs found\n");
    return -1;
  }
  std::string source = "overlayfs:" + upper_root;
  std::string options = "lowerdir=/,upperdir=" + upper_root;
  if (mount(source.c_str(), "/mnt", "overlayfs", NOATIME, options.c_str()) != 0) {
    std::string upper = upper_root + "/upper";
    std::string work = upper_root + "/work";
    mkdir(upper.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    options = "lowerdir=/,upperdir=" + upper + ",workdir=" + work;
    std::string backup = upper_root + "/upgrade-backup.tgz";
    if (access(backup.c_str(), F_OK) == 0)
      rename(backup.c_str(), (upper + "/upgrade-backup.tgz").c_str());
    if (mount(source.c_str(), "/mnt", "overlay", NOATIME, options.c_str()) != 0 &&
        mount(source.c_str(), "/mnt", "overlayfs", NOATIME, options.c_str()) != 0) {
      log_error("mount failed: %s, options %s\n", std::strerror(errno), options.c_str());
      return -1;
    }
  }
  return pivot("/mnt", "/rom");
}

int ramoverlay(void) {
  mkdir("/tmp/root", 0755);
  mount_or_log("tmpfs", "/tmp/root", "tmpfs", NOATIME, "mode=0755");
  return fopivot("/tmp/root");
}

// Removes everything below `dir`, depth first, keeping `dir` itself.
int clear_entry(const char *path, const struct stat *, int flag, struct FTW *where) {
  if (where->level == 0) return 0;
  if (flag == FTW_DP) rmdir(path);
  else unlink(path);
  return 0;
}
void overlay_clear(const char *dir) { nftw(dir, clear_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT); }

bool already_mounted(const fs_volume &volume) {
  std::string point = volume_mount_point(volume.device.c_str());
  if (point.empty()) return false;
  log_error("rootfs_data:%s is already mounted as %s\n", volume.device.c_str(), point.c_str());
  return true;
}

// The flash overlay could not be mounted: the root must still be writable,
// so the RAM overlay is laid; the volume is left as it is.
int mount_overlay_failed(const fs_volume &volume) {
  log_error("rootfs_data:%s cannot be used, using tmpfs overlay; the flash is left untouched\n",
            volume.device.c_str());
  overlay_failed = true;
  return ramoverlay();
}

int mount_overlay(const fs_volume &volume, int identity) {
  if (already_mounted(volume)) return mount_overlay_failed(volume);
  if (mkdir("/tmp/overlay", 0755) != 0 && errno != EEXIST) {
    log_error("failed to mkdir /tmp/overlay: %s\n", std::strerror(errno));
    return mount_overlay_failed(volume);
  }
  const char *type = volume_fs_type(identity);
  if (mount(volume.device.c_str(), "/tmp/overlay", type, NOATIME, nullptr) != 0) {
    log_error("failed to mount -t %s %s /tmp/overlay: %s\n", type, volume.device.c_str(),
              std::strerror(errno));
    return mount_overlay_failed(volume);
  }
  if (fs_state_get("/tmp/overlay") == FS_STATE_UNKNOWN &&
      fs_state_set("/tmp/overlay", FS_STATE_PENDING) != 0)
    log_error("unable to set filesystem state\n");
  if (fs_state_get("/tmp/overlay") == FS_STATE_PENDING) {
    log_error("overlay filesystem has not been fully initialized yet\n");
    overlay_clear("/tmp/overlay");
  }
  log_info("switching to jffs2 overlay\n");
  if (mount_move("/tmp/overlay", "/overlay") != 0 || fopivot("/overlay") != 0) {
    log_error("switching to jffs2 failed - fallback to ramoverlay\n");
    overlay_failed = true;
    return ramoverlay();
  }
  return 0;
}

// Device nodes of a "/sys/dev/<block|char>" directory, when "/dev" is a
// plain tmpfs.
void make_nodes(const char *dir, mode_t kind) {
  DIR *handle = opendir(dir);
  if (!handle) {
    log_error("open(%s) failed: %s (%i)\n", dir, std::strerror(errno), errno);
    return;
  }
  while (struct dirent *entry = readdir(handle)) {
    unsigned major_number, minor_number;
    char tail;
    if (std::sscanf(entry->d_name, "%u:%u%c", &major_number, &minor_number, &tail) != 2) continue;
    char target[512];
    std::string link = std::string(dir) + "/" + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    const char *name = std::strrchr(target, '/');
    std::string node = std::string("/dev/") + (name ? name + 1 : target);
    mknod(node.c_str(), kind | 0600, makedev(major_number, minor_number));
  }
  closedir(handle);
}

// True when a devtmpfs is mounted on "/dev".
bool dev_is_devtmpfs(void) {
  const char *path = "/proc/mounts";
  FILE *table = std::fopen(path, "re");
  if (!table) table = std::fopen(path = "/etc/mtab", "re");
  if (!table) {
    std::fprintf(stderr, "Error opening file: %s\n", path);
    return false;
  }
  char line[1024];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, table)) {
    char source[256], target[256], type[64];
    found = std::sscanf(line, "%255s %255s %63s", source, target, type) == 3 &&
            std::strcmp(target, "/dev") == 0 && std::strcmp(type, "devtmpfs") == 0;
  }
  std::fclose(table);
  return found;
}

// Old-style whiteouts: a symbolic link to "(overlay-whiteout)" in the upper
// directory stands for a removed file. Removing the file through the root
// turns it into the overlay's own whiteout.
void whiteout_dir(const std::string &dir, size_t prefix) {
  DIR *handle = opendir(dir.c_str());
  if (!handle) return;
  std::vector<std::string> links;
  while (struct dirent *entry = readdir(handle)) {
    if (entry->d_name[0] == '.') continue;
    std::string path = dir + "/" + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) whiteout_dir(path, prefix);
    else if (S_ISLNK(st.st_mode)) links.push_back(path);
  }
  closedir(handle);
  for (const std::string &path : links) {
    char target[sizeof WHITEOUT_TARGET + 1] = {};
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length != static_cast<ssize_t>(sizeof WHITEOUT_TARGET - 1) ||
        std::strcmp(target, WHITEOUT_TARGET) != 0)
      continue;
    std::string merged = path.substr(prefix);
    if (unlink(merged.c_str()) != 0)
      log_error("whiteout of %s failed: %s (%i)\n", merged.c_str(), std::strerror(errno), errno);
  }
}

void overlay_whiteouts(void) {
  // The upper directory is "/overlay/upper" when the kernel wanted a work
  // directory beside it.
  std::string upper = is_directory("/overlay/upper") ? "/overlay/upper" : "/overlay";
  whiteout_dir(upper, upper.size());
}

int copy_ram_overlay(void) {
  int status = std::system("cp -a /tmp/root/* /rom/overlay");
  if (status == 0) return 0;
  if (status < 0)
    log_error("failed - cp -a /tmp/root/* /rom/overlay: %s\n", std::strerror(errno));
  else
    log_error("failed - cp -a /tmp/root/* /rom/overlay: %s\n", "copy failed");
  return -1;
}

// From the RAM overlay to the flash: the first boot of a fresh volume
// (`erase`: it carries the marker, which jffs2 would not take), or of one
// whose first bytes are unknown, mounted as jffs2 as it is.
int switch_fresh(const fs_volume &volume, bool erase) {
  const char *device = volume.device.c_str();
  if (erase && volume_erase(&volume) != 0) return -1;
  if (mount(device, "/rom/overlay", "jffs2", NOATIME, nullptr) != 0) {
    log_error("failed - mount -t jffs2 %s /rom/overlay: %s\n", device, std::strerror(errno));
    return -1;
  }
  if (mount("none", "/", nullptr, MS_REMOUNT | NOATIME, nullptr) != 0) {
    log_error("failed - mount -o remount,ro none: %s\n", std::strerror(errno));
    return -1;
  }
  if (copy_ram_overlay() != 0) return -1;
  if (pivot("/rom", "/mnt") != 0) {
    log_error("failed - pivot /rom /mnt: %s\n", std::strerror(errno));
    return -1;
  }
  if (mount_move("/mnt", "/tmp/root") != 0) {
    log_error("failed - mount -o move /mnt /tmp/root %s\n", std::strerror(errno));
    return -1;
  }
  if (fopivot("/overlay") != 0) return -1;
  log_info("performing overlay whiteout\n");
  umount2("/tmp/root", MNT_DETACH);
  overlay_whiteouts();
  sync();
  fs_state_set("/overlay", FS_STATE_READY);
  return 0;
}

// The volume got a file system meanwhile: mount it as it is.
int switch_formatted(const fs_volume &volume, int identity) {
  const char *type = volume_fs_type(identity);
  if (mount(volume.device.c_str(), "/tmp/overlay", type, NOATIME, nullptr) != 0 ||
      mount_move("/tmp/overlay", "/overlay") != 0 || fopivot("/overlay") != 0) {
    if (identity == FS_UBIFS) log_error("switching to ubifs failed\n");
    else if (identity == FS_EXT4) log_error("switching to ext4fs failed\n");
    else log_error("switching to jffs2 failed\n");
    return -1;
  }
  sync();
  fs_state_set("/overlay", FS_STATE_READY);
  return 0;
}

int jffs2_switch(const fs_volume &volume) {
  if (!volume_is_mounted("overlayfs:/tmp/root", "")) {
    log_debug("overlayfs mount at /tmp/root not found\n");
    return -1;
  }
  if (!volume_fs_supported("overlay")) {
    log_error("overlayfs not supported by kernel\n");
    return -1;
  }
  if (already_mounted(volume)) return -1;
  int identity = volume_identify(&volume);
  switch (identity) {
    case FS_NONE:
      log_error("no jffs2 marker found\n");
      return switch_fresh(volume, false);
    case FS_DEADCODE:
      return switch_fresh(volume, true);
    case FS_JFFS2:
    case FS_UBIFS:
    case FS_EXT4:
      return switch_formatted(volume, identity);
    default:
      return -1;
  }
}

void mount_overlay_root(void) {
  overlay_found = volume_find(OVERLAY_NAME, &overlay_volume);
  if (!overlay_found) {
    log_info("no usable overlay MTD partition (rootfs_data) found\n");
    fs_volume root;
    volume_find(ROOT_NAME, &root);
    log_debug("mounting /dev/root\n");
    if (mount("/dev/root", "/", nullptr, MS_REMOUNT | NOATIME, nullptr) != 0)
      log_error("mount -o remount /dev/root / failed: %s (%i)\n", std::strerror(errno), errno);
    return;
  }
  overlay_identity = volume_identify(&overlay_volume);
  switch (overlay_identity) {
    case FS_NONE:
      log_warn("no usable overlay filesystem found, using tmpfs overlay\n");
      ramoverlay();
      break;
    case FS_DEADCODE:
      log_info("jffs2 not ready yet, using temporary tmpfs overlay\n");
      ramoverlay();
      break;
    case FS_JFFS2:
    case FS_UBIFS:
    case FS_EXT4:
      log_debug("mounting flash overlay\n");
      mount_overlay(overlay_volume, overlay_identity);
      break;
    default:  // a snapshot needs nothing here
      break;
  }
}

}  // namespace

bool sysmount_first(void) {
  mode_t saved_mask = umask(0);
  log_debug("Performing initial system mount\n");
  const unsigned long hardened = MS_NOSUID | MS_NODEV | MS_NOEXEC;
  mount_or_log("proc", "/proc", "proc", hardened | NOATIME, nullptr);
  mount_or_log("sysfs", "/sys", "sysfs", hardened | NOATIME, nullptr);
  mount_or_log("cgroup", "/sys/fs/cgroup", "cgroup", hardened, nullptr);
  bool devtmpfs = dev_is_devtmpfs();
  if (!devtmpfs) mount_or_log("tmpfs", "/dev", "tmpfs", MS_NOSUID | NOATIME, "mode=0755,size=512K");
  mount_or_log("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV | NOATIME, "mode=01777");
  mkdir("/tmp/shm", 01777);
  symlink("/tmp/shm", "/dev/shm");
  mkdir("/dev/pts", 0755);
  mount_or_log("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC | NOATIME, "mode=600");
  umask(saved_mask);
  return !devtmpfs;
}

void sysmount_device_nodes(void) {
  mode_t saved_mask = umask(0);
  make_nodes("/sys/dev/block", S_IFBLK);
  make_nodes("/sys/dev/char", S_IFCHR);
  if (access("/dev/null", F_OK) != 0) mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
  umask(saved_mask);
}

void sysmount_overlay_root(void) { mount_overlay_root(); }

void sysmount_done(void) {
  if (getenv("INITRAMFS") || !overlay_found) return;
  log_debug("Finishing up overlay mount\n");
  if (overlay_failed) {
    log_error("rootfs_data:%s could not be mounted, staying on the tmpfs overlay\n",
              overlay_volume.device.c_str());
    return;
  }
  switch (overlay_identity) {
    case FS_JFFS2:
    case FS_UBIFS:
    case FS_EXT4:
      fs_state_set("/overlay", FS_STATE_READY);
      break;
    case FS_NONE:
    case FS_DEADCODE:
      jffs2_switch(overlay_volume);
      break;
    default:
      break;
  }
}
