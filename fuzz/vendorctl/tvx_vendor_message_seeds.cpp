// Seeds of tvx_vendor_message_fuzz: vendor event messages laid out by the
// driver simulator's own writer and event text, as the driver multicasts
// them, one per event id with a payload of that event's size, for interface
// index 0 (the index of an event interface that is not open).
//   tvx_vendor_message_seeds <corpus folder>
#include "../TvxFuzzSeedFile.h"
#include "TvxSimEventText.h"
#include "TvxSimNlMessage.h"
#include "TvxVendorEnvelope.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint16_t NL80211_FAMILY_ID = 0x1c;  // as the simulator's family
constexpr uint8_t NL80211_CMD_VENDOR = 103;
constexpr uint16_t NL80211_ATTR_IFINDEX = 3;
constexpr uint16_t NL80211_ATTR_VENDOR_ID = 195;
constexpr uint16_t NL80211_ATTR_VENDOR_SUBCMD = 196;
constexpr uint16_t NL80211_ATTR_VENDOR_DATA = 197;

TvxSimBytes payload(size_t a_length, uint8_t a_first = 0) {
  TvxSimBytes bytes(a_length);
  for (size_t i = 0; i < a_length; ++i) bytes[i] = static_cast<uint8_t>(a_first + i * 7);
  return bytes;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus>\n", argv[0]);
    return 2;
  }
  TvxSimBytes beamformingV1 = payload(24);
  beamformingV1[17] = 1;
  beamformingV1.push_back(2);  // two sector metrics
  for (uint8_t byte : payload(8, 3)) beamformingV1.push_back(byte);
  TvxSimBytes dbscScan = {2, 0, 0, 0};
  for (uint8_t byte : payload(8, 1)) dbscScan.push_back(byte);
  TvxSimBytes dbscState = {0, 0, 0, 0, 3, 1};
  TvxSimBytes hostInterface = payload(26);
  hostInterface[24] = 4;
  hostInterface[25] = 0;
  for (uint8_t byte : payload(4, 9)) hostInterface.push_back(byte);
  const std::vector<std::pair<uint8_t, TvxSimBytes>> events = {
      {2, {}},          {5, {1}},        {13, payload(24)},  {13, beamformingV1},
      {20, payload(27)}, {21, {}},        {22, payload(13)},  {24, {}},
      {28, dbscState},   {28, dbscScan},  {254, hostInterface}, {99, payload(5)},
  };
  uint32_t seq = 0;
  int index = 0;
  for (const auto &[id, bytes] : events) {
    TvxSimBytes record = TvxSimEventText::record(id, bytes);
    TvxSimBytes data = TvxSimEventText::vendorData(id, TvxSimEventText::text(record, ++seq, 0));
    TvxSimNlWriter writer(NL80211_FAMILY_ID, 0, 0, 0, NL80211_CMD_VENDOR, 0);
    writer.putU32(NL80211_ATTR_IFINDEX, 0);
    writer.putU32(NL80211_ATTR_VENDOR_ID, TVX_VENDOR_OUI);
    writer.putU32(NL80211_ATTR_VENDOR_SUBCMD, id);
    writer.put(NL80211_ATTR_VENDOR_DATA, data.data(), data.size());
    const TvxSimBytes &message = writer.finish();
    tvxFuzzWriteSeed(std::string(argv[1]) + "/event-" + std::to_string(index++), message.data(), message.size());
  }
  return 0;
}
