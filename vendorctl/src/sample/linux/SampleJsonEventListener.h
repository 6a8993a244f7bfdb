// The JSON listener: one object per line through a sink for beamforming
// complete, link status, the three DBSC reports and DeviceHostInterfaceV2;
// other events are dropped. Fields are separated by ", ", each key followed
// by ": "; SNRs in dB with two decimals, MACs as twelve lowercase hex digits,
// "timeReceivedMs" the wall clock when the line is written, a
// DeviceHostInterfaceV2 payload in base64.
#pragma once

#include "AbstractSink.h"
#include "JsonLineWriter.h"
#include "TvxVendorEventListener.h"

class SampleJsonEventListener : public TvxVendorEventListener {
public:
  explicit SampleJsonEventListener(AbstractSink &a_sink);
  void OnBeamformingComplete(std::unique_ptr<STvxVendorEvent_BeamformingComplete> a_event) override;
  void OnLinkStatus(std::unique_ptr<STvxVendorLinkStatus> a_event) override;
  void OnDbscStateChange(std::unique_ptr<STvxVendorDbscStateChange> a_event) override;
  void OnDbscSectorChange(std::unique_ptr<STvxVendorDbscSectorChange> a_event) override;
  void OnDbscScanReport(std::unique_ptr<STvxVendorDbscScanReport> a_event) override;
  void OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_event) override;
  void OnDeviceHostInterfaceV2Bytes(const STvxVendorDeviceHostInterfaceV2Fields &a_fields,
                                    const uint8_t *a_record) override;

private:
  // Opens the line's object with "type" and "timeReceivedMs".
  void Begin(std::string_view a_type);
  void Beam(std::string_view a_key, unsigned a_antenna, unsigned a_sector);
  void Field(std::string_view a_key, long long a_value);
  void Send();

  AbstractSink &m_sink;
  JsonLineWriter m_json;
};
