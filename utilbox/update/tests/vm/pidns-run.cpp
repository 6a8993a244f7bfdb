// Runs a command in a new PID namespace, where a reboot ends the namespace
// instead of the machine: the kernel kills the namespace's first process
// and reports it as ended by SIGHUP. The first process runs the command
// and then reaps every process of the namespace (a daemon that the
// command left behind is adopted by it), so the namespace lives until the
// last of them ends.
//   pidns-run COMMAND [ARGS...]
// Prints "rebooted" and exits with 100 after a reboot; otherwise exits
// with the command's status (128 + signal when a signal ended it).
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

[[noreturn]] void run_as_first_process(char **command) {
  pid_t child = fork();
  if (child < 0) _exit(125);
  if (child == 0) {
    execvp(command[0], command);
    std::perror(command[0]);
    _exit(127);
  }
  int status = 0, command_status = 0;
  for (pid_t pid; (pid = wait(&status)) > 0 || errno == EINTR;)
    if (pid == child) command_status = status;
  _exit(exit_code(command_status));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pidns-run COMMAND [ARGS...]\n");
    return 2;
  }
  if (unshare(CLONE_NEWPID) != 0) {
    std::perror("unshare(CLONE_NEWPID)");
    return 125;
  }
  pid_t first = fork();
  if (first < 0) return 125;
  if (first == 0) run_as_first_process(argv + 1);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) {
    std::printf("rebooted\n");
    return 100;
  }
  return exit_code(status);
}
