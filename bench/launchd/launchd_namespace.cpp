/*
 * Holds the pieces the launchd benchmarks share. enter_namespaces re-executes the program in new
 * namespaces and lays the NAMESPACE mounts. start_launchd forks the utilbox as launchd and waits
 * for its feed socket. stop_launchd and smaps_kb stop it and read its memory. Call
 * enter_namespaces first: it records self_path and sets the program name that cannot_run prints.
 */
#include "launchd_namespace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "namespace_prep.h"
#include "namespaces.h"

const char EVTRIG[] = "/var/run/launchd.evtrig.sock";
const char EVFEED[] = "/var/run/launchd.evfeed.sock";
std::string self_path;
// Read once, at static initialization; the environment variable, when set, takes the place of
// UTILBOX_PATH.
std::string utilbox_path = getenv("LAUNCHD_BENCH_UTILBOX") ? getenv("LAUNCHD_BENCH_UTILBOX") : UTILBOX_PATH;

namespace {

const char *program_name = "launchd_bench";
// Checked right after rerun_in_namespaces: when it is not in the environment, why holds the reason
// the program cannot run.
const char INSIDE_VARIABLE[] = "LAUNCHD_BENCH_INSIDE";

// Private /run and /tmp, an overlay of the machine's /etc and a private
// /etc/evdefs.
const std::vector<ns_step> NAMESPACE = {
    {ns_step::tmpfs, "/run", "mode=0755"},
    {ns_step::tmpfs, "/tmp", "mode=0755"},
    {ns_step::directory, "/tmp/.etc/u", ""},
    {ns_step::directory, "/tmp/.etc/w", ""},
    {ns_step::overlay, "/etc", "lowerdir=/etc,upperdir=/tmp/.etc/u,workdir=/tmp/.etc/w"},
    {ns_step::tmpfs, "/etc/evdefs", "mode=0700"},
};

// For example, /tmp/build/launchd_bench gives /tmp/build, a folder that ns_prepare is told to keep
// reachable.
std::string folder_of(const std::string &path) { return std::filesystem::path(path).parent_path(); }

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
  // The zeroed struct and a copy one byte short of sun_path keep a terminating NUL; longer paths
  // are cut short.
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  return address;
}

void enter_namespaces(const char *name) {
  program_name = name;
  char self[PATH_MAX] = {};
  // readlink writes no NUL; the zeroed buffer and the byte held back supply it, and on failure
  // self_path stays empty.
  if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) self_path = self;
  std::string why;
  rerun_in_namespaces(INSIDE_VARIABLE, &why);
  if (!getenv(INSIDE_VARIABLE)) cannot_run(why);
  // Both programs stay where they are when they lie below a covered folder
  // (a checkout under /tmp).
  std::string problem;
  if (!ns_prepare(NAMESPACE, &problem, {folder_of(self_path), folder_of(utilbox_path)})) cannot_run(problem);
}

pid_t start_launchd(void) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Runs the utilbox with argv[0] "launchd" and all three standard streams on /dev/null; status
    // 127 reports a failed exec.
    execl(utilbox_path.c_str(), "launchd", nullptr);
    _exit(127);
  }
  // Up when its feed socket exists; an exit before that means it cannot start.
  for (int i = 0; i < 1000 && access(EVFEED, F_OK) != 0; ++i) {
    int status;
    // Up to 1000 checks 10 ms apart, about 10 s; WNOHANG notices an early exit without blocking.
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
  // Blocks until launchd ends; status stays -1 if waitpid fails.
  waitpid(pid, &status, 0);
  return status;
}

long smaps_kb(pid_t pid, const char *key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    // Sums every line that starts with key; atol skips the spaces after it and stops at " kB". If
    // the file cannot be opened, the result is 0.
    if (line.rfind(key, 0) == 0) total += std::atol(line.c_str() + std::strlen(key));
  }
  return total;
}
