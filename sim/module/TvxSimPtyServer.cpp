/*
 * Serves the simulated port from the master side of a pseudo-terminal. run polls a stop
 * descriptor, the master and an inotify watch on the slave node. Input is split into command lines
 * by the protocol's terminator. Each line passes through the fault rules and the protocol, and
 * writeAll sends the answer back, normally followed by ">". Client opens and closes trigger a
 * recount of slave holders to clear the exclusive flag. open must succeed before run.
 */
#include "TvxSimPtyServer.h"

#include "TvxSimText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char TVX_PROMPT = '>';

void makeRaw(int a_fd) {
  termios tio{};
  if (tcgetattr(a_fd, &tio) != 0) return;
  // Raw mode on the slave lets bytes written to the master reach the server unchanged, with no
  // echo and no CR to LF translation.
  cfmakeraw(&tio);
  tcsetattr(a_fd, TCSANOW, &tio);
}

}  // namespace

TvxSimPtyServer::~TvxSimPtyServer() {
  for (int fd : {m_inotify, m_slave, m_master})
    if (fd >= 0) close(fd);
  if (m_log != nullptr) fclose(m_log);
}

bool TvxSimPtyServer::open(std::string &a_error) {
  // With a non-blocking master, reads and writes return EAGAIN instead of stalling the loop;
  // writeAll then polls until the tty can take more.
  m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  char name[128];
  if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
      ptsname_r(m_master, name, sizeof name) != 0) {
    a_error = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
    return false;
  }
  m_slavePath = name;
  m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_slave < 0) {
    a_error = "cannot open " + m_slavePath + ": " + strerror(errno);
    return false;
  }
  makeRaw(m_slave);
  m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Opens and closes of the slave node, by any process, make m_inotify readable, and run hands
  // that to watchClients.
  if (m_inotify < 0 || inotify_add_watch(m_inotify, name, IN_OPEN | IN_CLOSE) < 0) {
    a_error = std::string("cannot watch the pseudo-terminal: ") + strerror(errno);
    return false;
  }
  return true;
}

bool TvxSimPtyServer::openCommandLog(const std::string &a_path, std::string &a_error) {
  m_log = fopen(a_path.c_str(), "we");
  if (m_log == nullptr) a_error = "cannot open command log " + a_path + ": " + strerror(errno);
  return m_log != nullptr;
}

void TvxSimPtyServer::logCommand(const std::string &a_command) {
  if (m_log == nullptr) return;
  fprintf(m_log, "%s\n", tvxsim::escape(a_command).c_str());
  fflush(m_log);
}

bool TvxSimPtyServer::run(int a_stopFd) {
  for (;;) {
    pollfd fds[] = {{a_stopFd, POLLIN, 0}, {m_master, POLLIN, 0}, {m_inotify, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A stop request is checked first, so it wins over pending input.
    if (fds[0].revents != 0) return true;
    if (fds[2].revents & POLLIN) watchClients();
    // After a failing read or write, run still returns true when a stop request is already
    // pending.
    if ((fds[1].revents & POLLIN) && !readInput(a_stopFd)) return waitStop(a_stopFd, 0);
  }
}

// Opens and closes of the slave node wake the server up; who still holds it is
// then counted afresh, since inotify merges identical events that follow each
// other unread (two quick closes read as one close).
//
// A client may open the port and take it between the last close and the
// clearing: its open is then seen right after, and the flag is set again.
void TvxSimPtyServer::watchClients() {
  drainClientEvents();
  if (countClients() > 0) return;
  // Clears the exclusive flag and any half-received line the departed client left.
  ioctl(m_slave, TIOCNXCL);
  m_line.clear();
  m_overlong = false;
  drainClientEvents();
  // A client that opened the port during the clearing gets the flag back.
  if (countClients() > 0) ioctl(m_slave, TIOCEXCL);
}

void TvxSimPtyServer::drainClientEvents() {
  alignas(inotify_event) char buffer[4096];
  // Only the wake-up matters, not the event contents. Reading until the non-blocking descriptor is
  // empty keeps poll from reporting the same events again.
  while (read(m_inotify, buffer, sizeof buffer) > 0) {
  }
}

// Descriptors of any process that refer to the slave device, except the
// server's own.
int TvxSimPtyServer::countClients() const {
  struct stat own {};
  if (fstat(m_slave, &own) != 0) return 0;
  int count = 0;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent *process = readdir(proc)) {
    // Only directories whose names start with a digit 1-9 are processes.
    if (process->d_name[0] < '1' || process->d_name[0] > '9') continue;
    const std::string fdDir = std::string("/proc/") + process->d_name + "/fd";
    DIR *fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent *fd = readdir(fds)) {
      struct stat target {};
      // stat follows the /proc fd link to the device, so matching the device number counts each
      // descriptor on this pty's slave.
      if (fd->d_name[0] != '.' && stat((fdDir + "/" + fd->d_name).c_str(), &target) == 0 &&
          S_ISCHR(target.st_mode) && target.st_rdev == own.st_rdev)
        ++count;
    }
    closedir(fds);
  }
  closedir(proc);
  // The server's own m_slave is among those counted, hence the minus one.
  return count - 1;
}

bool TvxSimPtyServer::readInput(int a_stopFd) {
  char buffer[4096];
  ssize_t got = read(m_master, buffer, sizeof buffer);
  // EAGAIN and EINTR mean there is nothing to read now. EIO is not treated as a failure either, so
  // serving goes on.
  if (got < 0) return errno == EAGAIN || errno == EINTR || errno == EIO;
  const char terminator = m_protocol.terminator();
  const char ignored = terminator == '\r' ? '\n' : '\r';
  for (ssize_t i = 0; i < got; ++i) {
    char c = buffer[i];
    if (c == ignored) continue;
    if (c != terminator) {
      // Characters beyond TVX_MAX_COMMAND are dropped and the line marked overlong. At its
      // terminator the line is logged with "..." and answered with the default error instead of
      // being executed.
      if (m_line.size() < TVX_MAX_COMMAND) m_line += c;
      else m_overlong = true;
      continue;
    }
    std::string command;
    command.swap(m_line);
    if (m_overlong) {
      m_overlong = false;
      logCommand(command + "...");
      if (!writeAll(m_protocol.errorAnswer("") + TVX_PROMPT, a_stopFd)) return false;
      continue;
    }
    if (!handleCommand(command, a_stopFd)) return false;
  }
  return true;
}

bool TvxSimPtyServer::handleCommand(const std::string &a_command, int a_stopFd) {
  logCommand(a_command);
  STvxSimFaultEffect fault = m_faults.decide(a_command);
  // A silent fault logs the command but writes nothing, not even the prompt.
  if (fault.silent) return true;
  std::string answer;
  bool answered = true;
  // An error fault answers without executing, so the protocol's state stays unchanged.
  if (fault.error)
    answer = m_protocol.errorAnswer(fault.errorCode);
  else
    answered = m_protocol.execute(a_command, answer);
  // When execute awaits no answer, the corruption, prompt and delay are all skipped.
  if (!answered) return true;
  // Corruption runs before the prompt is appended, so the prompt itself is never changed.
  if (fault.corrupt != nullptr) TvxSimFaults::corrupt(*fault.corrupt, answer);
  if (!fault.noPrompt) answer += TVX_PROMPT;
  // A stop arriving during the delay abandons the answer; run then sees the pending stop and
  // returns true.
  if (fault.delayMs != 0 && waitStop(a_stopFd, fault.delayMs)) return false;
  return writeAll(answer, a_stopFd);
}

// True when the stop descriptor became readable within the time.
bool TvxSimPtyServer::waitStop(int a_stopFd, unsigned a_ms) {
  pollfd fd{a_stopFd, POLLIN, 0};
  return poll(&fd, 1, static_cast<int>(a_ms)) > 0;
}

bool TvxSimPtyServer::writeAll(const std::string &a_data, int a_stopFd) {
  size_t done = 0;
  while (done < a_data.size()) {
    ssize_t put = write(m_master, a_data.data() + done, a_data.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd fds[] = {{a_stopFd, POLLIN, 0}, {m_master, POLLOUT, 0}};
    // Waits until the master can take more data or a stop arrives; a stop aborts the write.
    if (poll(fds, 2, -1) > 0 && fds[0].revents != 0) return false;
  }
  return true;
}
