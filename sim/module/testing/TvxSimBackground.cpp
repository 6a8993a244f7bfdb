/*
 * Runs a TvxSimModule on a thread of the test process. The read end of a pipe is the run loop's
 * stop descriptor, so stop writes one byte, joins the thread, unplugs the module and closes both
 * pipe ends.
 */
#include "TvxSimBackground.h"

#include <fcntl.h>
#include <unistd.h>

bool TvxSimBackground::start(const STvxSimConfig &a_config, std::string &a_error) {
  if (pipe2(m_stop, O_CLOEXEC) != 0) {
    a_error = "cannot create the stop pipe";
    return false;
  }
  if (!m_module.start(a_config, a_error)) return false;
  m_thread = std::thread([this] { m_module.run(m_stop[0]); });
  return true;
}

void TvxSimBackground::stop() {
  if (m_stop[1] >= 0) {
    char byte = 1;
    // Only the readability of the read end matters to the run loop, so the write result is
    // discarded.
    ssize_t ignored = write(m_stop[1], &byte, 1);
    (void)ignored;
  }
  if (m_thread.joinable()) m_thread.join();
  m_module.unplug();
  for (int &fd : m_stop) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}
