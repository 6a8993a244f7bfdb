/*
 * Writes the event-file header once, at construction, and then appends each DeviceHostInterfaceV2
 * record, encoded by TvxVendorEventFileAppendMessage, to the sink.
 */
#include "SampleFileWriterEventListener.h"

#include "TvxVendorEventFile.h"

SampleFileWriterEventListener::SampleFileWriterEventListener(AbstractSink &a_sink) : m_sink(a_sink) {
  auto header = STvxVendorNotificationFileHeader::Bytes();
  m_sink.Write(reinterpret_cast<const char *>(header.data()), header.size());
}

void SampleFileWriterEventListener::OnDeviceHostInterfaceV2(
    std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_event) {
  // Clearing reuses m_chunks' storage from one event to the next; when the append answers false,
  // nothing is written for that event.
  m_chunks.clear();
  if (TvxVendorEventFileAppendMessage(a_event->bytes.data(), a_event->bytes.size(), m_chunks))
    m_sink.Write(m_chunks.data(), m_chunks.size());
}
