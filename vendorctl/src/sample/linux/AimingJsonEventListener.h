// The aiming JSON listener: one compact object per antenna-aiming report,
// a DeviceHostInterfaceV2 record of class 2, service 1, operation 3 whose
// payload holds at least 477 bytes; every other event is dropped.
//
// Offsets within the record's payload: 2-7 peer MAC; 19 Tx antenna, 20 Tx
// sector, 21 SNR (i16, 1/8 dB), 25 RSSI (i8); 27 sector count (u16); from 29
// one 7-byte entry per sector: antenna, sector, SNR (i16), RSSI (i8), gain
// (i8), one unused byte. A count larger than the entries the payload holds
// reports the entries it holds.
#pragma once

#include "AbstractSink.h"
#include "JsonLineWriter.h"
#include "TvxVendorEventListener.h"

class AimingJsonEventListener : public TvxVendorEventListener {
public:
  static constexpr size_t TVX_MIN_PAYLOAD = 477;
  explicit AimingJsonEventListener(AbstractSink &a_sink);
  void OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_event) override;
  void OnDeviceHostInterfaceV2Bytes(const STvxVendorDeviceHostInterfaceV2Fields &a_fields,
                                    const uint8_t *a_record) override;

private:
  void Field(std::string_view a_key, long long a_value);
  AbstractSink &m_sink;
  JsonLineWriter m_json;
};
