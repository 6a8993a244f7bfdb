/*
 * Turns each qualifying DeviceHostInterfaceV2 record into one compact JSON line written to the
 * sink. The typed event is handed to the byte handler together with its record bytes; that handler
 * filters the record, reads fixed offsets of its payload and builds the line in a writer reused
 * from event to event.
 */
#include "AimingJsonEventListener.h"

#include "EventFormat.h"

namespace {

// Little-endian: the low byte comes first.
int16_t i16At(const uint8_t *a_p) { return static_cast<int16_t>(a_p[0] | a_p[1] << 8); }

}  // namespace

AimingJsonEventListener::AimingJsonEventListener(AbstractSink &a_sink)
    : m_sink(a_sink), m_json("../src/sample/linux/AimingJsonEventListener", ",", ":") {}

void AimingJsonEventListener::Field(std::string_view a_key, long long a_value) {
  m_json.Key(a_key);
  m_json.Number(a_value);
}

void AimingJsonEventListener::OnDeviceHostInterfaceV2(std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> a_event) {
  OnDeviceHostInterfaceV2Bytes(*a_event, a_event->bytes.data());
}

void AimingJsonEventListener::OnDeviceHostInterfaceV2Bytes(const STvxVendorDeviceHostInterfaceV2Fields &r,
                                                           const uint8_t *a_record) {
  // Any other class, service or operation, or a payload too short for the fixed offsets, produces
  // no output.
  if (r.classId != 2 || r.serviceId != 1 || r.operationId != 3 || r.payloadSize < TVX_MIN_PAYLOAD) return;
  const uint8_t *p = a_record + r.TVX_FIXED_SIZE;
  m_json.BeginObject();
  Field("timestamp", WallClockMs());
  m_json.Key("mac");
  m_json.String(FormatMacColonUpper(p + 2));
  // The ": " given here overrides the writer's ":" for this key only.
  m_json.Key("tx_beam", ": ");
  m_json.BeginObject();
  Field("ant", p[19]);
  Field("sect", p[20]);
  m_json.Key("snr");
  m_json.Raw(FormatSnr(i16At(p + 21)));
  Field("rssi", static_cast<int8_t>(p[25]));
  m_json.EndObject();
  m_json.Key("sectors");
  m_json.BeginArray();
  constexpr size_t kFirst = 29, kEntry = 7;
  // Entries are capped by what the payload holds: a 477-byte payload holds (477 - 29) / 7 = 64
  // entries, so an announced count of 100 lists 64.
  const size_t announced = static_cast<uint16_t>(p[27] | p[28] << 8);
  const size_t held = (r.payloadSize - kFirst) / kEntry;
  for (size_t i = 0; i < announced && i < held; ++i) {
    const uint8_t *e = p + kFirst + kEntry * i;
    m_json.Element();
    m_json.BeginObject();
    Field("ant", e[0]);
    Field("sect", e[1]);
    Field("rssi", static_cast<int8_t>(e[4]));
    m_json.Key("snr");
    m_json.Raw(FormatSnr(i16At(e + 2)));
    Field("gain", static_cast<int8_t>(e[5]));
    m_json.EndObject();
  }
  m_json.EndArray();
  m_json.EndObject();
  const std::string_view line = m_json.Finished();
  // Write's result is not checked; Clear then lets the next line reuse the same buffer.
  m_sink.Write(line.data(), line.size());
  m_json.Clear();
}
