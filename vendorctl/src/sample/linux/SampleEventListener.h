// The text listener: every event as lines for a person at a console, on
// standard output. Each event is written with one call, so that its lines
// stay together beside the output of commands.
#pragma once

#include "TvxVendorEventListener.h"

#include <string>

class SampleEventListener : public TvxVendorEventListener {
public:
  void OnStartComplete() override;
  void OnBeamformingComplete(std::unique_ptr<STvxVendorEvent_BeamformingComplete> a_event) override;
  void OnLinkReport(std::unique_ptr<STvxVendorLinkReport> a_event) override;
  void OnLinkStatus(std::unique_ptr<STvxVendorLinkStatus> a_event) override;
  void OnLinkMeasureComplete() override;
  void OnDeviceReset() override;
  void OnThermalStatus(int a_status) override;
  void OnDbscStateChange(std::unique_ptr<STvxVendorDbscStateChange> a_event) override;
  void OnDbscSectorChange(std::unique_ptr<STvxVendorDbscSectorChange> a_event) override;
  void OnDbscScanReport(std::unique_ptr<STvxVendorDbscScanReport> a_event) override;
  void OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_event) override;
  void OnDeviceHostInterfaceV2Bytes(const STvxVendorDeviceHostInterfaceV2Fields &a_fields,
                                    const uint8_t *a_record) override;

private:
  static void Print(const std::string &a_text);
};
