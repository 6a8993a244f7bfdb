#include "TvxCtrlConnection.h"

#include "TvxLog.h"

#include <wpa_ctrl.h>

bool TvxCtrlConnection::open() {
  close();
  m_ctrl = wpa_ctrl_open(m_path.c_str());
  return m_ctrl != nullptr;
}

void TvxCtrlConnection::close() {
  if (m_ctrl != nullptr) wpa_ctrl_close(m_ctrl);
  m_ctrl = nullptr;
}

int TvxCtrlConnection::request(const std::string &a_command, char *a_reply, size_t a_capacity) {
  const std::string connection = name();
  if (a_capacity == 0) return -1;
  a_reply[0] = '\0';
  if (m_ctrl == nullptr) {
    TVX_LOG_ERROR("NULL ctrl on %s", connection.c_str());
    return -1;
  }
  TVX_LOG_DEBUG("  (%s)---> CMD %s", connection.c_str(), a_command.c_str());
  size_t length = a_capacity - 1;
  const int rc = wpa_ctrl_request(m_ctrl, a_command.c_str(), a_command.size(), a_reply, &length, nullptr);
  if (rc != 0) {
    TVX_LOG_ERROR("wpa_ctrl_request rc %d on %s", rc, connection.c_str());
    if (open()) TVX_LOG_INFO("Re-established connection to server...");
    return rc < 0 ? rc : -1;
  }
  a_reply[length] = '\0';
  TVX_LOG_DEBUG("       RET\n%s", a_reply);
  return static_cast<int>(length);
}
