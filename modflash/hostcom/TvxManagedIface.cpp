/*
 * Drives one network interface that a daemon manages, by sending text commands over two control
 * connections: the host's global connection, shared by all interfaces, for adding and removing,
 * and the interface's own connection for STATUS and the vendor commands. Every request writes its
 * answer into the single m_reply buffer, so each reply has to be checked before the next request
 * is sent. m_error is sticky: once it is set, remove and fetchMac refuse to act. Vendor commands
 * are built as the word, a space, a fixed prefix and a payload of lowercase hex.
 */
#include "TvxManagedIface.h"

#include "TvxCtrlReply.h"
#include "TvxLog.h"
#include "TvxVendorEnvelope.h"


namespace {

constexpr const char *TVX_VENDOR_WORD = "VENDOR";
constexpr TvxVendorCtrlText TVX_MIB_SET_PREFIX = TvxVendorCtrlPrefix(TVX_VENDOR_CMD_SET_MIB);
constexpr TvxVendorCtrlText TVX_MIB_QUERY_PREFIX = TvxVendorCtrlPrefix(TVX_VENDOR_CMD_QUERY_MIB);
constexpr TvxVendorCtrlText TVX_RESET_PREFIX = TvxVendorCtrlPrefix(TVX_VENDOR_CMD_DEVICE_RESET);
constexpr const char *TVX_STATUS = "STATUS";

// Writes two lowercase hex digits per byte, high nibble first, with no separators; for example,
// the bytes {0x0A, 0xFF} become "0aff", and a count of zero gives an empty string.
std::string hex(const uint8_t *a_bytes, size_t a_count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < a_count; ++i) {
    text += digits[a_bytes[i] >> 4];
    text += digits[a_bytes[i] & 0x0F];
  }
  return text;
}

// The prefix text is appended directly before the payload, so any separator has to be part of the
// prefix itself.
std::string vendorCommand(const TvxVendorCtrlText &a_prefix, const std::string &a_payload) {
  return std::string(TVX_VENDOR_WORD) + " " + a_prefix.data() + a_payload;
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
    // Clearing the buffer means anything that parses m_reply after this failure sees empty text
    // rather than the previous reply.
    m_reply[0] = '\0';
    return -1;
  }
  return request(*m_ctrl, a_command);
}

bool TvxManagedIface::replyOk() const { return TvxCtrlReply::ok(m_reply); }

// This is for an interface the daemon already knows; unlike openOwnConnection, a failure here only
// drops the connection and leaves the daemon untouched.
bool TvxManagedIface::connect() {
  const std::string path = std::string(controlDirectory()) + "/" + m_name;
  m_ctrl = std::make_unique<TvxCtrlConnection>(path, m_global.clientDir());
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
  // This flag is set only when the daemon answers OK, so removal at shutdown touches only the
  // interfaces this program added.
  m_addedHere = true;
  return true;
}

bool TvxManagedIface::openOwnConnection() {
  const std::string path = std::string(controlDirectory()) + "/" + m_name;
  TVX_LOG_INFO("Creating %s control connection on control socket \"%s\"", m_name.c_str(), path.c_str());
  m_ctrl = std::make_unique<TvxCtrlConnection>(path, m_global.clientDir());
  if (!m_ctrl->open()) {
    TVX_LOG_ERROR("Failed to open %s", path.c_str());
    m_ctrl.reset();
    // The interface was just added but cannot be reached, so it is taken back out of the daemon
    // and marked in error.
    abandon();
    return false;
  }
  return true;
}

void TvxManagedIface::abandon() {
  // The removal has to run before m_error is set, because remove refuses to do anything while the
  // interface is in error.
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
  // Only a received answer that is not OK counts as a refusal; a negative request code falls
  // through to the same reset as a success.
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
  // Short-circuit order matters: an interface in error sends no request, and the MAC is parsed
  // only when a reply was actually received.
  if (m_error || requestOwn(TVX_STATUS) < 0 || !TvxCtrlReply::statusValue(m_reply, macKey(), m_mac)) {
    TVX_LOG_ERROR("Cannot retrive MAC address in error");
    return false;
  }
  TVX_LOG_INFO("Got MAC address %s for %s", m_mac.c_str(), m_name.c_str());
  return true;
}

bool TvxManagedIface::setMib(const uint8_t *a_mib, const uint8_t *a_value, uint32_t a_length) {
  // The MIB address is always four bytes (eight hex digits), followed directly by the value; for
  // example, a two-byte value gives a 12-digit payload.
  const std::string command = vendorCommand(TVX_MIB_SET_PREFIX, hex(a_mib, 4) + hex(a_value, a_length));
  if (requestOwn(command) < 0 || !TvxCtrlReply::vendorDone(m_reply)) {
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
  // a_size is both input and output for decodeHex, so the buffer's capacity is saved first so that
  // the truncation message can report it.
  const uint32_t capacity = a_size;
  uint32_t dropped = 0;
  switch (TvxCtrlReply::decodeHex(m_reply, a_buffer, a_size, dropped)) {
    case TvxCtrlReply::TVX_HEX_OK:
      break;
    case TvxCtrlReply::TVX_HEX_TRUNCATED:
      TVX_LOG_ERROR("Supplicant MIB request response truncated input length %u (dropped %u)", capacity, dropped);
      return false;
    case TvxCtrlReply::TVX_HEX_REFUSED:
      TVX_LOG_ERROR("MIB request %s refused: %s", address.c_str(), m_reply);
      return false;
    case TvxCtrlReply::TVX_HEX_NOT_HEX:
      TVX_LOG_ERROR("MIB request %s answered with no hex value: %s", address.c_str(), m_reply);
      return false;
  }
  TVX_LOG_INFO("MIB request %s issued ok: %s", address.c_str(), m_reply);
  return true;
}

bool TvxManagedIface::reset() {
  // The payload "00" is a single zero byte, the same thing the nl80211 path sends for a reset.
  if (requestOwn(vendorCommand(TVX_RESET_PREFIX, "00")) < 0 || !TvxCtrlReply::vendorDone(m_reply)) {
    TVX_LOG_ERROR("Reset failed on %s", m_name.c_str());
    return false;
  }
  TVX_LOG_INFO("Issued reset on %s", m_name.c_str());
  return true;
}
