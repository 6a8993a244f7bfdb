/*
 * Decodes one event that the transport already validated. The payload length comes from bytes 8–9
 * of the common header and the event id from byte 10. The payload after
 * TVX_COMMON_EVENT_HEADER_SIZE bytes is parsed into a heap record and passed to the listener's
 * matching handler. Fixed-size events must match their size exactly and variable ones must reach a
 * minimum; a mismatch is logged through sizeIs and the decode returns false. DBSC notifications
 * branch again on a 32-bit sub-type, and DeviceHostInterfaceV2 passes parsed fields along with the
 * raw record.
 */
#include "TvxVendorEventDecoder.h"

#include "TvxVendorLog.h"

#include <cstring>

namespace {

// Little-endian reads inside a payload whose size the caller checked.
uint16_t u16At(const uint8_t *a_p) { return static_cast<uint16_t>(a_p[0] | a_p[1] << 8); }
// Reinterprets the 16-bit value as two's complement: bytes FE FF give 0xFFFE, read as -2.
int16_t i16At(const uint8_t *a_p) { return static_cast<int16_t>(u16At(a_p)); }
// Low half first: bytes 01 02 03 04 give 0x04030201.
uint32_t u32At(const uint8_t *a_p) { return u16At(a_p) | static_cast<uint32_t>(u16At(a_p + 2)) << 16; }
uint64_t u64At(const uint8_t *a_p) { return u32At(a_p) | static_cast<uint64_t>(u32At(a_p + 4)) << 32; }

// Reads the fixed part unconditionally, relying on the caller's check that a_n is at least
// TVX_FIXED_SIZE.
std::unique_ptr<STvxVendorEvent_BeamformingComplete> beamforming(const uint8_t *a_p, size_t a_n) {
  auto record = std::make_unique<STvxVendorEvent_BeamformingComplete>();
  memcpy(record->peer.data(), a_p, 6);
  record->resultCode = a_p[6];
  record->isInitiator = a_p[7];
  record->rxAntenna = a_p[8];
  record->rxSector = a_p[9];
  record->txAntenna = a_p[10];
  record->txSector = a_p[11];
  record->snr = i16At(a_p + 12);
  record->remoteSnr = i16At(a_p + 14);
  record->localRssi = static_cast<int8_t>(a_p[16]);
  record->version = a_p[17];
  memcpy(record->reserved.data(), a_p + 18, record->reserved.size());
  // Sector metrics are read only for version 1 with bytes beyond the fixed part; otherwise
  // sectorCount keeps its default.
  if (record->version != 1 || a_n <= STvxVendorEvent_BeamformingComplete::TVX_FIXED_SIZE) return record;
  size_t announced = a_p[24];
  // The announced count is capped at TVX_MAX_SECTORS, so at most that many entries are written.
  size_t count = announced < STvxVendorEvent_BeamformingComplete::TVX_MAX_SECTORS
                     ? announced
                     : STvxVendorEvent_BeamformingComplete::TVX_MAX_SECTORS;
  record->sectorCount = static_cast<uint8_t>(count);
  // Entries are 4 bytes each from offset 25 and stop when the next one would pass a_n: with a_n 33
  // and 3 announced, offsets 25 and 29 fill two entries while sectorCount stays 3.
  for (size_t i = 0, offset = 25; i < count && offset + 4 <= a_n; ++i, offset += 4) {
    record->metrics[i].sector = a_p[offset];
    record->metrics[i].rssi = static_cast<int8_t>(a_p[offset + 1]);
    record->metrics[i].snr = i16At(a_p + offset + 2);
  }
  return record;
}

// Fixed layout whose last field spans bytes 23–26; the caller requires the payload to be exactly
// TVX_SIZE.
std::unique_ptr<STvxVendorLinkReport> linkReport(const uint8_t *a_p) {
  auto r = std::make_unique<STvxVendorLinkReport>();
  r->status = a_p[0];
  r->reserved = a_p[1];
  r->tpcReport = {a_p[2], a_p[3], static_cast<int8_t>(a_p[4]), static_cast<int8_t>(a_p[5])};
  r->rxAntenna = a_p[6];
  r->txAntenna = a_p[7];
  r->rcpi = a_p[8];
  r->rsni = a_p[9];
  r->dmgLinkMargin = {a_p[10], a_p[11], a_p[12], a_p[13], static_cast<int8_t>(a_p[14]), a_p[15], u32At(a_p + 16)};
  r->dmgLinkAdaptationAck = {a_p[20], a_p[21], a_p[22], u32At(a_p + 23)};
  return r;
}

// Reads bytes 0–12 of a payload the caller checked to be exactly TVX_SIZE.
std::unique_ptr<STvxVendorLinkStatus> linkStatus(const uint8_t *a_p) {
  auto r = std::make_unique<STvxVendorLinkStatus>();
  memcpy(r->peer.data(), a_p, 6);
  r->connectionStatus = a_p[6];
  r->txMcs = a_p[7];
  r->rxMcs = a_p[8];
  memcpy(r->reserved.data(), a_p + 9, 4);
  return r;
}

// a_n counts the 4 sub-type bytes too, so each minimum is 4 plus the data read from d; size
// problems and unknown sub-types are only logged, and the caller still reports success.
void dbsc(const uint8_t *a_p, size_t a_n, TvxVendorEventListener &a_listener) {
  uint32_t subType = u32At(a_p);
  const uint8_t *d = a_p + 4;
  switch (subType) {
    case 0:
      // 6 is the 4 sub-type bytes plus d[0] and d[1].
      if (a_n < 6) {
        TvxVendorLog(TVX_LOG_ERROR, "Unexpected DBSC state change report payload size: %u (expected at least %zu)",
                     static_cast<unsigned>(a_n), size_t{6});
        return;
      }
      a_listener.OnDbscStateChange(std::make_unique<STvxVendorDbscStateChange>(STvxVendorDbscStateChange{d[0], d[1]}));
      return;
    case 1:
      if (a_n < 8) {
        TvxVendorLog(TVX_LOG_ERROR, "Unexpected DBSC sector change report payload size: %u (expected at least %zu)",
                     static_cast<unsigned>(a_n), size_t{8});
        return;
      }
      a_listener.OnDbscSectorChange(
          std::make_unique<STvxVendorDbscSectorChange>(STvxVendorDbscSectorChange{d[0], d[1], d[2], d[3]}));
      return;
    case 2:
      // 12 is 4 plus 8, because the report reads d[0] through d[7].
      if (a_n < 12) {
        TvxVendorLog(TVX_LOG_ERROR, "Unexpected DBSC beam report payload size: %u (expected at least %zu)",
                     static_cast<unsigned>(a_n), size_t{12});
        return;
      }
      a_listener.OnDbscScanReport(std::make_unique<STvxVendorDbscScanReport>(
          STvxVendorDbscScanReport{d[0], d[1], d[2], static_cast<int8_t>(d[3]), i16At(d + 4), d[6], d[7]}));
      return;
    default:
      TvxVendorLog(TVX_LOG_ERROR, "Unknown DBSC event sub type: %d", static_cast<int>(subType));
  }
}

// The record's own 16-bit payload size at bytes 24–25 must fit inside a_n after the fixed part;
// only then is the listener called.
bool deviceHostInterfaceV2(const uint8_t *a_p, size_t a_n, TvxVendorEventListener &a_listener) {
  constexpr size_t fixed = STvxVendorEvent_DeviceHostInterfaceV2::TVX_FIXED_SIZE;
  if (a_n < fixed) {
    TvxVendorLog(TVX_LOG_ERROR, "Unexpected size for DeviceHostInterfaceV2: %u (expected at least %u)",
                 static_cast<unsigned>(a_n), static_cast<unsigned>(fixed));
    return false;
  }
  uint16_t payloadSize = u16At(a_p + 24);
  if (a_n < fixed + payloadSize) {
    TvxVendorLog(TVX_LOG_ERROR,
                 "Unexpected size for DeviceHostInterfaceV2 payload: %u (expected at least %u, payload size is %u)",
                 static_cast<unsigned>(a_n), static_cast<unsigned>(fixed + payloadSize),
                 static_cast<unsigned>(payloadSize));
    return false;
  }
  STvxVendorDeviceHostInterfaceV2Fields fields;
  fields.timeReceived = u64At(a_p);
  fields.sequence = u16At(a_p + 16);
  fields.classId = u16At(a_p + 18);
  fields.serviceId = u16At(a_p + 20);
  fields.operationId = a_p[22];
  fields.version = a_p[23];
  fields.payloadSize = payloadSize;
  // The listener gets a pointer to the start of the record, with payloadSize bytes known to follow
  // the fixed part.
  a_listener.OnDeviceHostInterfaceV2Bytes(fields, a_p);
  return true;
}

// Logs the length and the expectation only on failure and hands back a_ok, so each case checks and
// logs in one condition.
bool sizeIs(bool a_ok, const char *a_format, size_t a_length, size_t a_expected) {
  if (!a_ok) TvxVendorLog(TVX_LOG_ERROR, a_format, static_cast<unsigned>(a_length), a_expected);
  return a_ok;
}

}  // namespace

bool TvxVendorEventDecode(const uint8_t *a_event, size_t a_size, TvxVendorEventListener &a_listener) {
  (void)a_size;  // validated by the transport: the payload lies inside
  // n is the payload length from bytes 8–9 of the common header; nothing here compares it with
  // a_size.
  size_t n = u16At(a_event + 8);
  const uint8_t *p = a_event + TVX_COMMON_EVENT_HEADER_SIZE;
  // Byte 10 of the common header is the event id.
  switch (a_event[10]) {
    // These three events carry no payload, so n is not checked.
    case TVX_EVENT_START_COMPLETE: a_listener.OnStartComplete(); return true;
    case TVX_EVENT_LINK_MEASURE_COMPLETE: a_listener.OnLinkMeasureComplete(); return true;
    case TVX_EVENT_DEVICE_RESET: a_listener.OnDeviceReset(); return true;
    case TVX_EVENT_THERMAL_STATUS:
      if (!sizeIs(n == 1, "Temp status unexpected len: %u. Expected: %zu", n, 1)) return false;
      a_listener.OnThermalStatus(p[0]);
      return true;
    case TVX_EVENT_BEAMFORMING_COMPLETE:
      if (!sizeIs(n >= STvxVendorEvent_BeamformingComplete::TVX_FIXED_SIZE,
                  "Beamforming complete unexpected len: %u. Expect at least: %zu", n,
                  STvxVendorEvent_BeamformingComplete::TVX_FIXED_SIZE))
        return false;
      a_listener.OnBeamformingComplete(beamforming(p, n));
      return true;
    case TVX_EVENT_LINK_MEASURE_REPORT:
      if (!sizeIs(n == STvxVendorLinkReport::TVX_SIZE, "Link measure report unexpected len: %u expect: %zu", n,
                  STvxVendorLinkReport::TVX_SIZE))
        return false;
      a_listener.OnLinkReport(linkReport(p));
      return true;
    case TVX_EVENT_LINK_STATUS:
      if (!sizeIs(n == STvxVendorLinkStatus::TVX_SIZE, "Link status unexpected len: %u expected: %zu", n,
                  STvxVendorLinkStatus::TVX_SIZE))
        return false;
      a_listener.OnLinkStatus(linkStatus(p));
      return true;
    case TVX_EVENT_DBSC_NOTIFICATION:
      if (!sizeIs(n >= 4, "DBSC notification unexpected minimum len: %u expected: %zu", n, 4)) return false;
      dbsc(p, n, a_listener);
      return true;
    case TVX_EVENT_DEVICE_HOST_INTERFACE_V2: return deviceHostInterfaceV2(p, n, a_listener);
    // Unknown ids are ignored and count as a successful dispatch.
    default: return true;
  }
}
