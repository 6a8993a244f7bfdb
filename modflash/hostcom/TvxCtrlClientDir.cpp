/*
 * Makes the run's private folder with mkdtemp, which replaces the trailing XXXXXX and creates the
 * folder, and removes it recursively on destruction. An empty path marks a failed creation, and
 * then the destructor does nothing.
 */
#include "TvxCtrlClientDir.h"

#include "TvxLog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {
constexpr const char *TVX_CLIENT_DIR_PATTERN = "/tmp/modflash-ctrl-XXXXXX";
}  // namespace

TvxCtrlClientDir::TvxCtrlClientDir() {
  std::string pattern = TVX_CLIENT_DIR_PATTERN;
  // mkdtemp writes the random name into the string's own buffer, so the pattern must be a
  // modifiable copy of the constant.
  if (mkdtemp(pattern.data()) == nullptr) {
    TVX_LOG_ERROR("Cannot make a private folder %s for the control sockets' client names: %s",
                  TVX_CLIENT_DIR_PATTERN, strerror(errno));
    return;
  }
  m_path = pattern;
}

TvxCtrlClientDir::~TvxCtrlClientDir() {
  if (m_path.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
  if (error) TVX_LOG_ERROR("Cannot remove the folder %s: %s", m_path.c_str(), error.message().c_str());
}
