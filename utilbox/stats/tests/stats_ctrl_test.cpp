// The vendor MIB query on the wire, against a datagram responder of the test
// at a socket path of its own: what the radio's daemon receives and how odd,
// eventful or missing answers end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "ctrl-socket.h"
#include "wireless-tvx.h"

namespace {

// Answers each datagram with the next scripted answers (none: stays silent)
// and keeps what it received.
class responder {
 public:
  responder(const std::string &path, std::vector<std::vector<std::string>> script) : script_(std::move(script)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    thread_ = std::thread([this] { serve(); });
  }
  ~responder() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }

 private:
  void serve() {
    for (size_t turn = 0;; turn++) {
      char buffer[512];
      sockaddr_un from = {};
      socklen_t length = sizeof from;
      timeval limit = {0, 200000};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        turn--;
        continue;
      }
      if (got <= 0) return;
      {
        std::lock_guard<std::mutex> hold(lock_);
        received_.emplace_back(buffer, (size_t)got);
      }
      if (turn >= script_.size()) continue;
      for (const std::string &answer : script_[turn])
        sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), length);
    }
  }
  int fd_ = -1;
  std::mutex lock_;
  std::vector<std::vector<std::string>> script_;
  std::vector<std::string> received_;
  std::thread thread_;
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
  responder daemon(f.dir.file("daemon"), {{"38\n"}, {"<3>CTRL-EVENT-SCAN-STARTED ", "3801"}});
  ASSERT_TRUE(f.open());
  EXPECT_EQ(tvx_mib_query(&f.client, "60070702"), std::optional<std::string>("38\n"));
  EXPECT_EQ(tvx_mib_query(&f.client, "1208200A"), std::optional<std::string>("3801"));  // the event is skipped
  ASSERT_TRUE(wait_for([&] { return daemon.received().size() == 2; }, 5000));
  EXPECT_EQ(daemon.received()[0], expected_request("60070702"));
  EXPECT_EQ(daemon.received()[1], expected_request("1208200A"));
  uint8_t request[TVX_MIB_REQUEST_SIZE];
  std::memset(request, 0xAA, sizeof request);
  tvx_mib_request("11020101", request);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(request), sizeof request), expected_request("11020101"));
}

TEST(StatsCtrl, ARadioThatDoesNotAnswerIsAskedNothingMore) {
  client_fixture f;
  responder daemon(f.dir.file("daemon"), {{}});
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
  responder daemon(f.dir.file("daemon"), {{"01"}});
  ASSERT_TRUE(f.open());
  tvx_mib_close(&f.client);
  EXPECT_NE(access(f.dir.file("client").c_str(), F_OK), 0);
}

}  // namespace
