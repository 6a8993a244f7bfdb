// The file writer: records DeviceHostInterfaceV2 events in the binary event
// file (TvxVendorEventFile.h) through its sink, the header at construction
// and each record's chunks as it arrives; other events are not written.
#pragma once

#include "AbstractSink.h"
#include "TvxVendorEventListener.h"

#include <string>

class SampleFileWriterEventListener : public TvxVendorEventListener {
public:
  explicit SampleFileWriterEventListener(AbstractSink &a_sink);
  void OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_event) override;

private:
  AbstractSink &m_sink;
  std::string m_chunks;
};
