/*
 * Builds one JSON object per event in the shared JsonLineWriter and sends the finished line to the
 * sink. Each handler opens the object with Begin (DeviceHostInterfaceV2 writes its own "type" key
 * instead), adds fields through Field, Beam and Raw, and must close with Send. Send ends the
 * object, writes it and clears the writer for the next event. Because m_json is reused, a handler
 * that skipped Send would leave its fields in front of the next line.
 */
#include "SampleJsonEventListener.h"

#include "EventFormat.h"

SampleJsonEventListener::SampleJsonEventListener(AbstractSink &a_sink)
    : m_sink(a_sink), m_json("../src/sample/linux/SampleJsonEventListener", ", ", ": ") {}

void SampleJsonEventListener::Begin(std::string_view a_type) {
  m_json.BeginObject();
  m_json.Key("type");
  m_json.String(a_type);
  // timeReceivedMs comes from WallClockMs at the moment the object is built, not from the event
  // itself.
  Field("timeReceivedMs", WallClockMs());
}

void SampleJsonEventListener::Field(std::string_view a_key, long long a_value) {
  m_json.Key(a_key);
  m_json.Number(a_value);
}

void SampleJsonEventListener::Beam(std::string_view a_key, unsigned a_antenna, unsigned a_sector) {
  m_json.Key(a_key);
  // Nests an antenna/sector object under a_key; for example, Beam("rxBeam", 1, 12) adds "rxBeam":
  // {"antenna": 1, "sector": 12}.
  m_json.BeginObject();
  Field("antenna", a_antenna);
  Field("sector", a_sector);
  m_json.EndObject();
}

void SampleJsonEventListener::Send() {
  m_json.EndObject();
  const std::string_view line = m_json.Finished();
  m_sink.Write(line.data(), line.size());
  m_json.Clear();
}

void SampleJsonEventListener::OnBeamformingComplete(std::unique_ptr<STvxVendorEvent_BeamformingComplete> a_event) {
  const STvxVendorEvent_BeamformingComplete &r = *a_event;
  Begin("BeamformingComplete");
  m_json.Key("peerSTAAddress");
  m_json.String(FormatMacPlainLower(r.peer));
  Field("resultCode", r.resultCode);
  Field("isInitiator", r.isInitiator);
  Beam("rxBeam", r.rxAntenna, r.rxSector);
  Beam("txBeam", r.txAntenna, r.txSector);
  m_json.Key("snr");
  // Raw inserts FormatSnr's text unquoted, so the SNR appears as a JSON number rather than a
  // string.
  m_json.Raw(FormatSnr(r.snr));
  m_json.Key("remoteSnr");
  m_json.Raw(FormatSnr(r.remoteSnr));
  Field("localRssi", r.localRssi);
  Field("version", r.version);
  m_json.Key("rxSectorMetrics");
  m_json.BeginArray();
  for (size_t i = 0; i < r.sectorCount && i < r.metrics.size(); ++i) {
    m_json.Element();
    m_json.BeginObject();
    Field("sectorNumber", r.metrics[i].sector);
    Field("rssi", r.metrics[i].rssi);
    m_json.Key("snr");
    m_json.Raw(FormatSnr(r.metrics[i].snr));
    m_json.EndObject();
  }
  m_json.EndArray();
  Send();
}

void SampleJsonEventListener::OnLinkStatus(std::unique_ptr<STvxVendorLinkStatus> a_event) {
  Begin("LinkStatusNotification");
  m_json.Key("peerMacAddress");
  m_json.String(FormatMacPlainLower(a_event->peer));
  Field("connectionStatus", a_event->connectionStatus);
  Field("txMcs", a_event->txMcs);
  Field("rxMcs", a_event->rxMcs);
  Send();
}

void SampleJsonEventListener::OnDbscStateChange(std::unique_ptr<STvxVendorDbscStateChange> a_event) {
  Begin("DbscStateChangeNotification");
  Field("currentState", a_event->currentState);
  Field("previousState", a_event->previousState);
  Send();
}

void SampleJsonEventListener::OnDbscSectorChange(std::unique_ptr<STvxVendorDbscSectorChange> a_event) {
  Begin("DbscSectorChangeNotification");
  Beam("currentRxBeam", a_event->currentAntenna, a_event->currentSector);
  Beam("previousRxBeam", a_event->previousAntenna, a_event->previousSector);
  Send();
}

void SampleJsonEventListener::OnDbscScanReport(std::unique_ptr<STvxVendorDbscScanReport> a_event) {
  const STvxVendorDbscScanReport &r = *a_event;
  Begin("DbscScanReportNotification");
  Field("bBeaconReceived", r.beaconReceived);
  Field("peerTxSectorNumber", r.peerTxSector);
  Field("currentRxSectorNumber", r.currentRxSector);
  Field("rssi", r.rssi);
  m_json.Key("snr");
  m_json.Raw(FormatSnr(r.snr));
  Field("bestPeerTxSectorNumber", r.bestPeerTxSector);
  Field("bestRxSectorNumber", r.bestRxSector);
  Send();
}

void SampleJsonEventListener::OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_event) {
  OnDeviceHostInterfaceV2Bytes(*a_event, a_event->bytes.data());
}

void SampleJsonEventListener::OnDeviceHostInterfaceV2Bytes(const STvxVendorDeviceHostInterfaceV2Fields &a_fields,
                                                           const uint8_t *a_record) {
  // There is no Begin here, so this object carries the device's timeReceived as an unsigned number
  // in place of timeReceivedMs.
  m_json.BeginObject();
  m_json.Key("type");
  m_json.String("DeviceHostInterfaceV2");
  m_json.Key("timeReceived");
  m_json.Unsigned(a_fields.timeReceived);
  Field("sequence", a_fields.sequence);
  Field("classId", a_fields.classId);
  Field("serviceId", a_fields.serviceId);
  Field("operationId", a_fields.operationId);
  Field("version", a_fields.version);
  m_json.Key("payload");
  // Extend reserves room for the base64 text plus its two quotes. The payload is encoded in place
  // from the bytes after the record's TVX_FIXED_SIZE fixed part, and EncodeBase64 returns the end,
  // where the closing quote goes.
  char *at = m_json.Extend(Base64Length(a_fields.payloadSize) + 2);
  *at = '"';
  at = EncodeBase64(a_record + a_fields.TVX_FIXED_SIZE, a_fields.payloadSize, at + 1);
  *at = '"';
  Send();
}
