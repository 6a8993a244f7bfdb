// The simulated driver's own logic: vendor commands against the radio state,
// the event text and the fault rules.
#include "TvxSimDriverFaults.h"
#include "TvxSimEventText.h"
#include "TvxSimVendorCommands.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

TvxSimBytes command(uint16_t a_id, const TvxSimBytes &a_payload) {
  // Each command is an 8-byte header with the id little-endian in its first two bytes and six zero
  // bytes, followed by the payload; id 24 gives 18 00 00 00 00 00 00 00.
  TvxSimBytes data{static_cast<uint8_t>(a_id), static_cast<uint8_t>(a_id >> 8), 0, 0, 0, 0, 0, 0};
  data.insert(data.end(), a_payload.begin(), a_payload.end());
  return data;
}

STvxSimVendorResult run(TvxSimRadio &a_radio, uint16_t a_id, const TvxSimBytes &a_payload) {
  TvxSimBytes data = command(a_id, a_payload);
  return TvxSimVendorCommands::handle(a_radio, data.data(), data.size());
}

const TvxSimBytes kPeer{0x02, 0xA5, 0xC3, 0x00, 0x09, 0x75};

// Peer address (6 bytes), then tid as 4 little-endian bytes, then an optional window in the same
// form; baPayload(3, 32) is 14 bytes ending 03 00 00 00 20 00 00 00.
TvxSimBytes baPayload(uint32_t a_tid, std::optional<uint32_t> a_window = std::nullopt) {
  TvxSimBytes payload = kPeer;
  for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(a_tid >> (8 * i)));
  if (a_window)
    for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(*a_window >> (8 * i)));
  return payload;
}

TEST(TvxSimVendorCommands, MibSetThenQueryAndReset) {
  TvxSimRadio radio;
  // Before any set the query answers 0; after id 14 with the value byte 1 appended, the same query
  // answers 1.
  EXPECT_EQ(run(radio, 24, {0x61, 0x7f, 1, 1}).reply, (TvxSimBytes{0}));
  EXPECT_EQ(run(radio, 14, {0x61, 0x7f, 1, 1, 1}).error, 0);
  EXPECT_EQ(run(radio, 24, {0x61, 0x7f, 1, 1}).reply, (TvxSimBytes{1}));
  // This default radio has no 12-7-1-4 entry, so both query and set of it are refused.
  EXPECT_EQ(run(radio, 24, {0x12, 7, 1, 4}).error, -EINVAL);
  EXPECT_EQ(run(radio, 14, {0x12, 7, 1, 4, 1}).error, -EINVAL);
  // Id 29 emits exactly one event, id 24, and clears the value set above back to 0.
  STvxSimVendorResult reset = run(radio, 29, {0});
  ASSERT_EQ(reset.events.size(), 1u);
  EXPECT_EQ(reset.events[0].id, 24);
  EXPECT_EQ(run(radio, 24, {0x61, 0x7f, 1, 1}).reply, (TvxSimBytes{0}));
}

TEST(TvxSimVendorCommands, BlockAckSessions) {
  TvxSimRadio radio;
  // The query reply is a 4-byte little-endian count: 0 before the add and 1 after it.
  EXPECT_EQ(run(radio, 25, baPayload(3)).reply, (TvxSimBytes{0, 0, 0, 0}));
  EXPECT_EQ(run(radio, 15, baPayload(3, 32)).error, 0);
  // Adding the same peer and tid twice gives -EEXIST; tid 16 and window 0 are refused.
  EXPECT_EQ(run(radio, 15, baPayload(3, 32)).error, -EEXIST);
  EXPECT_EQ(run(radio, 25, baPayload(3)).reply, (TvxSimBytes{1, 0, 0, 0}));
  EXPECT_EQ(run(radio, 15, baPayload(16, 32)).error, -EINVAL);
  EXPECT_EQ(run(radio, 15, baPayload(4, 0)).error, -EINVAL);
  EXPECT_EQ(run(radio, 20, baPayload(3)).error, 0);
  // The second removal finds no session and fails.
  EXPECT_EQ(run(radio, 20, baPayload(3)).error, -EINVAL);
}

TEST(TvxSimVendorCommands, SwitchesLinkMeasureCrashLogsAndUnknownIds) {
  TvxSimRadio radio;
  TvxSimBytes aiming{1, 2};
  aiming.insert(aiming.end(), kPeer.begin(), kPeer.end());
  EXPECT_EQ(run(radio, 30, aiming).error, 0);
  EXPECT_TRUE(radio.switches().aiming);
  EXPECT_EQ(radio.switches().aimingChannel, 2);
  EXPECT_EQ(run(radio, 1, {1}).error, 0);
  // The refused power mode 2 leaves the earlier mode 1 in place.
  EXPECT_EQ(run(radio, 1, {2}).error, -EINVAL);
  EXPECT_EQ(radio.switches().powerMode, 1);
  // describe() prints the peer as uppercase, colon-separated hex.
  EXPECT_NE(radio.describe().find("aiming_peer=02:A5:C3:00:09:75\n"), std::string::npos);

  // One measurement gives two events, id 20 with a 27-byte payload and then id 21.
  STvxSimVendorResult measure = run(radio, 21, {2, 0xA5, 0xC3, 0, 9, 0x75, 0, 10, 20});
  ASSERT_EQ(measure.events.size(), 2u);
  EXPECT_EQ(measure.events[0].id, 20);
  EXPECT_EQ(measure.events[0].payload.size(), 27u);
  EXPECT_EQ(measure.events[1].id, 21);

  // Payload {2, 1} answers with a reply between 2 and 4 KiB; {1, 1} answers with none and {3, 1}
  // is refused.
  STvxSimVendorResult log = run(radio, 32, {2, 1});
  EXPECT_TRUE(log.hasReply);
  EXPECT_GT(log.reply.size(), 2048u);
  EXPECT_LE(log.reply.size(), 4096u);
  EXPECT_FALSE(run(radio, 32, {1, 1}).hasReply);
  EXPECT_EQ(run(radio, 32, {3, 1}).error, -EINVAL);
  EXPECT_EQ(run(radio, 99, {1}).error, -EOPNOTSUPP);
  TvxSimBytes shortHeader{1, 0, 0};
  // Three bytes are too short for the 8-byte header.
  EXPECT_EQ(TvxSimVendorCommands::handle(radio, shortHeader.data(), shortHeader.size()).error, -EINVAL);
}

TEST(TvxSimVendorCommands, NotificationFilterSlots) {
  TvxSimRadio radio;
  // Capacity query: a 22-byte reply whose byte 2 is 8.
  STvxSimVendorResult capacity = run(radio, 35, {0, 0, 0xFF, 0xFF});
  ASSERT_EQ(capacity.reply.size(), 22u);
  EXPECT_EQ(capacity.reply[2], 8);
  EXPECT_EQ(run(radio, 35, {0, 0, 2, 0}).error, -EINVAL);
  TvxSimBytes set(22, 0);
  set[2] = 2;
  // Bytes 6 to 21 carry the 16 values 1..16, so after the set the query's last byte, reply[21],
  // reads back 16.
  for (int i = 0; i < 16; ++i) set[6 + i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(run(radio, 36, set).error, 0);
  STvxSimVendorResult query = run(radio, 35, {0, 0, 2, 0});
  ASSERT_EQ(query.reply.size(), 22u);
  EXPECT_EQ(query.reply[2], 2);
  EXPECT_EQ(query.reply[21], 16);
  set[4] = 1;
  // With byte 4 set to 1, the first set succeeds and an identical second set is refused, as is
  // byte 2 at 8 with byte 4 at 0.
  EXPECT_EQ(run(radio, 36, set).error, 0);
  EXPECT_EQ(run(radio, 36, set).error, -EINVAL);
  set[2] = 8;
  set[4] = 0;
  EXPECT_EQ(run(radio, 36, set).error, -EINVAL);
}

TEST(TvxSimEventText, RecordAndText) {
  TvxSimBytes record = TvxSimEventText::record(5, {0x2A});
  EXPECT_EQ(TvxSimEventText::hex(record), "000000000000000001000500000" "02A");
  EXPECT_EQ(TvxSimEventText::text(record, 7, 3), "TVX EVT 7 3 5 30 " + TvxSimEventText::hex(record));
  // The fourth argument replaces the default 30 in the text's fourth number.
  EXPECT_EQ(TvxSimEventText::text(record, 7, 3, 28).substr(0, 17), "TVX EVT 7 3 5 28 ");
  EXPECT_EQ(TvxSimEventText::vendorData(5, "ab"), (TvxSimBytes{5, 0, 0, 0, 'a', 'b'}));
  // An odd number of digits or a non-hex digit yields nothing; mixed case is accepted.
  EXPECT_FALSE(TvxSimEventText::fromHex("ABC"));
  EXPECT_FALSE(TvxSimEventText::fromHex("zz"));
  EXPECT_EQ(*TvxSimEventText::fromHex("0aFf"), (TvxSimBytes{0x0A, 0xFF}));
}

TEST(TvxSimDriverFaults, SelectionSkipAndCount) {
  TvxSimDriverFaults faults;
  std::string error;
  // skip=1 passes over the first command 24 and count=1 allows a single failure, so the three
  // decides give none, -95, then none again.
  ASSERT_TRUE(faults.add("error:cmd=24,code=-95,skip=1,count=1", error)) << error;
  ASSERT_TRUE(faults.add("extra:hex=0102", error)) << error;
  EXPECT_FALSE(faults.add("explode", error));
  EXPECT_FALSE(faults.add("extra:hex=zz", error));
  EXPECT_FALSE(faults.add("error:cmd=x", error));
  EXPECT_FALSE(faults.decide(24).error);
  EXPECT_EQ(faults.decide(24).error, -95);
  STvxSimDriverEffect third = faults.decide(24);
  EXPECT_FALSE(third.error);
  // The third decision carries the extra rule's bytes 01 02.
  ASSERT_EQ(third.extra.size(), 1u);
  EXPECT_EQ(third.extra[0], (TvxSimBytes{1, 2}));
  // The error rule selects only command 24.
  EXPECT_FALSE(faults.decide(1).error);
}

}  // namespace
