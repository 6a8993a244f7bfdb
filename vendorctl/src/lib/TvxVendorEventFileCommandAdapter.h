// The command interface of a recorded event file: StartListening replays
// the file's DeviceHostInterfaceV2 events, oldest first, into the listener
// on the calling thread until the file ends or StopListening is called (a
// signal handler may); every command fails with a line on standard error,
// since a file cannot answer commands.
#pragma once

#include "TvxCommandIface.h"
#include "TvxVendorEventFile.h"

#include <atomic>
#include <string>

class TvxVendorEventFileCommandAdapter : public TvxVendorCommand, public TvxCommandIface {
public:
  TvxVendorEventFileCommandAdapter() = default;
  // False when the file cannot be replayed (the reader said why).
  bool Open(const std::string &a_path) { return m_reader.Open(a_path); }

  bool SetMib(const TvxMibAddress &, const uint8_t *, size_t) override { return Unsupported("SetMib"); }
  bool QueryMib(const TvxMibAddress &, uint8_t *, size_t &) override { return Unsupported("QueryMib"); }
  bool QueryBaStatus(const STvxVendorBaAddress &, uint32_t &) override { return Unsupported("QueryBaStatus"); }
  bool SendAddBa(const STvxVendorAddBa &) override { return Unsupported("SendAddBa"); }
  bool SendDelBa(const STvxVendorBaAddress &) override { return Unsupported("SendDelBa"); }
  bool LinkMeasureReq(const STvxVendorLinkMeasureRequest &) override { return Unsupported("LinkMeasureReq"); }
  bool DeviceReset() override { return Unsupported("DeviceReset"); }
  bool SetAimingMode(bool) override { return Unsupported("SetAimingMode"); }
  bool SetAimingMode(bool, uint8_t) override { return Unsupported("SetAimingMode"); }
  bool SetAimingMode(bool, uint8_t, const TvxMacAddress &) override { return Unsupported("SetAimingMode"); }
  bool GetFwCrashLogs(uint8_t, uint8_t *, size_t &) override { return Unsupported("GetFwCrashLogs"); }
  bool GetFwCrashLogs(uint8_t) override { return Unsupported("GetFwCrashLogs"); }
  bool EnableFwLogs(bool) override { return Unsupported("EnableFwLogs"); }
  bool SetPowerMode(uint8_t) override { return Unsupported("SetPowerMode"); }
  bool EnableDbsc(bool) override { return Unsupported("EnableDbsc"); }
  bool EnableDbsc(bool, const TvxMacAddress &, uint8_t) override { return Unsupported("EnableDbsc"); }
  bool QueryNotificationFilter(uint16_t, uint8_t (&)[TVX_FILTER_RECORD_SIZE], bool) override {
    return Unsupported("QueryNotificationFilter");
  }
  bool RemoveNotificationFilter(uint16_t) override { return Unsupported("RemoveNotificationFilter"); }
  bool SetNotificationFilter(uint16_t, const uint8_t (&)[TVX_FILTER_DEFINITION_SIZE]) override {
    return Unsupported("SetNotificationFilter");
  }
  // Replays the whole file; true when it ended (exhausted, at a bad message
  // or stopped).
  bool StartListening(TvxVendorEventListener *a_listener) override;
  void StopListening() override { m_stop = true; }
  bool SetEventIdFilter(const std::set<int> *) override { return true; }
  std::string GetStatistics() override { return ""; }

private:
  static bool Unsupported(const char *a_operation);
  TvxVendorEventFileReader m_reader;
  std::atomic<bool> m_stop{false};
};
