// The listener thread when things go wrong: a receive buffer overrun, a
// message that cannot be received, an interface that goes away, a driver
// that vanishes, and StartListening raced against itself and against the
// handlers (simulated driver; each test in its own network namespace).
#include "TvxNl80211VendorEventInterface.h"
#include "TvxRecordingListener.h"
#include "TvxVendorSimFixture.h"
#include "TvxVendorStatus.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

uint32_t counterIn(const std::string &a_statistics, const std::string &a_name) {
  size_t at = a_statistics.find(a_name + ": ");
  return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(a_statistics.substr(at + a_name.size() + 2)));
}

void keepEvent(const uint8_t *, size_t, void *a_count) { ++*static_cast<size_t *>(a_count); }

// A member that does not read: the driver does not wait for it, drops what
// does not fit its receive buffer and tells it once (ENOBUFS). The transport
// counts the kernel's drops as lost events, says so in one line, doubles its
// buffer and goes on receiving.
TEST_F(TvxVendorSimTest, OverrunIsCountedAsLostEventsAndReceivingGoesOn) {
  TvxNl80211VendorEventInterface transport;
  size_t received = 0;
  ASSERT_EQ(transport.SetEventCallback(keepEvent, &received), TVX_VENDOR_SUCCESS);
  ASSERT_EQ(transport.Open("tvx0"), TVX_VENDOR_SUCCESS);
  ASSERT_TRUE(tvxWaitUntil([&] { return m_sim.counter("members") == 1; }));
  constexpr long kBurst = 3000;
  control("event id=22 payload=02A5C300097501080900000000 count=" + std::to_string(kBurst));
  // Nobody reads: the driver gets through the burst all the same.
  ASSERT_TRUE(tvxWaitUntil([&] { return m_sim.counter("events_sent") + m_sim.counter("events_dropped") == kBurst; }));
  const long dropped = m_sim.counter("events_dropped");
  ASSERT_GT(dropped, 0);

  testing::internal::CaptureStdout();
  std::vector<int> statuses;
  while (received < static_cast<size_t>(kBurst - dropped) && statuses.size() < 1000)
    statuses.push_back(transport.PollAndDispatch());
  control("event id=24");  // after the overrun the socket works on
  while (received < static_cast<size_t>(kBurst - dropped + 1) && statuses.size() < 1000)
    statuses.push_back(transport.PollAndDispatch());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(received, static_cast<size_t>(kBurst - dropped + 1));
  for (int status : statuses) EXPECT_EQ(status, TVX_VENDOR_SUCCESS);
  EXPECT_EQ(out, "Error: Events lost: " + std::to_string(dropped) + " (receive buffer overrun); receive buffer " +
                     std::to_string(2 * 65536) + " bytes\n");
  std::string statistics = transport.GetStatistics();
  EXPECT_EQ(counterIn(statistics, "Error: Lost events"), static_cast<uint32_t>(dropped)) << statistics;
  EXPECT_EQ(counterIn(statistics, "Total event count"), static_cast<uint32_t>(kBurst - dropped + 1));
  EXPECT_FALSE(transport.Gone());
}

// A message larger than the receive step's buffer (32 KB) is an event
// payload too large: counted as such, never a polling error, and listening
// goes on.
TEST_F(TvxVendorSimTest, EventsTooLargeForTheReceiveBufferAreCounted) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  TvxRecordingListener listener;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(iface->StartListening(&listener));
  // One at a time, each read before the next: two would overrun the buffer.
  for (int i = 0; i < 3; ++i) {
    control("event text=" + std::string(40000, 'A'));
    ASSERT_TRUE(tvxWaitUntil([&] { return m_sim.counter("unread_bytes") == 0; }));
  }
  control("event id=2");
  bool arrived = listener.waitFor(1);
  EXPECT_FALSE(iface->ListeningFailed());
  const std::string statistics = iface->GetStatistics();
  // Closing the interface ends the listener thread: all it logged is out.
  m_lib.CloseInterface(iface);
  m_open.clear();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(arrived) << out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(statistics.substr(statistics.find("Dispatched")),
            "Dispatched event count: 1\nError: Event payload too large: 3\n");
}

// A driver that goes away takes its interface with it: listening notices
// within a second of silence, says why once and ends; nothing repeats.
TEST_F(TvxVendorSimTest, ListeningEndsWhenTheInterfaceIsGone) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  TvxRecordingListener listener;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(iface->StartListening(&listener));
  m_sim.kill();
  ASSERT_EQ(system("ip link del tvx0"), 0);
  bool failed = tvxWaitUntil([&] { return iface->ListeningFailed(); });
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(failed) << out;
  EXPECT_EQ(out, "Error: No more events from tvx0: the interface is gone\n"
                 "Error: Error polling for events: No device open\n");
  EXPECT_TRUE(listener.events().empty());
}

// The driver alone vanishing (the interface stays) is what no kernel shows:
// the socket goes quiet, commands are refused at once, and listening
// neither ends nor logs anything.
TEST_F(TvxVendorSimTest, AVanishedDriverLeavesAQuietSocket) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  TvxRecordingListener listener;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(iface->StartListening(&listener));
  m_sim.kill();
  EXPECT_FALSE(iface->SetPowerMode(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // more than one poll of the listener
  std::string out = testing::internal::GetCapturedStdout();
  // Refused with -ENODEV, as the kernel refuses a command without its driver.
  EXPECT_EQ(out, "Error: nl_recvmsgs failed with -31\n\nError: Failed to issue PowerMode command\n");
  EXPECT_FALSE(iface->ListeningFailed());
}

// Two first StartListening calls at once: one thread, both calls succeed,
// the interface closes cleanly. Many rounds, since the window between the
// check for a listener and the start of the thread is a few instructions:
// two threads released together hit it only when both run at that moment
// (on a loaded two-core machine that may take far more rounds than these).
TEST_F(TvxVendorSimTest, ConcurrentFirstStartListeningStartsOneThread) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    TvxCommandIface *iface = m_lib.OpenInterface("tvx0");
    ASSERT_NE(iface, nullptr);
    TvxRecordingListener first, second;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    bool started[2] = {false, false};
    auto start = [&](int a_which, TvxVendorEventListener *a_listener) {
      ++ready;
      while (!go) {
      }
      started[a_which] = iface->StartListening(a_listener);
    };
    std::thread a(start, 0, &first), b(start, 1, &second);
    while (ready < 2) std::this_thread::yield();
    go = true;
    a.join();
    b.join();
    EXPECT_TRUE(started[0] && started[1]) << "round " << round;
    iface->StopListening();
    control("event id=21");  // wakes the listener thread from its wait
    m_lib.CloseInterface(iface);
  }
}

// A listener that sees whether it was destroyed while one of its handlers
// ran: each handler sleeps a little so that a swap falls inside it.
std::atomic<int> g_calls{0};
std::atomic<int> g_usedAfterDestruction{0};

class TvxWatchedListener : public TvxVendorEventListener {
public:
  ~TvxWatchedListener() override { *m_destroyed = true; }
  void OnLinkStatus(std::unique_ptr<STvxVendorLinkStatus>) override {
    std::shared_ptr<std::atomic<bool>> destroyed = m_destroyed;
    ++g_calls;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (*destroyed) ++g_usedAfterDestruction;
  }

private:
  std::shared_ptr<std::atomic<bool>> m_destroyed = std::make_shared<std::atomic<bool>>(false);
};

// Replacing the listener waits for a handler of the old one to return, so
// that the caller may destroy the old listener at once.
TEST_F(TvxVendorSimTest, AReplacedListenerIsNotInUseOnceStartListeningReturns) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  g_usedAfterDestruction = 0;
  g_calls = 0;
  auto current = std::make_unique<TvxWatchedListener>();
  ASSERT_TRUE(iface->StartListening(current.get()));
  control("event id=22 payload=02A5C300097501080900000000 count=1000000 rate=2000");
  ASSERT_TRUE(tvxWaitUntil([&] { return g_calls > 0; }));
  // Swaps until a good number of handler calls had a chance to overlap one.
  for (int swap = 0; swap < 300 || (g_calls < 200 && swap < 100000); ++swap) {
    auto next = std::make_unique<TvxWatchedListener>();
    ASSERT_TRUE(iface->StartListening(next.get()));
    current = std::move(next);  // the old one goes at once
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  iface->StopListening();
  m_lib.CloseInterface(iface);
  m_open.clear();
  EXPECT_GE(g_calls.load(), 200);
  EXPECT_EQ(g_usedAfterDestruction.load(), 0);
}

}  // namespace
