// Seeds of the vendor fuzz targets, laid out by the driver simulator's own
// code and the event file writer of the vendor library:
//   tvx_vendor_seeds message|text|reply|file <corpus folder>
// message: vendor event messages as the driver multicasts them, one per
// event id with a payload of that event's size, for interface index 0 (the
// index of an event interface that is not open); text: the event texts of
// the same events; reply: the simulated radio's replies to the vendor
// commands that answer data, as the driver nests them in the reply's vendor
// data, each after a first byte that sets the reply buffer's capacity;
// file: event files of DeviceHostInterfaceV2 records, one plain and one that
// wrapped as a ring does.
#include "../TvxFuzzSeedFile.h"
#include "TvxSimEventText.h"
#include "TvxSimNlMessage.h"
#include "TvxSimRadio.h"
#include "TvxSimVendorCommands.h"
#include "TvxVendorEnvelope.h"
#include "TvxVendorEventFile.h"

#include <cstdio>
#include <cstdlib>
#include <map>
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
constexpr size_t REPLY_CHUNK = 512;  // the driver's longest reply attribute

TvxFuzzCorpus corpus;

void seed(const std::string &a_kind, const TvxSimBytes &a_bytes) {
  corpus.add(a_kind, a_bytes.data(), a_bytes.size());
}

TvxSimBytes payload(size_t a_length, uint8_t a_first = 0) {
  TvxSimBytes bytes(a_length);
  for (size_t i = 0; i < a_length; ++i) bytes[i] = static_cast<uint8_t>(a_first + i * 7);
  return bytes;
}

void append(TvxSimBytes &a_to, const TvxSimBytes &a_bytes) { a_to.insert(a_to.end(), a_bytes.begin(), a_bytes.end()); }

// A DeviceHostInterfaceV2 record (event 254) of a_count data bytes.
TvxSimBytes hostInterface(uint16_t a_count) {
  TvxSimBytes record = payload(26);
  record[24] = static_cast<uint8_t>(a_count);
  record[25] = static_cast<uint8_t>(a_count >> 8);
  append(record, payload(a_count, 9));
  return record;
}

std::vector<std::pair<uint8_t, TvxSimBytes>> events() {
  TvxSimBytes beamformingV1 = payload(24);
  beamformingV1[17] = 1;
  beamformingV1.push_back(2);  // two sector metrics
  append(beamformingV1, payload(8, 3));
  TvxSimBytes dbscScan = {2, 0, 0, 0};
  append(dbscScan, payload(8, 1));
  TvxSimBytes dbscState = {0, 0, 0, 0, 3, 1};
  return {
      {2, {}},           {5, {1}},       {13, payload(24)},   {13, beamformingV1},
      {20, payload(27)}, {21, {}},       {22, payload(13)},   {24, {}},
      {28, dbscState},   {28, dbscScan}, {254, hostInterface(4)}, {99, payload(5)},
  };
}

void messages() {
  uint32_t seq = 0;
  for (const auto &[id, bytes] : events()) {
    TvxSimBytes record = TvxSimEventText::record(id, bytes);
    TvxSimBytes data = TvxSimEventText::vendorData(id, TvxSimEventText::text(record, ++seq, 0));
    TvxSimNlWriter writer(NL80211_FAMILY_ID, 0, 0, 0, NL80211_CMD_VENDOR, 0);
    writer.putU32(NL80211_ATTR_IFINDEX, 0);
    writer.putU32(NL80211_ATTR_VENDOR_ID, TVX_VENDOR_OUI);
    writer.putU32(NL80211_ATTR_VENDOR_SUBCMD, id);
    writer.put(NL80211_ATTR_VENDOR_DATA, data.data(), data.size());
    seed("event", writer.finish());
  }
}

void texts() {
  uint32_t seq = 40;
  for (const auto &[id, bytes] : events()) {
    std::string text = TvxSimEventText::text(TvxSimEventText::record(id, bytes), ++seq, 3);
    seed("text", TvxSimBytes(text.begin(), text.end()));
  }
}

// The radio's answer to one command (8-byte header with the command id,
// then the payload).
STvxSimVendorResult run(TvxSimRadio &a_radio, uint16_t a_command, const TvxSimBytes &a_payload) {
  TvxSimBytes command(TVX_VENDOR_HEADER_SIZE, 0);
  command[0] = static_cast<uint8_t>(a_command);
  command[1] = static_cast<uint8_t>(a_command >> 8);
  append(command, a_payload);
  STvxSimVendorResult result = TvxSimVendorCommands::handle(a_radio, command.data(), command.size());
  if (result.error != 0) {
    std::fprintf(stderr, "tvx_vendor_seeds: command %u refused (%d)\n", a_command, result.error);
    std::exit(1);
  }
  return result;
}

// The vendor data of the driver's reply: the reply in attributes of at most
// 512 bytes.
TvxSimBytes replyData(const TvxSimBytes &a_reply) {
  TvxSimNlWriter writer(NL80211_FAMILY_ID, 0, 0, 0, NL80211_CMD_VENDOR, 0);
  size_t nest = writer.beginNest(NL80211_ATTR_VENDOR_DATA);
  for (size_t offset = 0; offset < a_reply.size(); offset += REPLY_CHUNK)
    writer.put(1, a_reply.data() + offset, std::min(REPLY_CHUNK, a_reply.size() - offset));
  writer.endNest(nest);
  const TvxSimBytes &message = writer.finish();
  std::map<uint16_t, STvxSimAttr> attributes;
  constexpr size_t HEADERS = 16 + 4;  // nlmsghdr, genlmsghdr
  tvxSimParseAttrs(message.data() + HEADERS, message.size() - HEADERS, attributes);
  const STvxSimAttr &data = attributes.at(NL80211_ATTR_VENDOR_DATA);
  return TvxSimBytes(data.data, data.data + data.length);
}

void replies() {
  TvxSimRadio radio;
  radio.mibs().define("3-1-2-0", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  const TvxSimBytes peerAndTid = {0x02, 0, 0, 0, 0, 7, 3, 0, 0, 0};
  TvxSimBytes addBlockAck = peerAndTid;
  append(addBlockAck, {32, 0, 0, 0});  // window
  run(radio, 15, addBlockAck);
  const std::vector<std::pair<uint16_t, TvxSimBytes>> commands = {
      {24, {0x61, 0x7f, 1, 1}},  // query MIB: the CDC mode byte
      {24, {3, 1, 2, 0}},        // query MIB: six bytes
      {25, peerAndTid},          // block ack status
      {35, {0, 0, 0xFF, 0xFF}},  // notification filter capacity
      {32, {2, 0}},              // crash log into the reply
  };
  for (const auto &[command, bytes] : commands) {
    TvxSimBytes data = replyData(run(radio, command, bytes).reply);
    for (uint8_t capacity : {uint8_t(255), uint8_t(4), uint8_t(0)}) {
      TvxSimBytes input = {capacity};
      append(input, data);
      seed("reply", input);
    }
  }
}

void files() {
  std::string file;
  for (uint8_t byte : STvxVendorNotificationFileHeader::Bytes()) file += static_cast<char>(byte);
  for (uint16_t count : {0, 4, 36, 200, 1000}) {
    TvxSimBytes record = hostInterface(count);
    if (!TvxVendorEventFileAppendMessage(record.data(), record.size(), file)) {
      std::fprintf(stderr, "tvx_vendor_seeds: a record of %u bytes does not fit the file\n", count);
      std::exit(1);
    }
  }
  seed("file", TvxSimBytes(file.begin(), file.end()));
  // A ring that wrapped: its first messages' chunks rewritten in the next round.
  std::string ring = file;
  for (size_t at = TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE; at < ring.size() / 2;
       at += TVX_VENDOR_NOTIFICATION_FILE_MESSAGE_CHUNK_SIZE)
    ring[at + 1] = 1;
  seed("ring", TvxSimBytes(ring.begin(), ring.end()));
}

}  // namespace

int main(int argc, char **argv) {
  const std::map<std::string, void (*)()> kinds = {
      {"message", messages}, {"text", texts}, {"reply", replies}, {"file", files}};
  if (argc != 3 || kinds.count(argv[1]) == 0) {
    std::fprintf(stderr, "usage: %s message|text|reply|file <corpus>\n", argv[0]);
    return 2;
  }
  corpus.folder = argv[2];
  kinds.at(argv[1])();
  return 0;
}
