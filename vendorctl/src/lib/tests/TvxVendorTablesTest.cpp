// Status, command table, reply parsing and the log line.
#include "TvxVendorCommandTable.h"
#include "TvxVendorLog.h"
#include "TvxVendorReply.h"
#include "TvxVendorStatus.h"

#include <cstring>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <string>
#include <vector>

namespace {

TEST(TvxVendorStatus, TextsAndNetlinkMapping) {
  const std::vector<std::pair<int, const char *>> texts{
      {0, "Success"}, {1, "Invalid parameter"}, {2, "Invalid parameter supplied to OS"}, {3, "No memory"},
      {4, "No device open"}, {5, "No listener"}, {6, "Object already exits"}, {7, "Payload too large"},
      {8, "Operation interrupted"}, {9, "No data available"}, {10, "Failure"}, {11, "Unknown"}, {-1, "Unknown"}};
  // Values outside 0 to 10, such as 11 and -1, are expected to read Unknown.
  for (const auto &[status, text] : texts) EXPECT_STREQ(TvxVendorStatusText(status), text) << status;
  // Every result not listed here, positive ones such as 1 included, is expected to fall to 10,
  // Failure; only 0 gives Success.
  const std::vector<std::pair<int, int>> mapping{{0, 0},  {-1, 10}, {-2, 8},  {-3, 10}, {-4, 9},  {-5, 3},
                                                 {-6, 10}, {-7, 2}, {-8, 10}, {-22, 10}, {-95, 10}, {1, 10}};
  for (const auto &[result, status] : mapping) EXPECT_EQ(TvxVendorStatusFromNetlink(result), status) << result;
}

TEST(TvxVendorCommandTable, NamesAndIds) {
  const std::vector<std::pair<const char *, uint16_t>> rows{
      {"SetMib", 14},           {"QueryMib", 24},         {"QueryBlockAckStatus", 25}, {"SendAddBa", 15},
      {"SendDelBa", 20},        {"LinkMeasureRequest", 21}, {"DeviceReset", 29},      {"EnableAimingMode", 30},
      {"RetrieveFwCrashLogs", 32}, {"EnableFwLogs", 33},  {"PowerMode", 1},            {"EnableDBSC", 34},
      {"QueryNotifFilter", 35}, {"SetNotifFilter", 36}};
  // Rows follow command index order, and their count must equal TVX_CMD_COUNT so that every index
  // from 0 up is checked against its name and id.
  ASSERT_EQ(rows.size(), static_cast<size_t>(TVX_CMD_COUNT));
  for (int index = 0; index < TVX_CMD_COUNT; ++index) {
    uint16_t id = 0;
    EXPECT_STREQ(TvxVendorCommandName(index), rows[index].first);
    ASSERT_TRUE(TvxVendorCommandId(index, id));
    EXPECT_EQ(id, rows[index].second);
  }
  uint16_t id = 0;
  // With 14 commands, 14 is the first index past the table; like -1 and 100, it must give
  // UnknownCommand and no id.
  for (int index : {-1, 14, 100}) {
    EXPECT_STREQ(TvxVendorCommandName(index), "UnknownCommand");
    EXPECT_FALSE(TvxVendorCommandId(index, id));
  }
}

// Vendor data made of attributes with the given payloads.
std::vector<uint8_t> attributes(const std::vector<std::vector<uint8_t>> &a_payloads) {
  // Each attribute gets type 1 and a length that covers the header and the payload without
  // padding, followed by zero padding to a 4-byte boundary: a 3-byte payload has length 7 and
  // takes 8 bytes.
  std::vector<uint8_t> bytes;
  for (const auto &payload : a_payloads) {
    nlattr header{static_cast<uint16_t>(NLA_HDRLEN + payload.size()), 1};
    size_t start = bytes.size();
    bytes.resize(start + NLA_HDRLEN + NLA_ALIGN(payload.size()), 0);
    memcpy(bytes.data() + start, &header, sizeof header);
    // An empty payload copies nothing, since its data pointer may be null.
    if (!payload.empty()) memcpy(bytes.data() + start + NLA_HDRLEN, payload.data(), payload.size());
  }
  return bytes;
}

struct ReplyCase {
  const char *name;
  std::vector<std::vector<uint8_t>> payloads;
  size_t capacity;
  size_t expectedSize;
  bool logged;
};

TEST(TvxVendorReply, AppendsWhileAttributesFit) {
  const std::vector<uint8_t> four{1, 2, 3, 4}, zero{0, 0, 0, 0}, three{7, 8, 9};
  // In the fourth case, 4 and then 3 bytes fit a 9-byte buffer; the next 4 would make 11, so 7
  // bytes are kept and the overflow is logged.
  const std::vector<ReplyCase> cases{
      {"one attribute", {four}, 8, 4, false},
      {"two attributes fill the buffer", {four, four}, 8, 8, false},
      {"third one does not fit", {four, four, three}, 8, 8, true},
      {"last whole attribute that fits", {four, three, four}, 9, 7, true},
      {"zero status without buffer is silent", {zero}, 0, 0, false},
      {"other value without buffer is logged", {four}, 0, 0, true},
      {"empty attribute is logged", {{}}, 8, 0, true},
      {"zero status after data, no room", {four, zero}, 4, 4, true},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> data = attributes(c.payloads);
    // Sixteen guard bytes past the capacity are checked below to still hold 0xEE, which shows that
    // nothing was written beyond it.
    std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
    // A capacity of zero is passed as a null buffer.
    STvxVendorReplyBuffer reply{c.capacity ? buffer.data() : nullptr, c.capacity, 0};
    testing::internal::CaptureStdout();
    TvxVendorReplyAppend(data.data(), data.size(), reply);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.size, c.expectedSize) << c.name;
    EXPECT_EQ(out.find("Error: buffer_append error: data=0x") == 0, c.logged) << c.name << ": " << out;
    for (size_t i = c.capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << c.name;
  }
}

TEST(TvxVendorReply, TruncatedAttributeIsNotRead) {
  std::vector<uint8_t> data = attributes({{1, 2, 3, 4, 5, 6, 7, 8}});
  uint8_t buffer[16] = {};
  STvxVendorReplyBuffer reply{buffer, sizeof buffer, 0};
  // The header claims 12 bytes, but only 8 are passed.
  TvxVendorReplyAppend(data.data(), data.size() - 4, reply);  // the length says more than there is
  EXPECT_EQ(reply.size, 0u);
}

TEST(TvxVendorLog, CategoryTextAndCut) {
  testing::internal::CaptureStdout();
  TvxVendorLog(TVX_LOG_ERROR, "Invalid vendor cmd %d", 14);
  TvxVendorLog(TVX_LOG_ERROR, "nlmsg_alloc failed\n");
  TvxVendorLog(TVX_LOG_ERROR, "%s", std::string(5000, 'x').c_str());
  std::string out = testing::internal::GetCapturedStdout();
  // A message that already ends in a newline still gets one, hence the blank line; the long one is
  // cut so that prefix and text come to 4095 bytes, one less than 4096, before the newline.
  std::string expected = "Error: Invalid vendor cmd 14\nError: nlmsg_alloc failed\n\nError: " +
                         std::string(4096 - 1 - 7, 'x') + "\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
