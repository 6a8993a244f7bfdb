// Event text validation and decoding of each event id into its record.
#include "TvxRecordingListener.h"
#include "TvxVendorEventDecoder.h"
#include "TvxVendorEventStatistics.h"
#include "TvxVendorEventText.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Converts bytes to uppercase hex, two digits per byte.
std::string hex(const std::vector<uint8_t> &a_bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : a_bytes) text += {digits[byte >> 4], digits[byte & 15]};
  return text;
}

// Builds a 14-byte header followed by the payload. Bytes 8 and 9 hold the payload length
// little-endian and byte 10 holds the id; a_lengthDelta makes the declared length disagree with
// the data.
std::vector<uint8_t> record(uint8_t a_id, const std::vector<uint8_t> &a_payload, int a_lengthDelta = 0) {
  std::vector<uint8_t> bytes(14 + a_payload.size(), 0);
  size_t length = a_payload.size() + a_lengthDelta;
  bytes[8] = static_cast<uint8_t>(length);
  bytes[9] = static_cast<uint8_t>(length >> 8);
  bytes[10] = a_id;
  std::copy(a_payload.begin(), a_payload.end(), bytes.begin() + 14);
  return bytes;
}

// Fields are counted from 0: field 5 is the declared number of hex digits and field 6 is the hex
// itself.
std::string text(const std::string &a_hex, long a_digits) {
  return "TVX EVT 1 3 0 " + std::to_string(a_digits) + " " + a_hex;
}

struct TextCase {
  const char *name;
  std::string text;
  TvxEventTextResult result;
  size_t size;
  // A non-empty log is compared as a prefix of the output.
  const char *log;  // expected in the log, or "" for no log
};

// 14 header bytes give 28 digits. A declared count that differs, or is negative, gives an invalid
// size although the bytes are still decoded. 2048 digits decode to the 1024-byte maximum, while
// 2050 digits are refused.
TEST(TvxVendorEventText, ValidationTable) {
  std::string h14 = hex(record(2, {}));
  // 26 digits are one byte short of a header.
  std::string h13 = h14.substr(0, 26);
  std::string h30 = hex(record(5, {7}));
  // The lower-case case is a header with length 1 (byte 8) and id 5 (byte 10), followed by the
  // byte AB, which makes 15 bytes.
  const std::vector<TextCase> cases{
      {"valid start complete", text(h14, 28), TvxEventTextResult::Ok, 14, ""},
      {"lower case digits", text("000000000000000001000500000" "0ab", 30), TvxEventTextResult::Ok, 15, ""},
      {"field 5 says 30, 28 digits", text(h14, 30), TvxEventTextResult::InvalidSize, 14, ""},
      {"negative field 5", text(h14, -28), TvxEventTextResult::InvalidSize, 14, ""},
      {"13 bytes", text(h13, 26), TvxEventTextResult::InvalidSize, 13, ""},
      {"payload length beyond the data", text(hex(record(5, {7}, 1)), 30), TvxEventTextResult::InvalidPayloadSize, 15, ""},
      {"odd hex", text(h30.substr(1), 29), TvxEventTextResult::DecodingError, 0,
       "Error: Hex to Bin bad input: inlen 29 outlen 1024\n"},
      {"2050 digits", text(std::string(2050, '0'), 2050), TvxEventTextResult::DecodingError, 0,
       "Error: Hex to Bin bad input: inlen 2050 outlen 1024\nError: Failed to parse event value to binary '"},
      {"2048 digits", text(hex(record(9, std::vector<uint8_t>(1010, 1))), 2048), TvxEventTextResult::Ok, 1024, ""},
      {"no field 6", "TVX EVT 1 3 0 28", TvxEventTextResult::ParsingError, 0, ""},
      {"empty text", "", TvxEventTextResult::ParsingError, 0, ""},
      {"extra field is logged, event kept", text(h14, 28) + " 77", TvxEventTextResult::Ok, 14,
       "Error: Unknown event field 7\n"},
      {"runs of spaces", "a  b c d e  28   " + h14, TvxEventTextResult::Ok, 14, ""},
  };
  for (const auto &c : cases) {
    uint8_t event[TVX_EVENT_BUFFER_SIZE + 8];
    // size starts at 99, so a result that leaves it unchanged shows up.
    size_t size = 99;
    testing::internal::CaptureStdout();
    TvxEventTextResult result = TvxVendorEventTextDecode(c.text.data(), c.text.size(), event, size);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.result)) << c.name;
    // After a decoding error, the size is not compared.
    if (result != TvxEventTextResult::DecodingError) {
      EXPECT_EQ(size, c.size) << c.name;
    }
    if (*c.log == '\0') {
      EXPECT_EQ(out, "") << c.name;
    } else {
      EXPECT_EQ(out.rfind(c.log, 0), 0u) << c.name << ": " << out;
    }
  }
}

struct DecodeCase {
  const char *name;
  std::vector<uint8_t> event;
  bool dispatched;
  std::vector<std::string> received;
  const char *log;
};

// Metrics start at byte 25 and take four bytes each: the sector number, an RSSI of 0xF0 read as
// -16, and an SNR of 8. The count byte exists only when the payload is longer than 24 bytes.
std::vector<uint8_t> beamforming(uint8_t a_version, uint8_t a_count, size_t a_size) {
  std::vector<uint8_t> payload(a_size, 0);
  payload[5] = 0x75;
  payload[12] = 0x10, payload[13] = 0xFF;  // SNR -240
  payload[16] = 0xC4;                      // RSSI -60
  payload[17] = a_version;
  if (a_size > 24) payload[24] = a_count;
  for (size_t offset = 25, n = 1; offset + 4 <= a_size; offset += 4, ++n)
    payload[offset] = static_cast<uint8_t>(n), payload[offset + 1] = 0xF0, payload[offset + 2] = 8;
  return payload;
}

// A version 1 event with count 3 in 30 bytes keeps 3 sectors, but only the first has data (bytes
// 25..28), so the other two print zeros. With 24 bytes there is no count byte, so the count is 0.
// Version 0 ignores the count.
TEST(TvxVendorEventDecoder, EveryIdAndSizeRule) {
  // 26 header bytes plus 3: sequence at 16, class at 18, service at 20 and payload size 3 at 24.
  // Setting the size to 4 needs 26 + 4 = 30 bytes, one more than the 29 present.
  std::vector<uint8_t> dhi(26 + 3, 0);
  dhi[16] = 9, dhi[18] = 4, dhi[20] = 5, dhi[24] = 3;
  std::vector<uint8_t> dhiShort = dhi;
  dhiShort[24] = 4;
  std::vector<uint8_t> report(27, 0);
  // Transmit power is at byte 4 and MCS at byte 13. The timestamp at bytes 23..26 is little-endian
  // 0x12345678 = 305419896.
  report[4] = 10, report[13] = 9, report[23] = 0x78, report[24] = 0x56, report[25] = 0x34, report[26] = 0x12;
  // DBSC events choose their sub type from the first byte (0 state, 1 sector, 2 scan). A sub type
  // with a short payload is logged but still counts as dispatched, unlike a short event of another
  // id. An unknown id is reported as dispatched with no callback and no log.
  const std::vector<DecodeCase> cases{
      {"start complete", record(2, {}), true, {"start"}, ""},
      {"thermal", record(5, {42}), true, {"thermal 42"}, ""},
      {"thermal of 2 bytes", record(5, {1, 2}), false, {}, "Error: Temp status unexpected len: 2. Expected: 1\n"},
      {"beamforming v0", record(13, beamforming(0, 3, 40)), true, {"bf peer5=117 snr=-240 rssi=-60 v=0 count=0"}, ""},
      {"beamforming v1, count 3, 30 bytes", record(13, beamforming(1, 3, 30)), true,
       {"bf peer5=117 snr=-240 rssi=-60 v=1 count=3 [1,-16,8] [0,0,0] [0,0,0]"}, ""},
      {"beamforming v1, 24 bytes", record(13, beamforming(1, 3, 24)), true,
       {"bf peer5=117 snr=-240 rssi=-60 v=1 count=0"}, ""},
      {"beamforming short", record(13, beamforming(1, 0, 23)), false, {},
       "Error: Beamforming complete unexpected len: 23. Expect at least: 24\n"},
      {"link report", record(20, report), true, {"report tx=10 mcs=9 ts=305419896"}, ""},
      {"link report 26", record(20, std::vector<uint8_t>(26, 0)), false, {},
       "Error: Link measure report unexpected len: 26 expect: 27\n"},
      {"measure complete", record(21, {}), true, {"measure-complete"}, ""},
      {"link status", record(22, {2, 0, 0, 0, 0, 0, 1, 8, 9, 0, 0, 0, 0}), true, {"status peer0=2 conn=1 tx=8 rx=9"}, ""},
      {"link status 14", record(22, std::vector<uint8_t>(14, 0)), false, {},
       "Error: Link status unexpected len: 14 expected: 13\n"},
      {"device reset", record(24, {}), true, {"reset"}, ""},
      {"dbsc state", record(28, {0, 0, 0, 0, 3, 2}), true, {"dbsc-state 3<-2"}, ""},
      {"dbsc state of 5 bytes", record(28, {0, 0, 0, 0, 3}), true, {},
       "Error: Unexpected DBSC state change report payload size: 5 (expected at least 6)\n"},
      {"dbsc sector", record(28, {1, 0, 0, 0, 1, 2, 3, 4}), true, {"dbsc-sector 1/2<-3/4"}, ""},
      {"dbsc sector of 7", record(28, {1, 0, 0, 0, 1, 2, 3}), true, {},
       "Error: Unexpected DBSC sector change report payload size: 7 (expected at least 8)\n"},
      {"dbsc scan", record(28, {2, 0, 0, 0, 1, 2, 3, 0xC4, 0x10, 0xFF, 7, 8}), true, {"dbsc-scan rssi=-60 snr=-240 best=7/8"}, ""},
      {"dbsc scan of 11", record(28, {2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}), true, {},
       "Error: Unexpected DBSC beam report payload size: 11 (expected at least 12)\n"},
      {"dbsc unknown sub type", record(28, {9, 0, 0, 0}), true, {}, "Error: Unknown DBSC event sub type: 9\n"},
      {"dbsc of 3 bytes", record(28, {0, 0, 0}), false, {},
       "Error: DBSC notification unexpected minimum len: 3 expected: 4\n"},
      {"dhi", record(254, dhi), true, {"dhi seq=9 class=4 service=5 n=3 bytes=29"}, ""},
      {"dhi of 25", record(254, std::vector<uint8_t>(25, 0)), false, {},
       "Error: Unexpected size for DeviceHostInterfaceV2: 25 (expected at least 26)\n"},
      {"dhi payload beyond", record(254, dhiShort), false, {},
       "Error: Unexpected size for DeviceHostInterfaceV2 payload: 29 (expected at least 30, payload size is 4)\n"},
      {"unknown id", record(77, {1, 2, 3}), true, {}, ""},
  };
  for (const auto &c : cases) {
    TvxRecordingListener listener;
    testing::internal::CaptureStdout();
    bool dispatched = TvxVendorEventDecode(c.event.data(), c.event.size(), listener);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(dispatched, c.dispatched) << c.name;
    EXPECT_EQ(listener.events(), c.received) << c.name;
    // The whole output must match exactly here, not only its start.
    EXPECT_EQ(out, c.log) << c.name;
  }
}

TEST(TvxVendorEventStatistics, TotalsThenNonZeroRejections) {
  STvxVendorEventStatistics statistics;
  statistics.totalEvents = 2;
  statistics.totalEventBytes = 70;
  statistics.payloadBytes = 28;
  statistics.dispatched = 1;
  statistics.rejected[TVX_REJECT_WRONG_VENDOR_ID] = 3;
  statistics.rejected[TVX_REJECT_INVALID_PAYLOAD_SIZE] = 1;
  // Rejection counters left at zero print no line.
  EXPECT_EQ(statistics.Text(),
            "Total event count: 2\nTotal event bytes: 70\nEvent payload bytes: 28\nDispatched event count: 1\n"
            "Error: Wrong vendor id: 3\nError: Invalid payload size: 1\n");
}

}  // namespace
