/*
 * Wraps one wpa_ctrl handle. open checks that the path fits a socket address and that a client
 * folder exists, then calls wpa_ctrl_open2. request sends one command and NUL-terminates the
 * reply, and reopens the connection after a failed request.
 */
#include "TvxCtrlConnection.h"

#include "TvxLog.h"

#include <cerrno>
#include <cstring>

#include <wpa_ctrl.h>

namespace {
constexpr const char *TVX_ABSTRACT_PREFIX = "@abstract:";
}  // namespace

bool TvxCtrlConnection::open() {
  close();
  // An abstract name follows the address's leading NUL and ends with one.
  const bool abstract = m_path.rfind(TVX_ABSTRACT_PREFIX, 0) == 0;
  // Example: for "@abstract:ctrl" the counted length is 4, because the prefix is not part of the
  // name; a file path is counted whole.
  const size_t length = abstract ? m_path.size() - strlen(TVX_ABSTRACT_PREFIX) : m_path.size();
  // The abstract name gives one byte to the address's leading NUL, so 106 characters fit against
  // 107 for a file.
  const size_t most = abstract ? TVX_MAX_PATH - 1 : TVX_MAX_PATH;
  if (length > most) {
    TVX_LOG_ERROR("Control socket path %s is %zu characters long: at most %zu fit a socket address",
                  m_path.c_str(), length, most);
    return false;
  }
  if (m_clientDir.empty()) {
    TVX_LOG_ERROR("No private folder for the client name of control socket %s", m_path.c_str());
    return false;
  }
  // errno is cleared first, so a failure that sets no errno is logged as "no reason given" and not
  // with a stale reason.
  errno = 0;
  m_ctrl = wpa_ctrl_open2(m_path.c_str(), m_clientDir.c_str());
  if (m_ctrl == nullptr)
    TVX_LOG_ERROR("Cannot open control socket %s from %s: %s", m_path.c_str(), m_clientDir.c_str(),
                  errno != 0 ? strerror(errno) : "no reason given");
  return m_ctrl != nullptr;
}

void TvxCtrlConnection::close() {
  if (m_ctrl != nullptr) wpa_ctrl_close(m_ctrl);
  m_ctrl = nullptr;
}

int TvxCtrlConnection::request(const std::string &a_command, char *a_reply, size_t a_capacity) {
  const std::string connection = name();
  // With no room even for the terminator, a_reply is left untouched.
  if (a_capacity == 0) return -1;
  a_reply[0] = '\0';
  if (m_ctrl == nullptr) {
    TVX_LOG_ERROR("NULL ctrl on %s", connection.c_str());
    return -1;
  }
  TVX_LOG_DEBUG("  (%s)---> CMD %s", connection.c_str(), a_command.c_str());
  // One byte is held back so that the reply can be terminated at a_reply[length].
  size_t length = a_capacity - 1;
  const int rc = wpa_ctrl_request(m_ctrl, a_command.c_str(), a_command.size(), a_reply, &length, nullptr);
  if (rc != 0) {
    TVX_LOG_ERROR("wpa_ctrl_request rc %d on %s", rc, connection.c_str());
    // Reopening closes the old handle first. The request still reports failure even when the
    // reconnect succeeds, and a positive rc becomes -1 so that callers can test for a negative
    // result.
    if (open()) TVX_LOG_INFO("Re-established connection to server...");
    return rc < 0 ? rc : -1;
  }
  a_reply[length] = '\0';
  TVX_LOG_DEBUG("       RET\n%s", a_reply);
  return static_cast<int>(length);
}
