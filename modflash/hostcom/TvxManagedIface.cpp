#include "TvxManagedIface.h"

#include "TvxLog.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

constexpr const char *TVX_VENDOR_WORD = "VENDOR";
constexpr const char *TVX_MIB_SET_PREFIX = "02a5c3 127 0E00000000000000";
constexpr const char *TVX_MIB_QUERY_PREFIX = "02a5c3 127 1800000000000000";
constexpr const char *TVX_RESET_COMMAND = "02a5c3 127 1D0000000000000000";
constexpr const char *TVX_STATUS = "STATUS";
constexpr const char *TVX_OK = "OK";
constexpr const char *TVX_FAIL = "FAIL";

std::string hex(const uint8_t *a_bytes, size_t a_count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < a_count; ++i) {
    text += digits[a_bytes[i] >> 4];
    text += digits[a_bytes[i] & 0x0F];
  }
  return text;
}

int nibble(char a_digit) {
  if (a_digit >= '0' && a_digit <= '9') return a_digit - '0';
  if (a_digit >= 'a' && a_digit <= 'f') return a_digit - 'a' + 10;
  if (a_digit >= 'A' && a_digit <= 'F') return a_digit - 'A' + 10;
  return -1;
}

std::string vendorCommand(const char *a_prefix, const std::string &a_payload) {
  return std::string(TVX_VENDOR_WORD) + " " + a_prefix + a_payload;
}

}  // namespace

TvxManagedIface::TvxManagedIface(std::string a_name, TvxCtrlConnection &a_global)
    : m_name(std::move(a_name)), m_global(a_global) {}

TvxManagedIface::~TvxManagedIface() = default;

int TvxManagedIface::request(TvxCtrlConnection &a_connection, const std::string &a_command) {
  return a_connection.request(a_command, m_reply, sizeof m_reply);
}

int TvxManagedIface::requestOwn(const std::string &a_command) {
  if (!m_ctrl) {
    TVX_LOG_ERROR("NULL ctrl on %s", m_name.c_str());
    m_reply[0] = '\0';
    return -1;
  }
  return request(*m_ctrl, a_command);
}

bool TvxManagedIface::replyOk() const { return strncmp(m_reply, TVX_OK, strlen(TVX_OK)) == 0; }

bool TvxManagedIface::connect() {
  const std::string path = std::string(controlDirectory()) + "/" + m_name;
  m_ctrl = std::make_unique<TvxCtrlConnection>(path);
  if (!m_ctrl->open()) {
    TVX_LOG_ERROR("Failed to connect to interface %s", m_name.c_str());
    m_ctrl.reset();
    return false;
  }
  m_connected = true;
  return true;
}

bool TvxManagedIface::requestAdd(const std::string &a_command) {
  if (request(m_global, a_command) < 0) {
    TVX_LOG_ERROR("Failed adding interface %s", m_name.c_str());
    m_error = true;
    return false;
  }
  if (!replyOk()) {
    TVX_LOG_ERROR("Unable to add interface %s", m_name.c_str());
    m_error = true;
    return false;
  }
  m_addedHere = true;
  return true;
}

bool TvxManagedIface::openOwnConnection() {
  const std::string path = std::string(controlDirectory()) + "/" + m_name;
  TVX_LOG_INFO("Creating %s control connection on control socket \"%s\"", m_name.c_str(), path.c_str());
  m_ctrl = std::make_unique<TvxCtrlConnection>(path);
  if (!m_ctrl->open()) {
    TVX_LOG_ERROR("Failed to open %s", path.c_str());
    m_ctrl.reset();
    abandon();
    return false;
  }
  return true;
}

void TvxManagedIface::abandon() {
  remove();
  m_error = true;
}

bool TvxManagedIface::remove() {
  TVX_LOG_INFO("Removing TvxIface %s", m_name.c_str());
  if (m_error) {
    TVX_LOG_ERROR("Interface %s remove cannot proceed in error", m_name.c_str());
    return false;
  }
  const int rc = request(m_global, std::string(removalWord()) + " " + m_name);
  if (rc >= 0 && !replyOk()) {
    TVX_LOG_ERROR("Unable to remove interface %s", m_name.c_str());
    TVX_LOG_INFO("Disconnecting %s", m_name.c_str());
    m_ctrl.reset();
    m_connected = false;
    m_error = true;
    return false;
  }
  // The daemon closed the interface's socket with it.
  m_ctrl.reset();
  m_connected = false;
  m_addedHere = false;
  return true;
}

bool TvxManagedIface::fetchMac() {
  if (m_error || requestOwn(TVX_STATUS) < 0) {
    TVX_LOG_ERROR("Cannot retrive MAC address in error");
    return false;
  }
  std::istringstream lines(m_reply);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || line.compare(0, equals, macKey()) != 0) continue;
    m_mac = line.substr(equals + 1);
    TVX_LOG_INFO("Got MAC address %s for %s", m_mac.c_str(), m_name.c_str());
    return true;
  }
  TVX_LOG_ERROR("Cannot retrive MAC address in error");
  return false;
}

bool TvxManagedIface::setMib(const uint8_t *a_mib, const uint8_t *a_value, uint32_t a_length) {
  const std::string command = vendorCommand(TVX_MIB_SET_PREFIX, hex(a_mib, 4) + hex(a_value, a_length));
  if (requestOwn(command) < 0 || !replyOk()) {
    TVX_LOG_ERROR("Failed to issue MIB set command: %s", command.c_str());
    return false;
  }
  TVX_LOG_INFO("MIB set issued OK: %s", command.c_str());
  return true;
}

bool TvxManagedIface::queryMib(const uint8_t *a_mib, uint8_t *a_buffer, uint32_t &a_size) {
  const std::string address = hex(a_mib, 4);
  const std::string command = vendorCommand(TVX_MIB_QUERY_PREFIX, address);
  if (requestOwn(command) < 0) return false;
  std::string reply(m_reply);
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  if (reply.rfind(TVX_FAIL, 0) == 0) {
    TVX_LOG_ERROR("MIB request %s refused: %s", address.c_str(), reply.c_str());
    return false;
  }
  const size_t capacity = a_size;
  if (reply.size() % 2 != 0 || reply.size() > 2 * capacity) {
    const size_t dropped = reply.size() > 2 * capacity ? reply.size() - 2 * capacity : reply.size() % 2;
    TVX_LOG_ERROR("Supplicant MIB request response truncated input length %u (dropped %u)",
                  static_cast<unsigned>(capacity), static_cast<unsigned>(dropped));
    return false;
  }
  for (size_t i = 0; i < reply.size(); i += 2) {
    const int high = nibble(reply[i]), low = nibble(reply[i + 1]);
    if (high < 0 || low < 0) {
      TVX_LOG_ERROR("MIB request %s answered with no hex value: %s", address.c_str(), reply.c_str());
      return false;
    }
    a_buffer[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  a_size = static_cast<uint32_t>(reply.size() / 2);
  TVX_LOG_INFO("MIB request %s issued ok: %s", address.c_str(), reply.c_str());
  return true;
}

bool TvxManagedIface::reset() {
  if (requestOwn(vendorCommand(TVX_RESET_COMMAND, "")) < 0 || !replyOk()) {
    TVX_LOG_ERROR("Reset failed on %s", m_name.c_str());
    return false;
  }
  TVX_LOG_INFO("Issued reset on %s", m_name.c_str());
  return true;
}
