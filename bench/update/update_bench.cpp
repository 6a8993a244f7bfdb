// Whole runs of `update -c` next to the coreutils digest of the same file:
// a 32 MB FIT with a sha256 hash node against sha256sum, a 32 MB
// fit-squashfs file against sha1sum. The files are made by mkimage and
// mksquashfs in /dev/shm (so that no disk is timed); the runs alternate and
// the medians are compared. `update -c` checks the board file too: its
// verdict (valid or incompatible) does not change the work timed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

constexpr int RUNS = 9;
constexpr size_t MB = 1 << 20;

double run_seconds(const std::vector<std::string> &argv) {
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "bench: '%s' did not run\n", argv[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void compare(const char *what, const std::string &utilbox, const std::string &file, const char *tool) {
  std::vector<double> ours, theirs;
  for (int i = 0; i < RUNS; i++) {
    ours.push_back(run_seconds({utilbox, "update", "-c", file}));
    theirs.push_back(run_seconds({tool, file}));
  }
  double a = median(ours), b = median(theirs);
  std::printf("%-34s update -c %7.1f ms   %-9s %7.1f ms   ratio %.2f (target 1.20)\n", what, a * 1e3, tool,
              b * 1e3, a / b);
}

}  // namespace

int main(int argc, char **argv) {
  std::string utilbox = argc > 1 ? argv[1] : UTILBOX_PATH;
  char dir_template[] = "/dev/shm/update-bench.XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = dir_template;
  fixture_kernel(dir, 32 * MB);
  std::string fit = fixture_fit(dir, FIXTURE_REVISION, "sha256", false);
  fixture_kernel(dir, 1 * MB);
  fixture_squashfs(dir, 31 * MB);
  std::string squashfs = fixture_fit_squashfs(dir, FIXTURE_REVISION);
  std::printf("files: fit %zu bytes, fit-squashfs %zu bytes; medians of %d alternating runs\n",
              fixture_read(fit).size(), fixture_read(squashfs).size(), RUNS);
  compare("32 MB FIT, sha256 hash node", utilbox, fit, "sha256sum");
  compare("32 MB fit-squashfs (sha1)", utilbox, squashfs, "sha1sum");
  fixture_run("rm -rf '" + dir + "'");
  return 0;
}
