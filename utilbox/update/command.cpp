/*
 * Runs shell command lines three ways: capturing up to a limit of standard output, feeding a
 * buffer to standard input, or only testing the exit status. The popen mode "e" makes the pipe
 * close-on-exec, and both popen users wait for the child through pclose.
 */
#include "command.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "update-log.h"

bool command_output(const char *command, size_t max, std::string *out, int *status) {
  FILE *pipe = popen(command, "re");
  if (!pipe) return false;
  // The string is sized to max and shrunk to the bytes read; a silent command leaves it empty.
  out->assign(max, '\0');
  size_t got = std::fread(out->data(), 1, max, pipe);
  out->resize(got);
  // The rest is not ours to read, but the command must not block on it.
  char sink[512];
  while (std::fread(sink, 1, sizeof sink, pipe) > 0) {
  }
  *status = pclose(pipe);
  return true;
}

bool command_pipe(const char *command, const uint8_t *data, size_t length) {
  update_debug("cmd: '%s'\n", command);
  FILE *pipe = popen(command, "we");
  if (!pipe) {
    update_error("popen(): '%s' failed\n", command);
    return false;
  }
  bool written = std::fwrite(data, 1, length, pipe) == length && std::fflush(pipe) == 0;
  if (!written) update_error("fwrite() failed\n");
  // pclose runs even after a failed write, so the child is always waited for; a nonzero status is
  // reported before the write failure.
  int status = pclose(pipe);
  if (status != 0) {
    update_error("pclose(): '%s' failed\n", command);
    return false;
  }
  if (!written) return false;
  update_debug("written: %d bytes\n", int(length));
  return true;
}

bool command_run(const char *command) {
  update_debug("cmd: '%s'\n", command);
  int status = std::system(command);
  // system gives -1 when no shell could be started; death by a signal also fails.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
