// Uevent definitions and the naming of uevents.
#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "event-netlink.h"
#include "service-event.h"

namespace {

// Passes the text with its explicit length, so it needs no terminating NUL, together with a fixed
// definition-file path.
uev_define *parse(const std::string &text) {
  return uev_define_parse(text.data(), text.size(), "/etc/evdefs/test.json");
}

// Ends each text with a NUL, which a std::string keeps inside it: {"a", "b=1"} gives the 6 bytes a
// NUL b = 1 NUL.
std::string uevent(std::initializer_list<const char *> texts) {
  std::string datagram;
  for (const char *text : texts) {
    datagram += text;
    datagram += '\0';
  }
  return datagram;
}

class UeventTest : public ::testing::Test {
 protected:
  // Releases the definitions added with netlink_defines_add, so each test starts with none.
  void TearDown() override { netlink_defines_free(); }

  // Passes the size as well, so the embedded NULs between fields are part of the datagram.
  bool resolve(const std::string &datagram, std::string *name, service_env *env) {
    return netlink_uevent_resolve(datagram.data(), datagram.size(), name, env);
  }
};

TEST_F(UeventTest, DefinitionFiles) {
  // The rejected texts are not JSON, an array, a definition without properties, a non-string
  // event, and properties given as an array.
  EXPECT_EQ(parse("nope"), nullptr);
  EXPECT_EQ(parse("[]"), nullptr);
  EXPECT_EQ(parse("{\"event\":\"x\"}"), nullptr);
  EXPECT_EQ(parse("{\"event\":1,\"properties\":{}}"), nullptr);
  EXPECT_EQ(parse("{\"event\":\"x\",\"properties\":[]}"), nullptr);
  uev_define *define = parse(
      "{\"event\":\"usb-disk\",\"properties\":{\"SUBSYSTEM\":\"block\",\"N\":3,"
      "\"A_VERY_LONG_PROPERTY_NAME\":\"v\"},\"attributes\":{\"removable\":\"1\",\"bad\":[]}}");
  ASSERT_NE(define, nullptr);
  EXPECT_EQ(define->event, "usb-disk");
  ASSERT_EQ(define->properties.size(), 2u) << "a non-string property is skipped";
  EXPECT_EQ(define->properties[0].name, "SUBSYSTEM");
  EXPECT_EQ(define->properties[1].name, "A_VERY_LONG_PRO") << "names are cut to 15 bytes";
  // The array attribute "bad" is skipped just like the numeric property.
  ASSERT_EQ(define->attributes.size(), 1u);
  EXPECT_EQ(define->attributes[0].name, "removable");
  // This definition is never handed to netlink_defines_add, so the test deletes it itself.
  delete define;
}

TEST_F(UeventTest, MatchingNamesTheEvent) {
  netlink_defines_add(parse("{\"event\":\"net-change\",\"properties\":"
                            "{\"SUBSYSTEM\":\"net\",\"ACTION\":\"change\"}}"));
  std::string name;
  service_env env;
  // The header before '@' and the field NOEQUALS, which has no '=', are not KEY=VALUE pairs.
  ASSERT_TRUE(resolve(uevent({"change@/devices/virtual/net/va", "ACTION=change",
                              "SUBSYSTEM=net", "INTERFACE=va", "NOEQUALS"}),
                      &name, &env));
  EXPECT_EQ(name, "net-change");
  // The environment keeps the KEY=VALUE fields in their datagram order, without the header or
  // NOEQUALS.
  EXPECT_EQ(env.pairs, (std::vector<std::pair<std::string, std::string>>{
                           {"ACTION", "change"}, {"SUBSYSTEM", "net"}, {"INTERFACE", "va"}}));

  // A property with another value: no match, the action word names the event.
  env = {};
  ASSERT_TRUE(resolve(uevent({"add@/devices/virtual/net/va", "ACTION=add", "SUBSYSTEM=net"}),
                      &name, &env));
  // With no definition matching, the name is the header's word before '@'.
  EXPECT_EQ(name, "add");

  // Without a header there is no action word and no name.
  env = {};
  EXPECT_FALSE(resolve(uevent({"ACTION=add", "SUBSYSTEM=net"}), &name, &env));

  // A missing sysfs attribute makes a definition match no uevent with a DEVPATH.
  netlink_defines_add(parse("{\"event\":\"attr\",\"properties\":{\"SUBSYSTEM\":\"tty\"},"
                            "\"attributes\":{\"no_such_attribute\":\"1\"}}"));
  env = {};
  // This uevent has a DEVPATH, so the missing attribute is checked, the definition fails, and the
  // action word names the event.
  ASSERT_TRUE(resolve(uevent({"add@/devices/none", "ACTION=add", "DEVPATH=/devices/none",
                              "SUBSYSTEM=tty"}),
                      &name, &env));
  EXPECT_EQ(name, "add");
  env = {};
  ASSERT_TRUE(resolve(uevent({"add@/devices/none", "ACTION=add", "SUBSYSTEM=tty"}), &name, &env));
  EXPECT_EQ(name, "attr") << "without a DEVPATH attributes are not checked";
}

TEST_F(UeventTest, TruncatedAndEmptyDatagrams) {
  std::string name;
  service_env env;
  EXPECT_FALSE(resolve("", &name, &env));
  // With no NUL at all, the whole text is the header, and its word before '@' still names the
  // event.
  std::string cut = "change@/devices/x";  // no terminating NUL
  ASSERT_TRUE(resolve(cut, &name, &env));
  EXPECT_EQ(name, "change");
  // The last field, B=2, has no NUL after it and still counts, so the pairs are A=1 and B=2.
  std::string unterminated = uevent({"add@/d", "A=1"}) + "B=2";
  env = {};
  ASSERT_TRUE(resolve(unterminated, &name, &env));
  EXPECT_EQ(env.pairs.size(), 2u);
}

// The routing socket is edge-triggered: after a truncated message the reader
// must still take the messages queued behind it.
TEST(RouteSocket, TruncatedMessageDoesNotHideLaterOnes) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  // Nonblocking, so once the queue is empty the reader's loop gets an error instead of waiting
  // forever.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  // 1 MiB buffers let the 64 KiB datagram and the link message behind it both wait in the queue.
  int buffer = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  std::string huge(64 * 1024, '\0');  // longer than the reader's buffer
  ASSERT_EQ(send(fds[1], huge.data(), huge.size(), 0), ssize_t(huge.size()));
  struct {
    struct nlmsghdr header;
    struct ifinfomsg info;
  } created = {};
  created.header.nlmsg_len = NLMSG_LENGTH(sizeof created.info);
  created.header.nlmsg_type = RTM_NEWLINK;
  created.info.ifi_family = AF_UNSPEC;
  // All change bits are set; with RTM_NEWLINK this queues "interface-create".
  created.info.ifi_change = 0xffffffffu;
  ASSERT_EQ(send(fds[1], &created, created.header.nlmsg_len, 0), ssize_t(created.header.nlmsg_len));

  netlink_service_handle_route(fds[0]);
  launchd_event *event = event_service_queue_first();
  ASSERT_NE(event, nullptr) << "the message after the truncated one was not read";
  EXPECT_EQ(event->name, "interface-create");
  // Clears the event queue so the other tests start without this event.
  event_service_queue_clear();
  close(fds[0]);
  close(fds[1]);
}

// The walk of a routing datagram: link messages queue their events up to
// NLMSG_DONE; an error message or a length that does not fit is a fault
// with its text (launchd exits with it). The error code comes from the wire:
// even INT_MIN must give a text.
TEST(RouteDatagram, EventsAndFaults) {
  struct link_message {
    struct nlmsghdr header;
    struct ifinfomsg info;
  };
  struct error_message {
    struct nlmsghdr header;
    struct nlmsgerr error;
  };
  auto link = [](uint16_t type, unsigned change) {
    link_message m = {};
    m.header.nlmsg_len = NLMSG_LENGTH(sizeof m.info);
    m.header.nlmsg_type = type;
    m.info.ifi_family = AF_UNSPEC;
    m.info.ifi_change = change;
    return std::string(reinterpret_cast<const char *>(&m), sizeof m);
  };
  auto error = [](int code) {
    error_message m = {};
    m.header.nlmsg_len = NLMSG_LENGTH(sizeof m.error);
    m.header.nlmsg_type = NLMSG_ERROR;
    m.error.error = code;
    return std::string(reinterpret_cast<const char *>(&m), sizeof m);
  };
  struct nlmsghdr done = {};
  // NLMSG_LENGTH(0) is the header alone, with no payload.
  done.nlmsg_len = NLMSG_LENGTH(0);
  done.nlmsg_type = NLMSG_DONE;
  std::string done_text(reinterpret_cast<const char *>(&done), sizeof done);
  std::string cut = link(RTM_NEWLINK, 0xffffffffu);
  // A link message is 32 bytes (a 16-byte header and a 16-byte ifinfomsg); cutting 4 leaves 28
  // bytes whose header still claims 32, which gives "remains 28 bytes".
  cut.resize(cut.size() - 4);

  struct route_case {
    const char *what;
    std::string datagram;
    bool ok;
    std::string fault;
    std::vector<std::string> events;
  } cases[] = {
      {"two links then done", link(RTM_NEWLINK, 0xffffffffu) + link(RTM_DELLINK, 0) + done_text +
                                  link(RTM_NEWLINK, 0xffffffffu),
       true, "", {"interface-create", "interface-destroy"}},
      {"error -1", link(RTM_NEWLINK, 0xffffffffu) + error(-1), false, "netlink error (1), Operation not permitted",
       {"interface-create"}},
      {"error INT_MIN", error(INT_MIN), false, "netlink error (2147483648), Unknown error", {}},
      {"acknowledgement", error(0), false, "netlink communication error ...", {}},
      {"length past the end", cut, false, "netlink packet remains 28 bytes, not parsed.", {}},
      {"bytes after the last message", link(RTM_DELLINK, 0) + std::string(8, '\0'), false,
       "netlink packet remains 8 bytes, not parsed.", {"interface-destroy"}},
  };
  for (route_case &c : cases) {
    SCOPED_TRACE(c.what);
    // A uint64_t vector gives an 8-byte aligned copy, so the headers can be read in place: 28
    // bytes round up to 4 words, while the original size is what gets passed.
    std::vector<uint64_t> aligned((c.datagram.size() + 7) / 8);
    std::memcpy(aligned.data(), c.datagram.data(), c.datagram.size());
    std::string fault;
    EXPECT_EQ(netlink_route_datagram(reinterpret_cast<const char *>(aligned.data()), c.datagram.size(), &fault),
              c.ok);
    EXPECT_EQ(fault, c.fault);
    std::vector<std::string> names;
    // Takes each queued event off the queue, so the queue is empty again before the next case.
    while (launchd_event *event = event_service_queue_first()) {
      names.push_back(event->name);
      event_service_queue_del(event);
    }
    EXPECT_EQ(names, c.events);
  }
}

}  // namespace
