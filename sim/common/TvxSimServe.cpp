/*
 * Carries out the serve steps of a simulator program. A self-pipe turns the stop signals into a
 * readable descriptor, and its read end becomes run's stop descriptor. g_stopPipe is the state
 * shared between the signal handler and tvxSimServe. The stop pipe must be set up before start,
 * and start must succeed before the endpoint is asked for.
 */
#include "TvxSimServe.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_stopPipe[2] = {-1, -1};

// Only write is called, and errno is restored, so the interrupted code keeps its own errno. A byte
// left unread keeps the pipe readable, so a signal that arrives before run still stops it.
void onStopSignal(int) {
  const int saved = errno;
  char byte = 1;
  ssize_t ignored = write(g_stopPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

bool setUpStop(std::string &a_error) {
  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) {
    a_error = std::string("cannot make the stop pipe: ") + strerror(errno);
    return false;
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace

bool tvxSimWriteReadyFile(const std::string &a_path, const std::string &a_line) {
  const std::string temporary = a_path + ".tmp";
  // The "e" mode flag opens the temporary close-on-exec.
  FILE *file = fopen(temporary.c_str(), "we");
  if (file == nullptr) return false;
  bool ok = fprintf(file, "%s\n", a_line.c_str()) > 0;
  ok = fclose(file) == 0 && ok;
  // The rename happens only after the write and the close both succeed. On any failure the
  // temporary is unlinked while errno is saved, so the caller's strerror(errno) still describes
  // the failed step.
  ok = ok && rename(temporary.c_str(), a_path.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

int tvxSimServe(const STvxSimService &a_service) {
  std::string error;
  if (!setUpStop(error) || !a_service.start(error)) {
    fprintf(stderr, "%s: %s\n", a_service.program, error.c_str());
    return 1;
  }
  const std::string endpoint = a_service.endpoint();
  if (!a_service.readyFile.empty() && !tvxSimWriteReadyFile(a_service.readyFile, endpoint)) {
    fprintf(stderr, "%s: cannot write %s: %s\n", a_service.program, a_service.readyFile.c_str(), strerror(errno));
    return 1;
  }
  printf("%s\n", endpoint.c_str());
  fflush(stdout);
  if (a_service.run(g_stopPipe[0])) return 0;
  fprintf(stderr, "%s: serving %s failed\n", a_service.program, endpoint.c_str());
  return 1;
}
