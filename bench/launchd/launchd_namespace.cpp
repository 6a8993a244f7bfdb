#include "launchd_namespace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

const char EVTRIG[] = "/var/run/launchd.evtrig.sock";
const char EVFEED[] = "/var/run/launchd.evfeed.sock";
std::string self_path;
std::string utilbox_path = getenv("LAUNCHD_BENCH_UTILBOX") ? getenv("LAUNCHD_BENCH_UTILBOX") : UTILBOX_PATH;

namespace {

const char *program_name = "launchd_bench";

// Binds a program to a path under "/run/bench", so that it stays reachable
// when the build tree lies under "/tmp", which the namespace covers.
std::string keep_reachable(const std::string &path, const char *name) {
  std::string target = std::string("/run/bench/") + name;
  write_file(target, "");
  if (mount(path.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    cannot_run("bind " + path + ": " + std::strerror(errno));
  return target;
}

}  // namespace

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::trunc) << text;
}

void cannot_run(const std::string &why) {
  std::fprintf(stderr, "%s: cannot run: %s\n", program_name, why.c_str());
  std::exit(2);
}

sockaddr_un unix_address(const char *path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  return address;
}

void enter_namespaces(const char *name, int argc, char **argv) {
  program_name = name;
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) self_path = self;
  if (getenv("LAUNCHD_BENCH_INSIDE")) {
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
      cannot_run(std::string("tmpfs on /run: ") + std::strerror(errno));
    mkdir("/run/bench", 0755);
    utilbox_path = keep_reachable(utilbox_path, "utilbox");
    self_path = keep_reachable(self_path, name);
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755") != 0)
      cannot_run(std::string("tmpfs on /tmp: ") + std::strerror(errno));
    mkdir("/tmp/.etc", 0755);
    mkdir("/tmp/.etc/u", 0755);
    mkdir("/tmp/.etc/w", 0755);
    if (mount("overlay", "/etc", "overlay", 0, "lowerdir=/etc,upperdir=/tmp/.etc/u,workdir=/tmp/.etc/w") != 0)
      cannot_run(std::string("overlay on /etc: ") + std::strerror(errno));
    mkdir("/etc/evdefs", 0700);
    mount("tmpfs", "/etc/evdefs", "tmpfs", 0, "mode=0700");
    return;
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "%s: needs root for its namespaces\n", name);
    std::exit(2);
  }
  std::vector<const char *> args = {"unshare", "--mount", "--net", "--pid", "--fork",
                                    "--kill-child", "--mount-proc", "--", self_path.c_str()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  setenv("LAUNCHD_BENCH_INSIDE", "1", 1);
  execv("/usr/bin/unshare", const_cast<char **>(args.data()));
  std::fprintf(stderr, "%s: unshare: %s\n", name, std::strerror(errno));
  std::exit(2);
}

pid_t start_launchd(void) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(utilbox_path.c_str(), "launchd", nullptr);
    _exit(127);
  }
  // Up when its feed socket exists; an exit before that means it cannot start.
  for (int i = 0; i < 1000 && access(EVFEED, F_OK) != 0; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid)
      cannot_run(utilbox_path + " as launchd ended with status " + std::to_string(status));
    usleep(10000);
  }
  if (access(EVFEED, F_OK) != 0) cannot_run("launchd did not open " + std::string(EVFEED));
  return pid;
}

int stop_launchd(pid_t pid) {
  kill(pid, SIGINT);
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

long smaps_kb(pid_t pid, const char *key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) total += std::atol(line.c_str() + std::strlen(key));
  }
  return total;
}
