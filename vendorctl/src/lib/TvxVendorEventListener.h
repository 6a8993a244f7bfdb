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
  // The decoder's entry for a DeviceHostInterfaceV2 record: its fields and
  // its 26 + payload size bytes, which stay the caller's and last for the
  // call only. A listener that formats the record at once takes it here,
  // without a copy; by default a record is made for OnDeviceHostInterfaceV2.
  virtual void OnDeviceHostInterfaceV2Bytes(const STvxVendorDeviceHostInterfaceV2Fields &a_fields,
                                            const uint8_t *a_record) {
    auto record = std::make_unique<STvxVendorEvent_DeviceHostInterfaceV2>();
    static_cast<STvxVendorDeviceHostInterfaceV2Fields &>(*record) = a_fields;
    record->bytes.assign(a_record, a_record + record->TVX_FIXED_SIZE + a_fields.payloadSize);
    OnDeviceHostInterfaceV2(std::move(record));
  }
};
