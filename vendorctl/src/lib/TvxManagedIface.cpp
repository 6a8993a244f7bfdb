/*
 * Sends driver requests as little-endian vendor command payloads over the command transport, and
 * runs a background thread that polls the event transport and passes decoded events to a
 * registered listener. Each public command builds its bytes on the stack, takes m_mutex through
 * SendSimple or on its own, checks with Ready, and sends through Issue (no reply) or
 * IssueWithReply (reply copied into the caller's buffer). The constructor opens both transports
 * and registers the static Dispatch with this object as its user pointer. A transport that fails
 * to open is dropped: commands then fail in Ready, or StartListening refuses. StartListening
 * starts Listen only on its first call; later calls only swap the listener pointer that Dispatch
 * reads under m_listenerMutex.
 */
#include "TvxManagedIface.h"

#include "TvxNl80211VendorCommandInterface.h"
#include "TvxNl80211VendorEventInterface.h"
#include "TvxVendorCommandTable.h"
#include "TvxVendorEventDecoder.h"
#include "TvxVendorLog.h"
#include "TvxVendorStatus.h"

#include <cstring>

namespace {

// Least significant byte first, e.g. 0x01020304 is written as 04 03 02 01.
void putU32(uint8_t *a_out, uint32_t a_value) {
  for (int i = 0; i < 4; ++i) a_out[i] = static_cast<uint8_t>(a_value >> (8 * i));
}

// The same order for 16 bits: 0x1234 is written as 34 12.
void putU16(uint8_t *a_out, uint16_t a_value) {
  a_out[0] = static_cast<uint8_t>(a_value);
  a_out[1] = static_cast<uint8_t>(a_value >> 8);
}

// 10 bytes: MAC, u32 TID.
std::array<uint8_t, 10> baAddress(const STvxVendorBaAddress &a_address) {
  // Left uninitialised because all ten bytes are written below: six of the peer address, then four
  // of the tid.
  std::array<uint8_t, 10> bytes;
  memcpy(bytes.data(), a_address.peer.data(), 6);
  putU32(bytes.data() + 6, a_address.tid);
  return bytes;
}

// 22 bytes: u16 0, u16 id, u8 remove, u8 0, 16 definition bytes.
std::array<uint8_t, TVX_FILTER_RECORD_SIZE> filterRecord(uint16_t a_id, uint8_t a_remove,
                                                         const uint8_t *a_definition) {
  // Value-initialised so the two leading bytes, byte 5 and, without a definition, bytes 6 to 21
  // are zero.
  std::array<uint8_t, TVX_FILTER_RECORD_SIZE> record{};
  putU16(record.data() + 2, a_id);
  record[4] = a_remove;
  // A null definition, as RemoveNotificationFilter passes, leaves the definition bytes zero;
  // otherwise exactly TVX_FILTER_DEFINITION_SIZE bytes are read from the caller.
  if (a_definition != nullptr) memcpy(record.data() + 6, a_definition, TVX_FILTER_DEFINITION_SIZE);
  return record;
}

}  // namespace

// A transport that fails to open leaves its pointer null instead of failing construction;
// HasCommandInterface and the m_events checks report it later.
TvxManagedIface::TvxManagedIface(const std::string &a_interface) : m_interface(a_interface) {
  m_commands = std::make_unique<TvxNl80211VendorCommandInterface>();
  if (m_commands->Open(a_interface) != TVX_VENDOR_SUCCESS) {
    TvxVendorLog(TVX_LOG_ERROR, "Error opening command interface %s. Run with permissions.", a_interface.c_str());
    m_commands.reset();
  }
  m_events = std::make_unique<TvxNl80211VendorEventInterface>();
  if (m_events->Open(a_interface) != TVX_VENDOR_SUCCESS) {
    TvxVendorLog(TVX_LOG_ERROR, "Error opening event interface %s. Run with permissions.", a_interface.c_str());
    m_events.reset();
  } else if (m_events->SetEventCallback(Dispatch, this) != TVX_VENDOR_SUCCESS) {
    TvxVendorLog(TVX_LOG_ERROR, "Error setting NL80211 callback.");
    m_events.reset();
  }
}

// A thread is started only together with a non-null listener, so the listener pointer serves as
// the sign that one may be running. Clearing m_running ends Listen after its current poll returns.
TvxManagedIface::~TvxManagedIface() {
  if (m_listener.load() != nullptr) {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
  }
  // Reset only after the join, so the listener thread never polls a destroyed transport.
  m_events.reset();
}

// Runs with m_mutex held by the caller. It refuses a missing command transport before a missing or
// empty payload, and logs the reason each time.
bool TvxManagedIface::Ready(const void *a_data, size_t a_length) const {
  if (m_commands == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "Invalid interface");
    return false;
  }
  if (a_data == nullptr || a_length == 0) {
    TvxVendorLog(TVX_LOG_ERROR, "Invalid parameter");
    return false;
  }
  return true;
}

// An index unknown to the command table fails before anything is sent. One segment is sent, or two
// when a_data2 is set, e.g. SetMib's address followed by its value.
bool TvxManagedIface::Issue(int a_index, const void *a_data, size_t a_length, const void *a_data2,
                            size_t a_length2) {
  uint16_t id = 0;
  if (!TvxVendorCommandId(a_index, id)) {
    TvxVendorLog(TVX_LOG_ERROR, "Invalid vendor cmd %d", a_index);
    return false;
  }
  STvxVendorCommandSegment segments[2] = {{a_data, a_length}, {a_data2, a_length2}};
  int status = m_commands->SendCommand(id, 0, 0, segments, a_data2 != nullptr ? 2 : 1);
  if (status != TVX_VENDOR_SUCCESS) {
    TvxVendorLog(TVX_LOG_ERROR, "Failed to issue %s command", TvxVendorCommandName(a_index));
    return false;
  }
  return true;
}

// a_replySize is the buffer capacity on entry and the received size on return. a_quiet suppresses
// both this log line and the transport's own logging.
bool TvxManagedIface::IssueWithReply(int a_index, const void *a_data, size_t a_length, uint8_t *a_reply,
                                     size_t &a_replySize, bool a_quiet) {
  uint16_t id = 0;
  if (!TvxVendorCommandId(a_index, id)) {
    TvxVendorLog(TVX_LOG_ERROR, "Invalid vendor cmd %d", a_index);
    return false;
  }
  STvxVendorCommandSegment segment{a_data, a_length};
  int status = m_commands->SendCommandWithReply(id, 0, 0, &segment, 1, a_reply, a_replySize, a_quiet);
  if (status != TVX_VENDOR_SUCCESS) {
    if (!a_quiet)
      TvxVendorLog(TVX_LOG_ERROR, "Failed to issue %s command: %s", TvxVendorCommandName(a_index),
                   TvxVendorStatusText(status));
    return false;
  }
  return true;
}

// The lock spans the check and the send, so commands from different threads never interleave on
// the shared transport. Issue is not reached when Ready fails.
bool TvxManagedIface::SendSimple(int a_index, const void *a_data, size_t a_length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Ready(a_data, a_length) && Issue(a_index, a_data, a_length);
}

// Ready checks the value here, not the address; the address is sent first and the value is
// appended after it.
bool TvxManagedIface::SetMib(const TvxMibAddress &a_address, const uint8_t *a_value, size_t a_length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Ready(a_value, a_length) && Issue(TVX_CMD_SET_MIB, a_address.data(), a_address.size(), a_value, a_length);
}

// Ready checks the address here, so the reply buffer needs its own null check below.
bool TvxManagedIface::QueryMib(const TvxMibAddress &a_address, uint8_t *a_reply, size_t &a_replySize) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Ready(a_address.data(), a_address.size())) return false;
  if (a_reply == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "Invalid parameter");
    return false;
  }
  return IssueWithReply(TVX_CMD_QUERY_MIB, a_address.data(), a_address.size(), a_reply, a_replySize);
}

bool TvxManagedIface::QueryBaStatus(const STvxVendorBaAddress &a_address, uint32_t &a_status) {
  // Built before taking the lock because it touches no shared state.
  auto request = baAddress(a_address);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Ready(request.data(), request.size())) return false;
  uint8_t reply[4] = {};
  size_t size = sizeof reply;
  if (!IssueWithReply(TVX_CMD_QUERY_BA_STATUS, request.data(), request.size(), reply, size)) return false;
  // Only an exact four-byte reply is accepted; a shorter one would leave stale zeros in the
  // status.
  if (size != sizeof reply) {
    TvxVendorLog(TVX_LOG_ERROR, "Block ack status response size %u expected %zu", static_cast<unsigned>(size),
                 sizeof reply);
    return false;
  }
  // Byte 3 is widened to uint32_t before the 24-bit shift so that values of 0x80 and up do not
  // shift into the sign bit of int. E.g. 01 00 00 80 gives 0x80000001.
  a_status = reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<uint32_t>(reply[3]) << 24;
  return true;
}

bool TvxManagedIface::SendAddBa(const STvxVendorAddBa &a_request) {
  // 14 bytes: peer address at 0, tid at 6, window size at 10, both as u32.
  uint8_t request[14];
  memcpy(request, a_request.peer.data(), 6);
  putU32(request + 6, a_request.tid);
  putU32(request + 10, a_request.windowSize);
  return SendSimple(TVX_CMD_SEND_ADD_BA, request, sizeof request);
}

bool TvxManagedIface::SendDelBa(const STvxVendorBaAddress &a_address) {
  auto request = baAddress(a_address);
  return SendSimple(TVX_CMD_SEND_DEL_BA, request.data(), request.size());
}

bool TvxManagedIface::LinkMeasureReq(const STvxVendorLinkMeasureRequest &a_request) {
  // 9 bytes: peer address, a zero byte at 6, transmit power at 7, maximum transmit power at 8.
  uint8_t request[9];
  memcpy(request, a_request.peer.data(), 6);
  request[6] = 0;
  request[7] = a_request.txPower;
  request[8] = a_request.maxTxPower;
  return SendSimple(TVX_CMD_LINK_MEASURE_REQUEST, request, sizeof request);
}

bool TvxManagedIface::DeviceReset() {
  // A single zero byte, because Ready and the transport both refuse an empty payload.
  uint8_t request = 0;
  return SendSimple(TVX_CMD_DEVICE_RESET, &request, 1);
}

bool TvxManagedIface::SetAimingMode(bool a_enable) {
  uint8_t request = a_enable ? 1 : 0;
  return SendSimple(TVX_CMD_ENABLE_AIMING_MODE, &request, 1);
}

bool TvxManagedIface::SetAimingMode(bool a_enable, uint8_t a_channel) {
  uint8_t request[2] = {static_cast<uint8_t>(a_enable ? 1 : 0), a_channel};
  return SendSimple(TVX_CMD_ENABLE_AIMING_MODE, request, sizeof request);
}

bool TvxManagedIface::SetAimingMode(bool a_enable, uint8_t a_channel, const TvxMacAddress &a_peer) {
  // The last six bytes start as zero and are overwritten by the peer address at offset 2; the
  // three overloads differ only in payload length (1, 2 or 8 bytes).
  uint8_t request[8] = {static_cast<uint8_t>(a_enable ? 1 : 0), a_channel};
  memcpy(request + 2, a_peer.data(), 6);
  return SendSimple(TVX_CMD_ENABLE_AIMING_MODE, request, sizeof request);
}

bool TvxManagedIface::GetFwCrashLogs(uint8_t a_type, uint8_t *a_buffer, size_t &a_size) {
  // The buffer size is checked before the lock is taken; a_size is the capacity on entry and the
  // received size on return.
  if (a_size < TVX_CRASH_LOG_MIN_BUFFER) {
    TvxVendorLog(TVX_LOG_ERROR, "Insufficient buffer %u, required %d", static_cast<unsigned>(a_size),
                 static_cast<int>(TVX_CRASH_LOG_MIN_BUFFER));
    return false;
  }
  // The first byte is 2 in this form and 1 in the form without a buffer below.
  uint8_t request[2] = {2, a_type};
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Ready(request, sizeof request)) return false;
  if (a_buffer == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "Invalid parameter");
    return false;
  }
  return IssueWithReply(TVX_CMD_RETRIEVE_FW_CRASH_LOGS, request, sizeof request, a_buffer, a_size);
}

bool TvxManagedIface::GetFwCrashLogs(uint8_t a_type) {
  uint8_t request[2] = {1, a_type};
  return SendSimple(TVX_CMD_RETRIEVE_FW_CRASH_LOGS, request, sizeof request);
}

bool TvxManagedIface::EnableFwLogs(bool a_enable) {
  uint8_t request = a_enable ? 1 : 0;
  return SendSimple(TVX_CMD_ENABLE_FW_LOGS, &request, 1);
}

// The mode byte is sent unchanged as the whole payload.
bool TvxManagedIface::SetPowerMode(uint8_t a_mode) { return SendSimple(TVX_CMD_POWER_MODE, &a_mode, 1); }

bool TvxManagedIface::EnableDbsc(bool a_enable) {
  uint8_t request = a_enable ? 1 : 0;
  return SendSimple(TVX_CMD_ENABLE_DBSC, &request, 1);
}

bool TvxManagedIface::EnableDbsc(bool a_enable, const TvxMacAddress &a_peer, uint8_t a_channel) {
  // Same layout as the eight-byte SetAimingMode payload: flag, channel, then peer. The arguments
  // list the peer before the channel.
  uint8_t request[8] = {static_cast<uint8_t>(a_enable ? 1 : 0), a_channel};
  memcpy(request + 2, a_peer.data(), 6);
  return SendSimple(TVX_CMD_ENABLE_DBSC, request, sizeof request);
}

bool TvxManagedIface::QueryNotificationFilter(uint16_t a_id, uint8_t (&a_record)[TVX_FILTER_RECORD_SIZE],
                                              bool a_quiet) {
  // Four bytes: two zero bytes, then the id at offset 2.
  uint8_t request[4] = {0, 0};
  putU16(request + 2, a_id);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Ready(request, sizeof request)) return false;
  // Room for a longer reply, so that its size can be told.
  uint8_t reply[4 * TVX_FILTER_RECORD_SIZE];
  size_t size = sizeof reply;
  // With a_quiet set, a caller can probe an id that may not exist without error lines being
  // logged.
  if (!IssueWithReply(TVX_CMD_QUERY_NOTIF_FILTER, request, sizeof request, reply, size, a_quiet)) return false;
  // The reply must be exactly one record; e.g. a 44-byte reply fits the 88-byte buffer but is
  // refused here.
  if (size != TVX_FILTER_RECORD_SIZE) {
    TvxVendorLog(TVX_LOG_ERROR, "Query filter response size %u expected %zu", static_cast<unsigned>(size),
                 TVX_FILTER_RECORD_SIZE);
    return false;
  }
  memcpy(a_record, reply, TVX_FILTER_RECORD_SIZE);
  return true;
}

bool TvxManagedIface::RemoveNotificationFilter(uint16_t a_id) {
  // Remove flag 1 with an all-zero definition; SetNotificationFilter sends flag 0 with the
  // caller's 16 bytes.
  auto record = filterRecord(a_id, 1, nullptr);
  return SendSimple(TVX_CMD_SET_NOTIF_FILTER, record.data(), record.size());
}

bool TvxManagedIface::SetNotificationFilter(uint16_t a_id,
                                            const uint8_t (&a_definition)[TVX_FILTER_DEFINITION_SIZE]) {
  auto record = filterRecord(a_id, 0, a_definition);
  return SendSimple(TVX_CMD_SET_NOTIF_FILTER, record.data(), record.size());
}

bool TvxManagedIface::StartListening(TvxVendorEventListener *a_listener) {
  // A null listener is refused without a log line.
  if (a_listener == nullptr) return false;
  if (m_events == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "Invalid event interface");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(m_listenerMutex);
  // A thread is already running, so only the pointer is swapped. Dispatch holds the same recursive
  // mutex while it runs a handler, so once this returns the old listener is out of use, and a
  // handler may call this itself.
  if (m_listener.load() != nullptr) {
    m_listener = a_listener;
    return true;
  }
  m_listener = a_listener;
  // Set before the thread starts so that Listen does not leave its loop at once.
  m_running = true;
  try {
    m_thread = std::thread(&TvxManagedIface::Listen, this);
  } catch (const std::system_error &) {
    // std::thread throws system_error when no thread can be made; both flags are rolled back so a
    // later call can try again.
    TvxVendorLog(TVX_LOG_ERROR, "Failed to create listener thread");
    m_listener = nullptr;
    m_running = false;
    return false;
  }
  return true;
}

bool TvxManagedIface::SetEventIdFilter(const std::set<int> *a_ids) {
  // The pointer is stored, not the set, so the set must stay alive while installed; nullptr turns
  // filtering off.
  m_dropSet = a_ids;
  return true;
}

std::string TvxManagedIface::GetStatistics() {
  // Without an event transport the answer is an error text rather than an empty string.
  return m_events != nullptr ? m_events->GetStatistics() : "error: No event interface";
}

namespace {

// "Error polling for events" lines: a status is logged when it first comes;
// its repetitions are counted and logged once when another result comes.
class TvxPollErrorLog {
public:
  // E.g. statuses E, E, E, success log "E" once, then "E (2 more times)" when the success arrives.
  // Success and no-data are tracked but never logged.
  void Note(int a_status) {
    if (a_status == m_status) {
      ++m_repeats;
      return;
    }
    Flush();
    m_status = a_status;
    if (a_status != TVX_VENDOR_SUCCESS && a_status != TVX_VENDOR_NO_DATA)
      TvxVendorLog(TVX_LOG_ERROR, "Error polling for events: %s", TvxVendorStatusText(a_status));
  }
  void Flush() {
    if (m_repeats > 0 && m_status != TVX_VENDOR_SUCCESS && m_status != TVX_VENDOR_NO_DATA)
      TvxVendorLog(TVX_LOG_ERROR, "Error polling for events: %s (%lu more times)", TvxVendorStatusText(m_status),
                   m_repeats);
    // Reset even when nothing was logged, so counts never carry over to the next status.
    m_repeats = 0;
  }

private:
  int m_status = TVX_VENDOR_SUCCESS;
  unsigned long m_repeats = 0;
};

}  // namespace

// Loops until StopListening or the destructor clears m_running, or until the transport reports
// itself gone. In that case m_failed makes ListeningFailed answer true, and no new thread is
// started by StartListening since the listener stays set.
void TvxManagedIface::Listen() {
  TvxPollErrorLog errors;
  while (m_running) {
    errors.Note(m_events->PollAndDispatch());
    if (m_events->Gone()) {
      m_failed = true;
      break;
    }
  }
  // Logs any repetition count still pending when the loop ends.
  errors.Flush();
}

void TvxManagedIface::Dispatch(const uint8_t *a_event, size_t a_size, void *a_self) {
  auto *self = static_cast<TvxManagedIface *>(a_self);
  const std::set<int> *drop = self->m_dropSet.load();
  // The drop set is consulted before the mutex is taken; byte 10 of the decoded event is the id
  // looked up in it.
  if (a_event != nullptr && drop != nullptr && drop->count(a_event[10]) != 0) return;
  // Held while the handler runs so StartListening cannot replace the listener in the middle of an
  // event.
  std::lock_guard<std::recursive_mutex> lock(self->m_listenerMutex);
  TvxVendorEventListener *listener = self->m_listener.load();
  // One log line covers three cases: no listener set, a null event, or a decode that the listener
  // side refused.
  if (listener == nullptr || a_event == nullptr || !TvxVendorEventDecode(a_event, a_size, *listener))
    TvxVendorLog(TVX_LOG_ERROR, "Failed to send a client event");
}
