/*
 * Starts the simulator program as a child process and runs other programs with captured output,
 * optionally through the tvx-module-ns script. tvxRun forks with three pipes, writes all of the
 * input, then polls stdout and stderr until both close and waits for the status.
 * tvxModuleNamespaceAvailable uses tvxRun to try a private mount.
 */
#include "TvxSimProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

std::string envOr(const char *a_name, const char *a_default) {
  const char *value = getenv(a_name);
  return value != nullptr ? value : a_default;
}

std::vector<char *> argvOf(const std::vector<std::string> &a_args) {
  std::vector<char *> argv;
  // execvp takes char * const[]; the pointers stay valid only while a_args is alive and unchanged.
  for (const auto &arg : a_args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string TvxSimProcess::simulatorPath() {
  return envOr("TVX_MODULE_SIM", TVX_SIM_BINARY_DIR "/tvx_module_sim");
}

std::string TvxSimProcess::namespaceScript() { return TVX_SIM_SOURCE_DIR "/tvx-module-ns"; }

bool TvxSimProcess::start(const std::vector<std::string> &a_args, std::string &a_error) {
  std::vector<std::string> args{simulatorPath()};
  args.insert(args.end(), a_args.begin(), a_args.end());
  // The first line of its output is the pty path: it serves from then on.
  return m_child.start(args, 10000, m_slavePath, a_error);
}

STvxRunResult tvxRun(const std::vector<std::string> &a_argv, const std::string &a_input) {
  STvxRunResult result;
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  for (auto &p : pipes) {
    if (pipe2(p, O_CLOEXEC) == 0) continue;
    // On a failed pipe2, every descriptor already opened is closed; the -1 entries are skipped.
    for (auto &q : pipes)
      for (int fd : q)
        if (fd >= 0) close(fd);
    result.err = std::string("cannot create a pipe: ") + strerror(errno);
    return result;
  }
  int *in = pipes[0], *out = pipes[1], *err = pipes[2];
  auto argv = argvOf(a_argv);
  pid_t pid = fork();
  if (pid == 0) {
    // O_CLOEXEC closes the original pipe descriptors at exec, so the program keeps only the three
    // duplicates.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execvp(argv[0], argv.data());
    // 127 marks a failed exec, the same code that shells use.
    _exit(127);
  }
  if (pid < 0) {
    result.err = std::string("cannot start ") + a_argv[0] + ": " + strerror(errno);
    for (auto &p : pipes)
      for (int fd : p) close(fd);
    return result;
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ssize_t ignored = write(in[1], a_input.data(), a_input.size());
  (void)ignored;
  // Closing the write end gives the child end-of-file on its standard input.
  close(in[1]);
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[] = {&result.out, &result.err};
  int open = 2;
  // Reading whichever pipe is ready stops a child that fills stderr from stalling on stdout. A
  // read of 0 or an error closes that pipe, and the loop ends once both are closed.
  while (open > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  result.status = tvxSimWaitChild(pid);
  return result;
}

STvxRunResult tvxRunInModuleNamespace(const std::string &a_usbRoot,
                                      const std::vector<std::string> &a_argv,
                                      const std::string &a_input) {
  std::vector<std::string> argv{TvxSimProcess::namespaceScript(), a_usbRoot, "--"};
  argv.insert(argv.end(), a_argv.begin(), a_argv.end());
  return tvxRun(argv, a_input);
}

bool tvxModuleNamespaceAvailable(std::string &a_reason) {
  if (geteuid() != 0) {
    a_reason = "needs root for mount namespaces";
    return false;
  }
  // The tmpfs mount happens inside the new private namespace, so /mnt of this process is left as
  // it was.
  STvxRunResult probe = tvxRun({"unshare", "--mount", "--propagation", "private", "--",
                                "mount", "-t", "tmpfs", "tmpfs", "/mnt"});
  if (probe.status != 0) {
    a_reason = "cannot make a private mount namespace: " + probe.err;
    return false;
  }
  return true;
}
