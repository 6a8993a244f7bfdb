// Netlink helpers: attribute tables and request building over crafted
// buffers, and a dump against the kernel.
#include "netlink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "logging.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

class NetlinkTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DEBUG");
    logging_environment_changed();
    log_contexts[LOG_CTX_LIB_UTILS].level = LOG_LEVEL_ERROR;
  }
  void TearDown() override { log_contexts[LOG_CTX_LIB_UTILS].level = LOG_LEVEL_OFF; }
};

TEST_F(NetlinkTest, AddAttributesWithinTheLimit) {
  alignas(nlmsghdr) char buf[NLMSG_LENGTH(0) + 16] = {};
  nlmsghdr *msg = reinterpret_cast<nlmsghdr *>(buf);
  msg->nlmsg_len = NLMSG_LENGTH(0);
  uint32_t value = 0x11223344;
  EXPECT_EQ(netlink_add_attr(msg, sizeof(buf), 7, &value, sizeof(value)), 0);
  EXPECT_EQ(msg->nlmsg_len, NLMSG_LENGTH(0) + 8);
  CaptureStderr();
  logging_set_facility(LOG_FACILITY_STDERR);
  EXPECT_EQ(netlink_add_attr(msg, sizeof(buf), 8, "abcde", 5), -1);
  EXPECT_THAT(GetCapturedStderr(), testing::EndsWith("buffer overflow, a 4 bytes too much.\n"));
  EXPECT_EQ(msg->nlmsg_len, NLMSG_LENGTH(0) + 8);
  EXPECT_EQ(netlink_add_attr(msg, sizeof(buf), 9, nullptr, 0), 0);
  EXPECT_EQ(msg->nlmsg_len, NLMSG_LENGTH(0) + 12);

  netlink_attr table[10];
  netlink_parse_rtattr(table, 9, reader_of(reinterpret_cast<uint8_t *>(buf) + NLMSG_LENGTH(0),
                                           msg->nlmsg_len - NLMSG_LENGTH(0)));
  ASSERT_TRUE(table[7].present);
  ASSERT_EQ(table[7].value.len, 4u);
  EXPECT_EQ(std::memcmp(table[7].value.data, &value, 4), 0);
  EXPECT_TRUE(table[9].present);
  EXPECT_EQ(table[9].value.len, 0u);
  EXPECT_FALSE(table[8].present);
}

TEST_F(NetlinkTest, ParseSkipsHighTypesAndReportsDeficit) {
  alignas(rtattr) unsigned char buf[32] = {};
  auto put = [&](size_t at, uint16_t len, uint16_t type) {
    std::memcpy(buf + at, &len, 2);
    std::memcpy(buf + at + 2, &type, 2);
  };
  put(0, 8, 2);    // type 2
  put(8, 8, 40);   // above the table
  put(16, 12, 3);  // claims more than is left
  netlink_attr table[5];
  CaptureStderr();
  logging_set_facility(LOG_FACILITY_STDERR);
  netlink_parse_rtattr(table, 4, reader_of(buf, 20));
  EXPECT_THAT(GetCapturedStderr(), testing::EndsWith("!!!Deficit 4, nla_len=12\n"));
  ASSERT_TRUE(table[2].present);
  EXPECT_EQ(table[2].value.data, buf + 4);
  EXPECT_EQ(table[2].value.len, 4u);
  EXPECT_FALSE(table[3].present);
  EXPECT_FALSE(table[4].present);

  // Two bytes left: only the length field is there.
  CaptureStderr();
  netlink_parse_rtattr(table, 4, reader_of(buf, 10));
  EXPECT_THAT(GetCapturedStderr(), testing::EndsWith("!!!Deficit 2, nla_len=8\n"));

  // As the kernel does, a last attribute without its padding counts and
  // leaves no deficit; its payload ends where the block does.
  put(0, 6, 1);
  CaptureStderr();
  netlink_parse_rtattr(table, 4, reader_of(buf, 6));
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_TRUE(table[1].present);
  EXPECT_EQ(table[1].value.len, 2u);
}

// Datagrams of messages, each case a row of (length field, bytes) pieces:
// whole messages are handed out, a message whose length field is below the
// header or past the datagram ends the walk with its bytes left.
TEST(NetlinkMessages, WholeMessagesOnly) {
  struct message {
    uint32_t length;
    size_t bytes;
  };
  struct {
    const char *name;
    std::vector<message> messages;
    size_t handed_out, left;
  } cases[] = {
      {"two aligned", {{20, 20}, {16, 16}}, 2, 0},
      {"last one without its padding", {{20, 20}, {18, 18}}, 2, 0},
      {"length below the header", {{20, 20}, {8, 16}}, 1, 16},
      {"length past the datagram", {{20, 20}, {40, 24}}, 1, 24},
      {"header cut short", {{20, 20}, {16, 12}}, 1, 12},
      {"empty", {}, 0, 0},
  };
  for (const auto &c : cases) {
    std::vector<uint32_t> words;
    size_t total = 0;
    for (const message &m : c.messages) {
      words.resize((total + NLMSG_ALIGN(m.bytes)) / 4);
      if (m.bytes >= 4) std::memcpy(reinterpret_cast<uint8_t *>(words.data()) + total, &m.length, 4);
      total += m.bytes;
    }
    byte_reader datagram = reader_of(reinterpret_cast<const uint8_t *>(words.data()), total);
    const nlmsghdr *msg = nullptr;
    size_t count = 0;
    while (netlink_next_message(&datagram, &msg)) {
      EXPECT_EQ(reinterpret_cast<const uint8_t *>(msg), datagram.data + (count == 0 ? 0 : 20)) << c.name;
      count++;
    }
    EXPECT_EQ(count, c.handed_out) << c.name;
    EXPECT_EQ(reader_left(&datagram), c.left) << c.name;
  }
}

// The fixed part of a message and its attributes; a message too short for
// the fixed part, and an error message too short for its code, are refused.
TEST(NetlinkMessages, BodyWithinTheMessage) {
  alignas(nlmsghdr) uint8_t buf[NLMSG_LENGTH(sizeof(nlmsgerr)) + 8] = {};
  auto *msg = reinterpret_cast<nlmsghdr *>(buf);
  ifinfomsg info = {};
  byte_reader attributes = {};
  msg->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) + 8;
  buf[NLMSG_HDRLEN + 4] = 7;  // ifi_index
  ASSERT_TRUE(netlink_message_body(msg, &info, sizeof info, &attributes));
  EXPECT_EQ(info.ifi_index, 7);
  EXPECT_EQ(attributes.data, buf + NLMSG_LENGTH(sizeof(ifinfomsg)));
  EXPECT_EQ(attributes.len, 8u);
  msg->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) - 1;
  EXPECT_FALSE(netlink_message_body(msg, &info, sizeof info, &attributes));

  msg->nlmsg_type = NLMSG_ERROR;
  EXPECT_EQ(netlink_error_text(msg), "netlink error message truncated.");
  msg->nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
  int codes[] = {0, -19, INT_MIN};
  const char *texts[] = {"netlink communication error ...", "netlink error (19), No such device",
                         "netlink error (2147483648), Unknown error"};
  for (size_t i = 0; i < 3; i++) {
    std::memcpy(buf + NLMSG_HDRLEN, &codes[i], sizeof codes[i]);
    EXPECT_EQ(netlink_error_text(msg), texts[i]);
  }
}

int count_links(const sockaddr_nl *who, nlmsghdr *msg, void *arg) {
  if (who->nl_pid == 0 && msg->nlmsg_type == RTM_NEWLINK) ++*static_cast<int *>(arg);
  return 0;
}

int stop_at_first(const sockaddr_nl *, nlmsghdr *, void *arg) {
  ++*static_cast<int *>(arg);
  return -5;
}

TEST_F(NetlinkTest, DumpLinksFromTheKernel) {
  netlink_handle nl;
  netlink_open(&nl, NETLINK_ROUTE, 0);
  EXPECT_EQ(nl.local.nl_family, AF_NETLINK);
  EXPECT_NE(nl.local.nl_pid, 0u);
  uint32_t start = nl.seq;
  int links = 0;
  ASSERT_EQ(netlink_request_dump(&nl, AF_UNSPEC, RTM_GETLINK), 0);
  EXPECT_EQ(nl.seq, start + 1);
  EXPECT_EQ(netlink_receive(&nl, count_links, &links, false), 0);
  EXPECT_GE(links, 1);  // at least lo

  // A negative callback result stops the loop and is returned.
  int calls = 0;
  ASSERT_EQ(netlink_request_dump(&nl, AF_UNSPEC, RTM_GETLINK), 0);
  EXPECT_EQ(netlink_receive(&nl, stop_at_first, &calls, false), -5);
  EXPECT_EQ(calls, 1);
  netlink_close(&nl);
  EXPECT_EQ(nl.fd, -1);
}

TEST_F(NetlinkTest, KernelErrorIsReported) {
  netlink_handle nl;
  netlink_open(&nl, NETLINK_ROUTE, 0);
  // Asking for a link with an index that does not exist.
  struct {
    nlmsghdr header;
    ifinfomsg body;
  } request = {};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.ifi_index = 0x7ffffff0;
  ASSERT_EQ(netlink_send(&nl, &request.header), 0);
  CaptureStderr();
  logging_set_facility(LOG_FACILITY_STDERR);
  EXPECT_EQ(netlink_receive(&nl, nullptr, nullptr, false), -1);
  EXPECT_THAT(GetCapturedStderr(), testing::EndsWith("netlink error (19), No such device\n"));
  netlink_close(&nl);
}

}  // namespace
