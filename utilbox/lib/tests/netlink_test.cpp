// Netlink helpers: attribute tables and request building over crafted
// buffers, and a dump against the kernel.
#include "netlink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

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

  rtattr *table[10];
  netlink_parse_rtattr(table, 9, reinterpret_cast<rtattr *>(buf + NLMSG_LENGTH(0)),
                       (int)(msg->nlmsg_len - NLMSG_LENGTH(0)));
  ASSERT_NE(table[7], nullptr);
  EXPECT_EQ(std::memcmp(RTA_DATA(table[7]), &value, 4), 0);
  EXPECT_NE(table[9], nullptr);
  EXPECT_EQ(table[8], nullptr);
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
  rtattr *table[5];
  CaptureStderr();
  logging_set_facility(LOG_FACILITY_STDERR);
  netlink_parse_rtattr(table, 4, reinterpret_cast<rtattr *>(buf), 20);
  EXPECT_THAT(GetCapturedStderr(), testing::EndsWith("!!!Deficit 4, nla_len=12\n"));
  EXPECT_EQ(table[2], reinterpret_cast<rtattr *>(buf));
  EXPECT_EQ(table[3], nullptr);
  EXPECT_EQ(table[4], nullptr);

  // Two bytes left: only the length field is there.
  CaptureStderr();
  netlink_parse_rtattr(table, 4, reinterpret_cast<rtattr *>(buf), 10);
  EXPECT_THAT(GetCapturedStderr(), testing::EndsWith("!!!Deficit 2, nla_len=8\n"));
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
