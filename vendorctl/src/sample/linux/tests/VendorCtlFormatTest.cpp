// Number forms, base64, the JSON separator stack and the aiming listener's
// bounds, on records built here.
#include "AimingJsonEventListener.h"
#include "EventFormat.h"
#include "JsonLineWriter.h"
#include "SampleJsonEventListener.h"
#include "VendorCtlArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps each Write call as its own string so tests can count the lines a listener emitted; it
// never reports a write failure.
class StringSink : public AbstractSink {
public:
  bool Write(const char *a_data, size_t a_length) override {
    writes.emplace_back(a_data, a_length);
    return true;
  }
  std::vector<std::string> writes;
};

TEST(VendorCtlFormatTest, SnrInDecibelsWithTwoDecimals) {
  // Raw values count eighths of a decibel: 9 is 1.125, shown as 1.13, and -3 is -0.375, shown as
  // -0.38, so exact halves round away from zero; the last two cases are the int16 limits.
  const std::pair<int, const char *> cases[] = {
      {-3, "-0.38"}, {3, "0.38"}, {1, "0.13"}, {-1, "-0.13"}, {0, "0.00"}, {4, "0.50"},
      {-8, "-1.00"}, {9, "1.13"}, {32767, "4095.88"}, {-32768, "-4096.00"},
  };
  for (const auto &[raw, text] : cases) EXPECT_EQ(FormatSnr(raw), text) << raw;
}

TEST(VendorCtlFormatTest, Base64AndAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
      // Long enough for six bytes a step, ending in each group form.
      {"The quick brown fox jumps over the lazy dog", "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw=="},
      {"The quick brown fox jumps over the lazy dog.", "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZy4="},
      {"The quick brown fox jumps over the lazy dog..", "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZy4u"},
      {"\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff", "8PHy8/T19vf4+fr7/P3+/w=="},
      // Every digit in order, then zeros, all within whole steps.
      {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71"
                   "\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e"
                   "\xbb\xf3\xdf\xbf",
                   48) + std::string(16, '\0'),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/AAAAAAAAAAAAAAAAAAAAAA=="},
  };
  for (const auto &[data, text] : cases) {
    // One byte longer than Base64Length and filled with '#', so a write past the encoded text,
    // including a terminator, changes the trailing '#' and fails the check.
    std::string out(Base64Length(data.size()) + 1, '#');
    char *end = EncodeBase64(reinterpret_cast<const uint8_t *>(data.data()), data.size(), out.data());
    EXPECT_EQ(out, text + "#") << data;
    EXPECT_EQ(end, out.data() + text.size()) << data;
  }
  TvxMacAddress mac{0x02, 0xA5, 0xC3, 0x00, 0x09, 0x75};
  EXPECT_EQ(FormatMacColonLower(mac), "02:a5:c3:00:09:75");
  EXPECT_EQ(FormatMacPlainLower(mac), "02a5c3000975");
  EXPECT_EQ(FormatMacColonUpper(mac.data()), "02:A5:C3:00:09:75");
  // The first byte keeps two hex digits, the rest drop leading zeros, joined by hyphens: 0x02
  // gives 2 and 0x00 gives 0.
  EXPECT_EQ(FormatMibAddress({0x18, 0x02, 0x01, 0x0F}), "18-2-1-f");
  EXPECT_EQ(FormatMibAddress({0x01, 0xAB, 0x00, 0xFF}), "01-ab-0-ff");
}

TEST(VendorCtlFormatTest, ClosingWithNothingOpenStopsTheProgram) {
  // The arguments are the name that starts the death message, the separator between values and the
  // one after a key, as the finished line shows.
  JsonLineWriter json("../src/sample/linux/SampleJsonEventListener", ", ", ": ");
  EXPECT_DEATH(json.EndObject(),
               "../src/sample/linux/SampleJsonEventListener: EndObject: Assertion `m_firstObjField.size\\(\\) > 0' "
               "failed");
  EXPECT_DEATH(json.EndArray(), "EndArray");
  json.BeginObject();
  json.Key("a");
  json.BeginArray();
  json.EndArray();
  // Closing the inner array restores the object's own first-field state, so ", " is written before
  // "b" but not before "a".
  json.Key("b");
  json.Number(-1);
  json.EndObject();
  EXPECT_EQ(json.Finished(), "{\"a\": [], \"b\": -1}\n");
}

// The payload starts 26 bytes into bytes; the entry count is stored little-endian at payload
// offsets 27 and 28.
std::unique_ptr<STvxVendorEvent_DeviceHostInterfaceV2> aimingRecord(size_t a_payload, uint16_t a_count) {
  auto r = std::make_unique<STvxVendorEvent_DeviceHostInterfaceV2>();
  r->classId = 2, r->serviceId = 1, r->operationId = 3;
  r->payloadSize = static_cast<uint16_t>(a_payload);
  r->bytes.assign(26 + a_payload, 0);
  r->bytes[26 + 27] = static_cast<uint8_t>(a_count);
  r->bytes[26 + 28] = static_cast<uint8_t>(a_count >> 8);
  return r;
}

TEST(VendorCtlFormatTest, AimingReportsOnlyWhatThePayloadHolds) {
  StringSink sink;
  AimingJsonEventListener listener(sink);
  // 476 bytes is below the smallest payload the aiming listener reports, and operation 4 is not an
  // aiming record, so neither writes a line.
  listener.OnDeviceHostInterfaceV2(aimingRecord(476, 1));  // too short: no line
  auto other = aimingRecord(477, 1);
  other->operationId = 4;
  listener.OnDeviceHostInterfaceV2(std::move(other));
  EXPECT_TRUE(sink.writes.empty());
  // 64 entries fit 477 bytes; a count of 1000 reports those 64 and reads no further.
  listener.OnDeviceHostInterfaceV2(aimingRecord(477, 1000));
  // From 477 bytes holding 64 entries and 484 holding 65, each entry takes 7 bytes after 29
  // leading bytes: (484 - 29) / 7 = 65, so a count of 65 is reported in full.
  listener.OnDeviceHostInterfaceV2(aimingRecord(484, 65));
  listener.OnDeviceHostInterfaceV2(aimingRecord(477, 0));
  ASSERT_EQ(sink.writes.size(), 3u);
  // Counts "{\"ant\"" occurrences after the "sectors" key; without that key the search starts at
  // npos and the count is 0.
  auto entries = [](const std::string &a_line) {
    size_t n = 0;
    for (size_t at = a_line.find("{\"ant\"", a_line.find("\"sectors\"")); at != std::string::npos; at = a_line.find("{\"ant\"", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(entries(sink.writes[0]), 64u);
  EXPECT_EQ(entries(sink.writes[1]), 65u);
  EXPECT_NE(sink.writes[2].find("\"sectors\":[]}\n"), std::string::npos) << sink.writes[2];
}

TEST(VendorCtlFormatTest, JsonListenerDropsEventsItDoesNotShow) {
  StringSink sink;
  SampleJsonEventListener listener(sink);
  // Start, thermal, link report and reset events produce no output from this listener.
  listener.OnStartComplete();
  listener.OnThermalStatus(3);
  listener.OnLinkReport(std::make_unique<STvxVendorLinkReport>());
  listener.OnDeviceReset();
  EXPECT_TRUE(sink.writes.empty());
  auto beamforming = std::make_unique<STvxVendorEvent_BeamformingComplete>();
  beamforming->snr = -3;
  listener.OnBeamformingComplete(std::move(beamforming));
  ASSERT_EQ(sink.writes.size(), 1u);
  // The default remote SNR of 0 shows as 0.00, and this listener writes ", " and ": " between
  // values, unlike the aiming listener's compact "\"sectors\":[]".
  EXPECT_NE(sink.writes[0].find("\"snr\": -0.38, \"remoteSnr\": 0.00"), std::string::npos) << sink.writes[0];
  EXPECT_NE(sink.writes[0].find("\"rxSectorMetrics\": []}\n"), std::string::npos) << sink.writes[0];
}

}  // namespace
