#include "TvxOutputFile.h"

#include "TvxLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TvxOutputFile::~TvxOutputFile() { discard(); }

bool TvxOutputFile::open() {
  // A link stays a link: the file it names is the one replaced.
  if (char *target = realpath(m_path.c_str(), nullptr)) {
    m_path = target;
    free(target);
  }
  struct stat status {};
  if (stat(m_path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    m_stream.open(m_path, std::ios::binary);
    if (!m_stream.is_open()) TVX_LOG_ERROR("Cannot open %s for writing", m_path.c_str());
    return m_stream.is_open();
  }
  std::vector<char> name(m_path.begin(), m_path.end());
  const char suffix[] = ".tmp-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the NUL
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    TVX_LOG_ERROR("Cannot create a file beside %s: %s", m_path.c_str(), std::strerror(errno));
    return false;
  }
  // The permissions a newly created file would get (mkstemp makes it 0600).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  ::close(fd);
  m_temporary = name.data();
  m_stream.open(m_temporary, std::ios::binary | std::ios::trunc);
  if (!m_stream.is_open()) {
    TVX_LOG_ERROR("Cannot open %s for writing", m_temporary.c_str());
    discard();
    return false;
  }
  return true;
}

bool TvxOutputFile::commit() {
  if (!m_stream.is_open()) return false;
  m_stream.close();
  if (m_stream.fail()) {
    TVX_LOG_ERROR("Cannot write %s", m_path.c_str());
    discard();
    return false;
  }
  if (!m_temporary.empty() && std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
    TVX_LOG_ERROR("Cannot rename %s to %s: %s", m_temporary.c_str(), m_path.c_str(),
                  std::strerror(errno));
    discard();
    return false;
  }
  m_temporary.clear();
  return true;
}

void TvxOutputFile::discard() {
  if (m_stream.is_open()) m_stream.close();
  if (!m_temporary.empty()) std::remove(m_temporary.c_str());
  m_temporary.clear();
}
