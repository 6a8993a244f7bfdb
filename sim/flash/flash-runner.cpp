/*
 * Builds simulated flash partitions in a folder and runs shell scripts against them.
 * flash_partition appends a line to the folder's proc_mtd listing and writes the partition's image
 * and info file, so every partition must be declared before flash_run. flash_run starts /bin/sh
 * with a setup step that gives it private mounts: the folder bound at FLASH_RUNNER_DIR, a minimal
 * /dev and sysfs entries made from the info files. The same step sets the environment for the
 * preloaded shim and utilbox.
 */
#include "flash-runner.h"

#include "namespace_prep.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// _exit runs no exit handlers and flushes no stdio buffers, hence the explicit flush; status 99
// marks a failed setup.
[[noreturn]] void setup_failed(const char *what) {
  std::fprintf(stderr, "setup: %s: %s\n", what, std::strerror(errno));
  std::fflush(stderr);
  _exit(99);
}

void private_flash_mounts(const std::string &folder) {
  // A new mount namespace keeps the mounts below out of the parent's view.
  if (unshare(CLONE_NEWNS) != 0) setup_failed("unshare(CLONE_NEWNS)");
  const std::vector<ns_step> steps = {
      {ns_step::bind, FLASH_RUNNER_DIR, folder},
      {ns_step::tmpfs, "/tmp", "mode=1777"},
      {ns_step::tmpfs, "/dev", "mode=0755"},
      {ns_step::tmpfs, "/sys/class", "mode=0755"},
      {ns_step::char_node, "/dev/null", "1:3"},
      {ns_step::char_node, "/dev/zero", "1:5"},
      {ns_step::char_node, "/dev/urandom", "1:9"},
      // A terminal of its own for tests that need one (log output on standard error).
      {ns_step::devpts, "/dev/pts", "newinstance,ptmxmode=0666,mode=0620"},
      {ns_step::link, "/dev/ptmx", "pts/ptmx"},
      {ns_step::directory, "/sys/class/mtd", ""},
  };
  std::string problem;
  if (!ns_prepare(steps, &problem)) {
    std::fprintf(stderr, "setup: %s\n", problem.c_str());
    std::fflush(stderr);
    _exit(99);
  }
  // The sysfs attributes of each partition that the UBI tools read.
  for (int number = 0; number < 64; ++number) {
    unsigned type, size, erase_size, write_size;
    std::string info =
        read_text(std::string(FLASH_RUNNER_DIR) + "/mtd" + std::to_string(number) + ".info");
    if (std::sscanf(info.c_str(), "%u %u %u %u", &type, &size, &erase_size, &write_size) != 4) continue;
    std::string entry = "/sys/class/mtd/mtd" + std::to_string(number);
    mkdir(entry.c_str(), 0755);
    std::ofstream(entry + "/erasesize") << erase_size << "\n";
    std::ofstream(entry + "/writesize") << write_size << "\n";
    // The subpage size is written as the write size.
    std::ofstream(entry + "/subpagesize") << write_size << "\n";
  }
}

}  // namespace

void flash_partition(const temp_dir &dir, int number, const char *name, unsigned type, unsigned size,
                     unsigned erase_size, unsigned write_size, char fill) {
  std::string listing = read_text(dir.file("proc_mtd"));
  // An empty listing starts with the header line.
  if (listing.empty()) listing = "dev:    size   erasesize  name\n";
  char line[128];
  // Number 0, size 0x20000, erase size 0x10000 and name "env" give mtd0: 00020000 00010000 "env".
  std::snprintf(line, sizeof line, "mtd%d: %08x %08x \"%s\"\n", number, size, erase_size, name);
  dir.write("proc_mtd", listing + line);
  std::string prefix = "mtd" + std::to_string(number);
  // The image is size bytes of the fill value.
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
    // The runner's bin comes first, so its programs shadow same-named ones; an unset PATH falls
    // back to /usr/bin:/bin.
    std::string path = std::string(FLASH_RUNNER_DIR) + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    unsetenv("DEBUG");
  });
}
