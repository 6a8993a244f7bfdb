// The vendor MIB query on the wire, against a datagram socket of the test at
// a path of its own standing for the daemon: what the daemon receives, how
// events and missing answers end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "ctrl-socket.h"
#include "wireless-tvx.h"

namespace {

// The daemon's side: a datagram socket at its own path. Its answers are
// queued for the client before the client asks (as a daemon that answers at
// once), so no thread is needed; what it received is read afterwards.
class responder {
 public:
  explicit responder(const std::string &path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
  }
  ~responder() { close(fd_); }
  void answer(const std::string &client, const std::string &text) {
    sockaddr_un to = {};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, client.c_str(), sizeof to.sun_path - 1);
    EXPECT_EQ(sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              (ssize_t)text.size());
  }
  std::vector<std::string> received() {
    std::vector<std::string> all;
    char buffer[512];
    for (ssize_t got; (got = recv(fd_, buffer, sizeof buffer, 0)) >= 0;) all.emplace_back(buffer, (size_t)got);
    return all;
  }

 private:
  int fd_ = -1;
};

struct client_fixture {
  temp_dir dir;
  tvx_mib_client client;
  bool open() { return ctrl_socket_open(&client.ctrl, dir.file("client").c_str(), dir.file("daemon").c_str()); }
  ~client_fixture() { tvx_mib_close(&client); }
};

std::string expected_request(const char *mib) {
  std::string text = std::string("VENDOR 0x02a5c3 127 1800000000000000") + mib;
  return text + std::string(TVX_MIB_REQUEST_SIZE - text.size(), '\0');
}

TEST(StatsCtrl, EachQueryIsOneDatagramOfSixtyFourBytesWithZerosAfterTheText) {
  client_fixture f;
  responder daemon(f.dir.file("daemon"));
  ASSERT_TRUE(f.open());
  daemon.answer(f.dir.file("client"), "38\n");
  EXPECT_EQ(tvx_mib_query(&f.client, "60070702"), std::optional<std::string>("38\n"));
  daemon.answer(f.dir.file("client"), "<3>CTRL-EVENT-SCAN-STARTED ");
  daemon.answer(f.dir.file("client"), "3801");
  EXPECT_EQ(tvx_mib_query(&f.client, "1208200A"), std::optional<std::string>("3801"));  // the event is skipped
  // The stock daemons' other answers: nothing at all when the driver's reply
  // has no data (an empty datagram, not a time-out), "FAIL" on a refusal.
  daemon.answer(f.dir.file("client"), "");
  EXPECT_EQ(tvx_mib_query(&f.client, "11020101"), std::optional<std::string>(""));
  daemon.answer(f.dir.file("client"), "FAIL\n");
  EXPECT_EQ(tvx_mib_query(&f.client, "11020104"), std::optional<std::string>("FAIL\n"));
  EXPECT_FALSE(f.client.silent);
  EXPECT_EQ(daemon.received(), (std::vector<std::string>{expected_request("60070702"), expected_request("1208200A"),
                                                         expected_request("11020101"), expected_request("11020104")}));
  uint8_t request[TVX_MIB_REQUEST_SIZE];
  std::memset(request, 0xAA, sizeof request);
  tvx_mib_request("11020101", request);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(request), sizeof request), expected_request("11020101"));
}

TEST(StatsCtrl, ARadioThatDoesNotAnswerIsAskedNothingMore) {
  client_fixture f;
  responder daemon(f.dir.file("daemon"));
  ASSERT_TRUE(f.open());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tvx_mib_query(&f.client, "11020101"), std::nullopt);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(TVX_MIB_TIMEOUT_MS));
  EXPECT_TRUE(f.client.silent);
  EXPECT_EQ(tvx_mib_query(&f.client, "11020104"), std::nullopt);
  EXPECT_EQ(daemon.received().size(), 1u);  // the second query was never sent
}

TEST(StatsCtrl, NoDaemonNoSocketLeftBehind) {
  client_fixture f;
  EXPECT_FALSE(f.open());
  EXPECT_NE(access(f.dir.file("client").c_str(), F_OK), 0);
  EXPECT_EQ(tvx_mib_query(&f.client, "11020101"), std::nullopt);
  responder daemon(f.dir.file("daemon"));
  ASSERT_TRUE(f.open());
  tvx_mib_close(&f.client);
  EXPECT_NE(access(f.dir.file("client").c_str(), F_OK), 0);
}

}  // namespace
