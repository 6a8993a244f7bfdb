// The built utilbox: an applet whose standard output cannot be written has
// failed, says so naming standard output, and stops (the monitors print
// until interrupted, so they must notice on their own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child.h"

namespace {

struct mode_case {
  std::vector<std::string> argv;
  bool until_interrupted;  // prints periodically until SIGINT
};

// Modes of the applets that need no hardware, each printing to standard
// output.
const std::vector<mode_case> MODES = {
    {{"cpustat", "-c", "1", "0.05"}, false},
    {{"cpustat", "-l", "-c", "2", "0.05"}, false},
    {{"cpustat", "0.05"}, true},
    {{"cpustat", "-h"}, false},
    {{"bwmonitor", "-p", "1"}, true},
    {{"bwmonitor", "-h"}, false},
    {{"watchirq", "-i", "lo"}, true},
    {{"logctl", "-h"}, false},
};

enum class sink { full, pipe_sigpipe_ignored, pipe_sigpipe_default };

const char *sink_name(sink s) {
  switch (s) {
    case sink::full: return "/dev/full";
    case sink::pipe_sigpipe_ignored: return "closed pipe, SIGPIPE ignored";
    case sink::pipe_sigpipe_default: return "closed pipe";
  }
  return "?";
}

// Runs the mode with standard output on the sink; a run that never ends is
// stopped by SIGALRM after 20 s (and fails the expectations).
child_result run_mode(const std::vector<std::string> &mode, sink s) {
  std::vector<std::string> argv = {"utilbox"};
  argv.insert(argv.end(), mode.begin(), mode.end());
  return run_program(build_dir() + "/utilbox/utilbox", argv, [s] {
    if (s == sink::full) {
      int fd = open("/dev/full", O_WRONLY);
      dup2(fd, STDOUT_FILENO);
    } else {
      int fds[2];
      if (pipe(fds) != 0) _exit(126);
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      signal(SIGPIPE, s == sink::pipe_sigpipe_ignored ? SIG_IGN : SIG_DFL);
    }
    alarm(20);
  });
}

std::string describe(const std::vector<std::string> &mode) {
  std::string text;
  for (const std::string &word : mode) text += (text.empty() ? "" : " ") + word;
  return text;
}

TEST(StdoutContract, OutputThatCannotBeWrittenFailsTheRun) {
  int tried = 0, failed = 0;
  for (const mode_case &entry : MODES) {
    const std::vector<std::string> &mode = entry.argv;
    for (sink s : {sink::full, sink::pipe_sigpipe_ignored, sink::pipe_sigpipe_default}) {
      SCOPED_TRACE(describe(mode) + " > " + sink_name(s));
      tried++;
      child_result result = run_mode(mode, s);
      bool ok;
      if (s == sink::pipe_sigpipe_default) {
        // The kernel ends the writer; any other end is ours.
        ok = (WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGPIPE) ||
             (result.exited(1) && result.err.find("cannot write standard output") != std::string::npos);
      } else {
        std::string reason = s == sink::full ? "No space left on device" : "Broken pipe";
        ok = result.exited(1) &&
             result.err.find(mode[0] + ": cannot write standard output: " + reason) != std::string::npos;
      }
      EXPECT_TRUE(ok) << "wait status " << result.status << ", standard error: " << result.err;
      if (!ok) failed++;
    }
  }
  std::printf("stdout contract: utilbox: %zu modes x 3 outputs, tried %d, failed %d\n", MODES.size(), tried,
              failed);
}

// The same modes succeed when their output can be written, so the failures
// above are the output's.
TEST(StdoutContract, TheSameModesSucceedOnAWritableOutput) {
  for (const mode_case &entry : MODES) {
    if (entry.until_interrupted) continue;
    SCOPED_TRACE(describe(entry.argv));
    std::vector<std::string> argv = {"utilbox"};
    argv.insert(argv.end(), entry.argv.begin(), entry.argv.end());
    child_result result = run_program(build_dir() + "/utilbox/utilbox", argv);
    EXPECT_TRUE(result.exited(0)) << result.err;
    EXPECT_FALSE(result.out.empty());
  }
}

}  // namespace
