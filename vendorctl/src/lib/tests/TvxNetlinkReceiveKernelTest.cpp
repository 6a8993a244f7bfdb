// The receive step against the real kernel: a NETLINK_ROUTE socket with a
// small receive buffer in a fresh network namespace, flooded with the
// kernel's own link messages (veth pairs made and deleted). The kernel
// reports the overrun once (ENOBUFS) before the messages still queued,
// counts its drops, and the socket then works on; a descriptor that is no
// netlink socket any more is dead. What the simulated driver models
// (sim/driver/README.md) is checked here against the kernel itself.
#include "TvxDriverSimProcess.h"
#include "TvxNetlinkReceive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <linux/rtnetlink.h>
#include <netlink/handlers.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int countMessage(nl_msg *, void *a_count) {
  ++*static_cast<int *>(a_count);
  return NL_OK;
}

int acceptAnySequence(nl_msg *, void *) { return NL_OK; }

bool makeAndDeleteLinks(int a_count) {
  std::string command = "for i in $(seq 1 " + std::to_string(a_count) + "); do ip link add tvxk$i type veth peer "
                        "name tvxk${i}p || exit 1; done; for i in $(seq 1 " + std::to_string(a_count) +
                        "); do ip link del tvxk$i || exit 1; done";
  return system(command.c_str()) == 0;
}

TEST(TvxNetlinkReceiveKernelTest, OverrunIsReportedOnceAndTheSocketWorksOn) {
  std::string error;
  ASSERT_TRUE(tvxDriverSimEnterNetns("tvxk0", error)) << error;
  nl_sock *sock = nl_socket_alloc();
  ASSERT_NE(sock, nullptr);
  ASSERT_EQ(nl_connect(sock, NETLINK_ROUTE), 0);
  ASSERT_EQ(nl_socket_add_membership(sock, RTNLGRP_LINK), 0);
  ASSERT_EQ(nl_socket_set_nonblocking(sock), 0);
  ASSERT_EQ(nl_socket_set_buffer_size(sock, 4096, 0), 0);  // the kernel makes it 8192
  nl_socket_disable_msg_peek(sock);
  nl_socket_set_msg_buf_size(sock, 32768);
  int messages = 0;
  nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
  ASSERT_NE(cb, nullptr);
  nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, countMessage, &messages);
  nl_cb_set(cb, NL_CB_SEQ_CHECK, NL_CB_CUSTOM, acceptAnySequence, nullptr);
  uint32_t dropsBefore = 0;
  ASSERT_TRUE(TvxNetlinkDrops(sock, dropsBefore));

  ASSERT_TRUE(makeAndDeleteLinks(20));
  STvxReceiveResult first = TvxNetlinkPollReceive(sock, cb, 1000);
  EXPECT_EQ(first.outcome, TvxReceiveOutcome::Overrun);
  EXPECT_EQ(first.osError, ENOBUFS);
  EXPECT_EQ(messages, 0);  // reported before the messages still queued
  uint32_t drops = 0;
  ASSERT_TRUE(TvxNetlinkDrops(sock, drops));
  EXPECT_GT(drops, dropsBefore);
  // Then what was queued, and nothing more: the overrun is reported once.
  STvxReceiveResult rest = TvxNetlinkReceive(sock, cb);
  EXPECT_EQ(rest.outcome, TvxReceiveOutcome::Received);
  EXPECT_GT(messages, 0);
  EXPECT_EQ(TvxNetlinkReceive(sock, cb).outcome, TvxReceiveOutcome::Idle);
  printf("kernel: %u messages dropped, %d received after the overrun\n", drops - dropsBefore, messages);

  // A larger buffer takes the same flood whole.
  int size = 0;
  for (int i = 0; i < 6; ++i) size = TvxNetlinkRaiseReceiveBuffer(sock);
  EXPECT_GE(size, 8192 << 6);
  messages = 0;
  ASSERT_TRUE(makeAndDeleteLinks(20));
  STvxReceiveResult again = TvxNetlinkPollReceive(sock, cb, 1000);
  EXPECT_EQ(again.outcome, TvxReceiveOutcome::Received);
  EXPECT_GE(messages, 40);
  uint32_t dropsAfter = 0;
  ASSERT_TRUE(TvxNetlinkDrops(sock, dropsAfter));
  EXPECT_EQ(dropsAfter, drops);

  // A descriptor that became a socket whose peer is gone: dead, at once.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  close(pair[1]);
  ASSERT_GE(dup2(pair[0], nl_socket_get_fd(sock)), 0);
  close(pair[0]);
  EXPECT_EQ(TvxNetlinkPollReceive(sock, cb, 1000).outcome, TvxReceiveOutcome::Dead);
  nl_cb_put(cb);
  nl_socket_free(sock);
}

}  // namespace
