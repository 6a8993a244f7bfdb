// The command interface the front end sees: vendor commands on one
// interface and its event listening. Every operation returns true on
// success; failures are logged by the implementation.
#pragma once

#include "TvxVendorEvents.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

class TvxVendorEventListener;

// Peer and TID of a block-ack session (10 bytes on the wire: MAC, u32 TID).
struct STvxVendorBaAddress {
  TvxMacAddress peer{};
  uint32_t tid = 0;
};

// An add-BA request (14 bytes on the wire: MAC, u32 TID, u32 window size).
struct STvxVendorAddBa {
  TvxMacAddress peer{};
  uint32_t tid = 0;
  uint32_t windowSize = 0;
};

// A link measurement request (9 bytes on the wire: MAC, 0, Tx power,
// maximum Tx power).
struct STvxVendorLinkMeasureRequest {
  TvxMacAddress peer{};
  uint8_t txPower = 0;
  uint8_t maxTxPower = 0;
};

using TvxMibAddress = std::array<uint8_t, 4>;  // class, group, row, entry

constexpr size_t TVX_FILTER_RECORD_SIZE = 22;
constexpr size_t TVX_FILTER_DEFINITION_SIZE = 16;
constexpr size_t TVX_CRASH_LOG_MIN_BUFFER = 4096;

class TvxCommandIface {
public:
  virtual ~TvxCommandIface() = default;
  virtual bool SetMib(const TvxMibAddress &a_address, const uint8_t *a_value, size_t a_length) = 0;
  // a_replySize: the capacity of a_reply on entry, the value's length on return.
  virtual bool QueryMib(const TvxMibAddress &a_address, uint8_t *a_reply, size_t &a_replySize) = 0;
  virtual bool QueryBaStatus(const STvxVendorBaAddress &a_address, uint32_t &a_status) = 0;
  virtual bool SendAddBa(const STvxVendorAddBa &a_request) = 0;
  virtual bool SendDelBa(const STvxVendorBaAddress &a_address) = 0;
  virtual bool LinkMeasureReq(const STvxVendorLinkMeasureRequest &a_request) = 0;
  virtual bool DeviceReset() = 0;
  virtual bool SetAimingMode(bool a_enable) = 0;
  virtual bool SetAimingMode(bool a_enable, uint8_t a_channel) = 0;
  virtual bool SetAimingMode(bool a_enable, uint8_t a_channel, const TvxMacAddress &a_peer) = 0;
  // Into a_buffer (at least 4096 bytes; a_size in/out), or to the system log.
  virtual bool GetFwCrashLogs(uint8_t a_type, uint8_t *a_buffer, size_t &a_size) = 0;
  virtual bool GetFwCrashLogs(uint8_t a_type) = 0;
  virtual bool EnableFwLogs(bool a_enable) = 0;
  virtual bool SetPowerMode(uint8_t a_mode) = 0;  // 0 active, 1 power save
  virtual bool EnableDbsc(bool a_enable) = 0;
  virtual bool EnableDbsc(bool a_enable, const TvxMacAddress &a_peer, uint8_t a_channel) = 0;
  // 0xFFFF asks for the capacity (bytes 2-3 of the record).
  virtual bool QueryNotificationFilter(uint16_t a_id, uint8_t (&a_record)[TVX_FILTER_RECORD_SIZE],
                                       bool a_quiet) = 0;
  virtual bool RemoveNotificationFilter(uint16_t a_id) = 0;
  virtual bool SetNotificationFilter(uint16_t a_id, const uint8_t (&a_definition)[TVX_FILTER_DEFINITION_SIZE]) = 0;
  virtual bool StartListening(TvxVendorEventListener *a_listener) = 0;
  // Events whose id is in the set are dropped before decoding; the set is
  // the caller's and must outlive the interface. The base does nothing.
  virtual bool SetEventIdFilter(const std::set<int> *a_ids) {
    (void)a_ids;
    return false;
  }
  virtual std::string GetStatistics() = 0;
  // Asks listening to end, from any thread or a signal handler (one atomic
  // store): a replay stops before its next event, a listener thread within
  // a second. The base does nothing.
  virtual void StopListening() {}
  // True once listening ended by itself because events can no longer come
  // (the interface or the event socket is gone); the reason was logged.
  virtual bool ListeningFailed() const { return false; }
};

// Base of the library's command objects.
class TvxVendorCommand {
public:
  virtual ~TvxVendorCommand() = default;
};
