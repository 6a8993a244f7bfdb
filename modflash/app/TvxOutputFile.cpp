/*
 * Writes one output either to standard output or through a temporary file beside the destination.
 * open() picks which, stream() gives the stream in use, and commit() or discard() ends the work.
 * The destructor discards, so a file that was opened but never committed is removed. Each failure
 * is logged and kept in m_failure.
 */
#include "TvxOutputFile.h"

#include "TvxLog.h"
#include "TvxTestSwitch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *TVX_STANDARD_OUTPUT = "standard output";

// fsync of a file or folder by name; false with errno set.
bool syncPath(const std::string &a_path, int a_flags) {
  const int fd = ::open(a_path.c_str(), a_flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  // close() may change errno, so the fsync error is saved and restored for the caller's message.
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

std::string withReason(const std::string &a_text, int a_error) {
  return a_error != 0 ? a_text + ": " + std::strerror(a_error) : a_text;
}

}  // namespace

TvxOutputFile::~TvxOutputFile() { discard(); }

bool TvxOutputFile::flushStandardOutput(std::ostream &a_out, std::string &a_failure) {
  // errno is cleared so that a failure the flush did not set is reported without a stale reason;
  // withReason adds nothing for 0.
  errno = 0;
  a_out.flush();
  if (a_out.good() || tvxTestSwitch("no-stdout-check")) return true;
  a_failure = withReason(std::string("Unable to write ") + TVX_STANDARD_OUTPUT, errno);
  TVX_LOG_ERROR("%s", a_failure.c_str());
  return false;
}

bool TvxOutputFile::fail(const std::string &a_what, int a_error) {
  m_failure = withReason(a_what, a_error);
  TVX_LOG_ERROR("%s", m_failure.c_str());
  discard();
  return false;
}

std::ostream &TvxOutputFile::stream() {
  return toStandardOutput() ? *m_standardOutput : static_cast<std::ostream &>(m_stream);
}

bool TvxOutputFile::open() {
  if (toStandardOutput()) return true;
  // A link stays a link: the file it names is the one replaced.
  if (char *target = realpath(m_path.c_str(), nullptr)) {
    m_path = target;
    free(target);
  }
  struct stat status {};
  const bool exists = stat(m_path.c_str(), &status) == 0;
  // m_temporary stays empty on this path, which tells commit() not to rename and discard() not to
  // remove.
  if (exists && !S_ISREG(status.st_mode)) {
    m_stream.open(m_path, std::ios::binary);
    if (!m_stream.is_open()) return fail("Cannot open " + m_path + " for writing", errno);
    return true;
  }
  std::vector<char> name(m_path.begin(), m_path.end());
  const char suffix[] = ".tmp-XXXXXX";
  // Example: "out.bin" becomes "out.bin.tmp-XXXXXX" and its NUL. mkstemp writes over the six X in
  // place, so the name needs a writable buffer rather than c_str().
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the NUL
  const int fd = mkstemp(name.data());
  if (fd < 0) return fail("Cannot create a file beside " + m_path, errno);
  // The file replaced keeps its mode and owner (a private file stays
  // private); a new one gets the permissions a created file would get
  // (mkstemp makes it 0600).
  if (exists) {
    if (fchown(fd, status.st_uid, status.st_gid) != 0)
      TVX_LOG_WARNING("The new %s cannot keep the owner %u:%u of the old one: %s", m_path.c_str(),
                      static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_gid),
                      std::strerror(errno));
    fchmod(fd, status.st_mode & 07777);
  } else {
    // The umask can only be read by setting it, so it is set to 0 and restored at once; with umask
    // 022 the file gets 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  ::close(fd);
  m_temporary = name.data();
  m_stream.open(m_temporary, std::ios::binary | std::ios::trunc);
  if (!m_stream.is_open()) return fail("Cannot open " + m_temporary + " for writing", errno);
  return true;
}

bool TvxOutputFile::commit() {
  if (toStandardOutput()) return flushStandardOutput(*m_standardOutput, m_failure);
  if (!m_stream.is_open()) return false;
  errno = 0;
  m_stream.close();
  // close() flushes what is still buffered, so a write error such as a full disk shows up here as
  // failbit.
  if (m_stream.fail()) return fail("Unable to write " + m_path, errno);
  if (m_temporary.empty()) return true;
  // The content is on the disk before the name points at it.
  if (!syncPath(m_temporary, O_RDONLY)) return fail("Unable to write " + m_path, errno);
  if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0)
    return fail("Cannot rename " + m_temporary + " to " + m_path, errno);
  m_temporary.clear();
  const size_t slash = m_path.rfind('/');
  // The folder is synced so the rename survives a crash: "out.bin" syncs ".", "/out.bin" syncs
  // "/". A failure here does not fail the commit.
  syncPath(slash == std::string::npos ? "." : slash == 0 ? "/" : m_path.substr(0, slash),
           O_RDONLY | O_DIRECTORY);
  return true;
}

void TvxOutputFile::discard() {
  if (m_stream.is_open()) m_stream.close();
  if (!m_temporary.empty()) std::remove(m_temporary.c_str());
  m_temporary.clear();
}
