// Receives decoded vendor events on the listener thread. Each record is
// made for the call and handed over; the base handlers release it.
#pragma once

#include "TvxVendorEvents.h"

#include <memory>

class TvxVendorEventListener {
public:
  virtual ~TvxVendorEventListener() = default;
  virtual void OnStartComplete() {}
  virtual void OnBeamformingComplete(std::unique_ptr<STvxVendorEvent_BeamformingComplete>) {}
  virtual void OnLinkReport(std::unique_ptr<STvxVendorLinkReport>) {}
  virtual void OnLinkStatus(std::unique_ptr<STvxVendorLinkStatus>) {}
  virtual void OnLinkMeasureComplete() {}
  virtual void OnDeviceReset() {}
  virtual void OnThermalStatus(int) {}
  virtual void OnDbscStateChange(std::unique_ptr<STvxVendorDbscStateChange>) {}
  virtual void OnDbscSectorChange(std::unique_ptr<STvxVendorDbscSectorChange>) {}
  virtual void OnDbscScanReport(std::unique_ptr<STvxVendorDbscScanReport>) {}
  virtual void OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2>) {}
};
