// The interface list and interface queries against real interfaces: a veth
// pair with addresses and routes in a network namespace of the test's own
// (the whole test program moves into it).
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "child.h"
#include "ioctlreq.h"
#include "iflist.h"
#include "logging.h"
#include "namespace_prep.h"

namespace {

// Formats a raw address of the given family, giving "?" when inet_ntop rejects it.
std::string text_of(int family, const uint8_t *addr) {
  char buf[INET6_ADDRSTRLEN];
  return inet_ntop(family, addr, buf, sizeof(buf)) ? buf : "?";
}

// Lowercase hex bytes joined by colons, as ip prints them; four bytes of buffer hold ":xx" and its
// terminator, and a hwaddr_len of 0 gives an empty string.
std::string mac_of(const iflist_iface *iface) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < iface->hwaddr_len; i++) {
    std::snprintf(byte, sizeof(byte), i ? ":%02x" : "%02x", iface->hwaddr[i]);
    text += byte;
  }
  return text;
}

// Each address as "text/prefix", in the list's own order, which the dump-order check relies on.
std::vector<std::string> addresses(const iflist_iface *iface) {
  std::vector<std::string> result;
  for (const iflist_addr *a = iface->addrs.head; a; a = a->next)
    result.push_back(text_of(a->family, a->addr) + "/" + std::to_string(a->prefix_len));
  return result;
}

std::vector<std::string> routes(const iflist_iface *iface) {
  std::vector<std::string> result;
  for (const iflist_route *r = iface->routes.head; r; r = r->next)
    result.push_back((r->has_dst ? text_of(r->family, r->dst) : "default") + "/" +
                     std::to_string(r->dst_len) + " via " +
                     (r->has_gateway ? text_of(r->family, r->gateway) : "-"));
  return result;
}

// An ASSERT in a helper ends only the helper, so a failed command is reported but the calling test
// carries on.
void sh(const std::string &command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The suite set-up moves the test program into fresh network and mount namespaces once; any
// failure is kept in s_skip, so every test skips with that reason instead of failing.
class IflistTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      s_skip = std::string("cannot unshare network and mount namespaces: ") + std::strerror(errno);
      return;
    }
    // sysfs of the new network namespace, so /sys/class/net shows our links.
    if (!ns_prepare({{ns_step::sysfs, "/sys", ""}}, &s_skip)) return;
    // tva0 gets two IPv4 addresses, one IPv6 address (nodad, so no duplicate detection comes
    // first), a default route, a gateway route of each family and a route in table 100; tvc0 and
    // tvd0 stay down with no addresses.
    const char *setup =
        "ip link add name tva0 address 02:00:00:00:0a:01 type veth peer name tvb0 "
        "address 02:00:00:00:0b:01 && "
        "ip link set tva0 up && ip link set tvb0 up && ip link set lo up && "
        "ip addr add 10.77.0.1/24 dev tva0 && ip addr add 10.77.1.1/16 dev tva0 && "
        "ip addr add 10.77.0.2/24 dev tvb0 && "
        "ip -6 addr add fd00:77::1/64 dev tva0 nodad && "
        "ip route add default via 10.77.0.2 dev tva0 && "
        "ip route add 192.0.2.0/24 via 10.77.0.2 dev tva0 && "
        "ip -6 route add fd00:88::/48 via fd00:77::2 dev tva0 && "
        "ip route add 198.51.100.0/24 via 10.77.0.2 dev tva0 table 100 && "
        "ip link add name tvc0 type veth peer name tvd0";
    if (std::system(setup) != 0) s_skip = "cannot create veth interfaces with ip";
  }

  // Each test starts from a fresh snapshot taken after the suite set-up, and TearDown frees it
  // again.
  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    ASSERT_EQ(iflist_read(&m_list), 0);
  }
  void TearDown() override { iflist_free(&m_list); }

  static std::string s_skip;
  iflist m_list = {};
};
std::string IflistTest::s_skip;

TEST_F(IflistTest, SnapshotOfLinksAddressesAndRoutes) {
  // Five interfaces: lo plus both ends of the two veth pairs.
  EXPECT_EQ(m_list.count, 5u);
  std::vector<std::string> names;
  for (iflist_iface *i = m_list.head; i; i = i->next) names.push_back(i->name);
  EXPECT_THAT(names, testing::UnorderedElementsAre("lo", "tva0", "tvb0", "tvc0", "tvd0"));

  iflist_iface *a = iflist_find(&m_list, "tva0");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->index, (int)if_nametoindex("tva0"));
  EXPECT_EQ(iflist_find_index(&m_list, a->index), a);
  EXPECT_TRUE(a->up);
  EXPECT_EQ(mac_of(a), "02:00:00:00:0a:01");
  EXPECT_EQ(a->parent_index, 0);
  // A superset, since the kernel may add addresses of its own, such as an IPv6 link-local one on
  // an up link.
  EXPECT_THAT(addresses(a), testing::IsSupersetOf({"10.77.0.1/24", "10.77.1.1/16", "fd00:77::1/64"}));
  EXPECT_EQ(addresses(a)[0], "10.77.0.1/24") << "dump order";
  EXPECT_THAT(routes(a), testing::IsSupersetOf({"default/0 via 10.77.0.2", "10.77.0.0/24 via -",
                                                "192.0.2.0/24 via 10.77.0.2",
                                                "fd00:88::/48 via fd00:77::2"}));
  for (const std::string &route : routes(a)) {
    // Only main-table routes appear: neither the local table's host route for the interface
    // address nor the route put in table 100.
    EXPECT_THAT(route, testing::Not(testing::StartsWith("10.77.0.1/32"))) << "local table left out";
    EXPECT_THAT(route, testing::Not(testing::StartsWith("198.51.100.0"))) << "table 100 left out";
  }

  iflist_iface *c = iflist_find(&m_list, "tvc0");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->up);
  EXPECT_TRUE(addresses(c).empty());
  EXPECT_TRUE(routes(c).empty());
  // Lookup by name needs the whole name, so neither a prefix nor a longer name matches.
  EXPECT_EQ(iflist_find(&m_list, "tv"), nullptr);
  EXPECT_EQ(iflist_find(&m_list, "tva0x"), nullptr);
}

TEST_F(IflistTest, CountersAre64BitAndMove) {
  iflist_iface *a = iflist_find(&m_list, "tva0");
  ASSERT_NE(a, nullptr);
  uint64_t tx_before = a->counters.tx_packets;
  uint64_t bytes_before = a->counters.tx_bytes;
  // Ten datagrams to a neighbour on tva0's link (10.77.0.2 is local here).
  sh("ip neigh replace 10.77.0.9 lladdr 02:00:00:00:00:09 dev tva0");
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, "10.77.0.9", &to.sin_addr);
  char payload[1000] = {};
  for (int i = 0; i < 10; i++)
    ASSERT_EQ(sendto(sock, payload, sizeof(payload), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
              (ssize_t)sizeof(payload));
  close(sock);
  // A second snapshot, so the counters can be compared with those m_list read before sending.
  iflist list = {};
  ASSERT_EQ(iflist_read(&list), 0);
  iflist_iface *after = iflist_find(&list, "tva0");
  ASSERT_NE(after, nullptr);
  EXPECT_GE(after->counters.tx_packets, tx_before + 10);
  // A lower bound: each datagram is the 1000-byte payload plus at least the 20-byte IPv4 and
  // 8-byte UDP headers.
  EXPECT_GE(after->counters.tx_bytes, bytes_before + 10 * 1028);
  iflist_iface *b = iflist_find(&list, "tvb0");
  ASSERT_NE(b, nullptr);
  // tvb0 is tva0's peer, so whatever one end sends, the other receives.
  EXPECT_GE(b->counters.rx_packets, 10u);
  iflist_free(&list);
  // iflist_free leaves the list empty again.
  EXPECT_EQ(list.head, nullptr);
}

TEST_F(IflistTest, ParentIndexFromSysfs) {
  // sysfs takes no new files: a folder laid over /sys/class/net gives tvb0 a
  // "parent" file naming tva0, beside the real entries.
  temp_dir fake;
  fake.write("net/tvb0/parent", "tva0\n");
  fake.write("net/tvb0/ifindex", std::to_string(if_nametoindex("tvb0")) + "\n");
  // tvd0's parent text is a path rather than an interface name, so it must give no parent.
  fake.write("net/tvd0/parent", "../../../etc/x\n");
  fake.write("net/tvd0/ifindex", std::to_string(if_nametoindex("tvd0")) + "\n");
  // The fake folder is the upper of the two lower layers, so its files win over real entries at
  // the same path.
  std::string options = "lowerdir=" + fake.file("net") + ":/sys/class/net";
  if (mount("overlay", "/sys/class/net", "overlay", 0, options.c_str()) != 0)
    GTEST_SKIP() << "overlay over /sys/class/net: " << std::strerror(errno);
  iflist list = {};
  int rc = iflist_read(&list);
  // Unmounted before the assertion, so a failed read does not leave the overlay in place for later
  // tests.
  umount("/sys/class/net");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(iflist_find(&list, "tvb0")->parent_index, (int)if_nametoindex("tva0"));
  EXPECT_EQ(iflist_find(&list, "tvd0")->parent_index, 0) << "a path is no interface name";
  // tva0 has no parent file in either layer.
  EXPECT_EQ(iflist_find(&list, "tva0")->parent_index, 0);
  iflist_free(&list);
}

TEST_F(IflistTest, EthtoolQueries) {
  ioctlreq_link_info settings = {};
  ASSERT_EQ(ioctlreq_link_settings("tva0", &settings), 0);
  EXPECT_EQ(settings.speed, 10000u);  // what veth reports
  EXPECT_STREQ(ioctlreq_duplex_name(settings.duplex), "full");
  EXPECT_STREQ(ioctlreq_yes_no(settings.autoneg), "no");
  bool up = false;
  ASSERT_EQ(ioctlreq_link_state("tva0", &up), 0);
  EXPECT_TRUE(up);
  ASSERT_EQ(ioctlreq_link_state("tvc0", &up), 0);
  EXPECT_FALSE(up);
  uint8_t mac[6];
  EXPECT_EQ(ioctlreq_link_settings("nosuch0", &settings), -1);
  EXPECT_EQ(ioctlreq_link_state("nosuch0", &up), -1);
  EXPECT_EQ(ioctlreq_perm_mac("nosuch0", mac), -1);
  // A name longer than the kernel's interface name limit fails the same way as an unknown one.
  EXPECT_EQ(ioctlreq_link_state("an-interface-name-too-long", &up), -1);
}

// Only the values 0 and 1 have words; any other value gives a null pointer.
TEST(IoctlreqWords, DuplexAndYesNo) {
  EXPECT_STREQ(ioctlreq_duplex_name(0), "half");
  EXPECT_STREQ(ioctlreq_duplex_name(1), "full");
  EXPECT_EQ(ioctlreq_duplex_name(2), nullptr);
  EXPECT_EQ(ioctlreq_duplex_name(0xff), nullptr);
  EXPECT_STREQ(ioctlreq_yes_no(0), "no");
  EXPECT_STREQ(ioctlreq_yes_no(1), "yes");
  EXPECT_EQ(ioctlreq_yes_no(2), nullptr);
}

}  // namespace
