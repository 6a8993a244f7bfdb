#include "flash-runner.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

[[noreturn]] void setup_failed(const char *what) {
  std::fprintf(stderr, "setup: %s: %s\n", what, std::strerror(errno));
  std::fflush(stderr);
  _exit(99);
}

void private_flash_mounts(const std::string &folder) {
  if (unshare(CLONE_NEWNS) != 0) setup_failed("unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) setup_failed("make / private");
  if (mount(folder.c_str(), FLASH_RUNNER_DIR, nullptr, MS_BIND, nullptr) != 0) setup_failed("bind /srv");
  for (const char *path : {"/tmp", "/dev", "/sys/class"})
    if (mount("tmpfs", path, "tmpfs", 0, "mode=0755") != 0) setup_failed(path);
  chmod("/tmp", 01777);
  struct node {
    const char *path;
    unsigned major_number, minor_number;
  };
  for (node n : {node{"/dev/null", 1, 3}, node{"/dev/zero", 1, 5}, node{"/dev/urandom", 1, 9}})
    if (mknod(n.path, S_IFCHR | 0666, makedev(n.major_number, n.minor_number)) != 0) setup_failed(n.path);
  // A terminal of its own for tests that need one (log output on standard error).
  if (mkdir("/dev/pts", 0755) != 0 ||
      mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0 ||
      symlink("pts/ptmx", "/dev/ptmx") != 0)
    setup_failed("/dev/pts");
  // The sysfs attributes of each partition that the UBI tools read.
  mkdir("/sys/class/mtd", 0755);
  for (int number = 0; number < 64; ++number) {
    unsigned type, size, erase_size, write_size;
    std::string info =
        read_text(std::string(FLASH_RUNNER_DIR) + "/mtd" + std::to_string(number) + ".info");
    if (std::sscanf(info.c_str(), "%u %u %u %u", &type, &size, &erase_size, &write_size) != 4) continue;
    std::string entry = "/sys/class/mtd/mtd" + std::to_string(number);
    mkdir(entry.c_str(), 0755);
    std::ofstream(entry + "/erasesize") << erase_size << "\n";
    std::ofstream(entry + "/writesize") << write_size << "\n";
    std::ofstream(entry + "/subpagesize") << write_size << "\n";
  }
}

}  // namespace

void flash_partition(const temp_dir &dir, int number, const char *name, unsigned type, unsigned size,
                     unsigned erase_size, unsigned write_size, char fill) {
  std::string listing = read_text(dir.file("proc_mtd"));
  if (listing.empty()) listing = "dev:    size   erasesize  name\n";
  char line[128];
  std::snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", number, size, erase_size, name);
  dir.write("proc_mtd", listing + line);
  std::string prefix = "mtd" + std::to_string(number);
  dir.write(prefix + ".img", std::string(size, fill));
  dir.write(prefix + ".info", std::to_string(type) + " " + std::to_string(size) + " " +
                                  std::to_string(erase_size) + " " + std::to_string(write_size) + "\n");
}

child_result flash_run(const temp_dir &dir, const std::string &script) {
  std::string utilbox = build_dir() + "/utilbox/utilbox";
  std::string shim = build_dir() + "/sim/flash/libflash_shim.so";
  return run_program("/bin/sh", {"sh", "-c", script}, [&] {
    private_flash_mounts(dir.path());
    setenv("UTILBOX", utilbox.c_str(), 1);
    setenv("FLASH_SHIM_DIR", FLASH_RUNNER_DIR, 1);
    setenv("LD_PRELOAD", shim.c_str(), 1);
    std::string path = std::string(FLASH_RUNNER_DIR) + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    unsetenv("DEBUG");
  });
}
