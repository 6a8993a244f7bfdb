// Vendor events end to end: multicast by the simulated driver, libnl and
// the shim, the listener thread, decoding, the drop set and the counters.
#include "TvxNl80211VendorEventInterface.h"
#include "TvxRecordingListener.h"
#include "TvxVendorStatus.h"
#include "TvxVendorSimFixture.h"

#include <atomic>
#include <set>
#include <thread>

namespace {

// This payload for event 22 decodes to "status peer0=2 conn=1 tx=8 rx=9" in the expected list
// below.
const std::string kLinkStatus = "02A5C300097501080900000000";

TEST_F(TvxVendorSimTest, InjectedEventsArriveDecoded) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  TvxRecordingListener listener;
  ASSERT_TRUE(iface->StartListening(&listener));
  control("event id=2");
  control("event id=5 payload=2A");
  control("event id=22 payload=" + kLinkStatus);
  control("event id=28 payload=000000000302");
  // The 16 zero bytes and the little-endian fields give seq 9, class 4, service 5, two one-byte
  // fields, N = 3 and three payload bytes. That is 26 + 3 = 29 bytes.
  control("event id=254 payload=" + std::string(32, '0') + "0900" "0400" "0500" "01" "02" "0300" "AABBCC");
  ASSERT_TRUE(iface->LinkMeasureReq({{2, 0xA5, 0xC3, 0, 9, 0x75}, 10, 20}));  // answered by events 20, 21
  ASSERT_TRUE(iface->DeviceReset());                                           // answered by event 24
  // 8 = five injected events, two answering LinkMeasureReq and one answering DeviceReset.
  ASSERT_TRUE(listener.waitFor(8));
  EXPECT_EQ(listener.events(),
            (std::vector<std::string>{"start", "thermal 42", "status peer0=2 conn=1 tx=8 rx=9", "dbsc-state 3<-2",
                                      "dhi seq=9 class=4 service=5 n=3 bytes=29", "report tx=10 mcs=9 ts=305419896",
                                      "measure-complete", "reset"}));
  // The counters are updated right after the listener returns.
  EXPECT_TRUE(tvxWaitUntil([&] { return iface->GetStatistics().find("Total event count: 8\n") == 0; }));
  std::string statistics = iface->GetStatistics();
  // rfind with position 0 is a prefix test, so the statistics must start with the total count.
  EXPECT_EQ(statistics.rfind("Total event count: 8\nTotal event bytes: ", 0), 0u) << statistics;
  EXPECT_NE(statistics.find("Dispatched event count: 8\n"), std::string::npos) << statistics;
  EXPECT_EQ(statistics.find("Error:"), std::string::npos) << statistics;
}

TEST_F(TvxVendorSimTest, MalformedEventsAreCountedAndDropped) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  TvxRecordingListener listener;
  ASSERT_TRUE(iface->StartListening(&listener));
  // 14 hex pairs make a 14-byte message with event id 2 at byte 10 and no payload.
  const std::string good = "0000000000000000000002000000";  // event 2, 14 bytes
  const std::vector<std::string> malformed{
      "event id=2 ifindex=none",                   // No such interface
      "event id=2 ifindex=999",                    // Mismatched interface
      "event id=2 gcmd=5",                         // Wrong event type
      "event id=2 vendor=none",                    // Missing vendor id
      "event id=2 subcmd=none",                    // Missing vendor id
      "event id=2 vendor=0x001374",                // Wrong vendor id
      "event id=2 nodata",                         // Event has no data
      "event data=000000",                         // Event payload too small
      "event text=" + std::string(2205, 'A'),      // Event payload too large
      "event text=TVX EVT 1 2 3 28",               // Parsing error
      "event text=a b c d e 29 " + good + "0",     // Decoding error (odd)
      "event text=a b c d e 2050 " + std::string(2050, '0'),  // Decoding error (oversize)
      "event id=2 digits=30",                      // Invalid size (field 5 disagrees)
      "event record=00000000000000000000020000",   // Invalid size (13 bytes)
      "event record=0000000000000000010005000000", // Invalid payload size
      "event id=5 payload=0102",                   // decoded, but a failed dispatch
      "event id=99 payload=01",                    // unknown id: accepted, ignored
  };
  // Decoding and dispatch errors go to standard output, so it is captured around the injections.
  testing::internal::CaptureStdout();
  for (const auto &request : malformed) control(request);
  control("event id=24");
  // Only event 24 reaches the listener. Waiting for it also ensures the injections before it have
  // been processed.
  bool arrived = listener.waitFor(1);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(arrived) << out;
  EXPECT_EQ(listener.events(), std::vector<std::string>{"reset"});
  EXPECT_NE(out.find("Error: Temp status unexpected len: 2. Expected: 1\nError: Failed to send a client event\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("Error: Hex to Bin bad input: inlen 29 outlen 1024\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: Hex to Bin bad input: inlen 2050 outlen 1024\n"), std::string::npos) << out;
  // 3 events are counted: id 5 (failed dispatch), id 99 (unknown and ignored) and id 24. The
  // rejected requests appear only as error counters.
  EXPECT_TRUE(tvxWaitUntil([&] { return iface->GetStatistics().find("Total event count: 3\n") == 0; }));
  std::string statistics = iface->GetStatistics();
  std::string totals = statistics.substr(0, statistics.find("Error:"));
  EXPECT_EQ(totals.substr(0, totals.find("Total event bytes")), "Total event count: 3\n") << statistics;
  // The counted message sizes are 14 + 2 for id 5, 14 + 1 for id 99 and 14 for id 24.
  EXPECT_NE(totals.find("Event payload bytes: " + std::to_string(16 + 15 + 14) + "\nDispatched event count: 3\n"),
            std::string::npos) << statistics;
  // Both "vendor=none" and "subcmd=none" count as Missing vendor id. The odd and oversize text
  // events count as Decoding error, and "digits=30" plus the 13-byte record count as Invalid size.
  EXPECT_EQ(statistics.substr(statistics.find("Error:")),
            "Error: No such interface: 1\nError: Mismatched interface: 1\nError: Wrong event type: 1\n"
            "Error: Missing vendor id: 2\nError: Wrong vendor id: 1\nError: Event has no data: 1\n"
            "Error: Event payload too small: 1\nError: Event payload too large: 1\nError: Parsing error: 1\n"
            "Error: Decoding error: 2\nError: Invalid size: 2\nError: Invalid payload size: 1\n");
}

TEST_F(TvxVendorSimTest, DropSetDropsSilently) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  TvxRecordingListener listener;
  std::set<int> drop{2, 5};
  ASSERT_TRUE(iface->SetEventIdFilter(&drop));
  ASSERT_TRUE(iface->StartListening(&listener));
  testing::internal::CaptureStdout();
  control("event id=2");
  // The same request prints a length error in the malformed-event test. The empty output here
  // shows the drop happens before that check.
  control("event id=5 payload=0102");  // dropped before its size is checked
  control("event id=24");
  bool arrived = listener.waitFor(1);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(listener.events(), std::vector<std::string>{"reset"});
  EXPECT_EQ(out, "");
}

TEST_F(TvxVendorSimTest, ListeningNeedsAListenerAndAnEventTransport) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  EXPECT_FALSE(iface->StartListening(nullptr));
  TvxRecordingListener first, second;
  ASSERT_TRUE(iface->StartListening(&first));
  control("event id=2");
  ASSERT_TRUE(first.waitFor(1));
  // Restarting with another listener redirects later events. The first listener receives nothing
  // more.
  ASSERT_TRUE(iface->StartListening(&second));  // only the pointer changes
  control("event id=24");
  ASSERT_TRUE(second.waitFor(1));
  EXPECT_EQ(first.events(), std::vector<std::string>{"start"});
  EXPECT_EQ(second.events(), std::vector<std::string>{"reset"});
}

// A C-style callback. a_events is the context pointer passed to SetEventCallback, and each event's
// bytes are copied out.
void recordEvent(const uint8_t *a_event, size_t a_size, void *a_events) {
  static_cast<std::vector<std::vector<uint8_t>> *>(a_events)->emplace_back(a_event, a_event + a_size);
}

TEST_F(TvxVendorSimTest, EventTransportStatesAndPolling) {
  TvxNl80211VendorEventInterface transport;
  std::vector<std::vector<uint8_t>> events;
  // Before Open there is no device to poll, and before SetEventCallback there is nothing to clear.
  EXPECT_EQ(transport.PollAndDispatch(), TVX_VENDOR_NO_DEVICE);
  EXPECT_EQ(transport.ClearEventCallback(), TVX_VENDOR_NO_LISTENER);
  EXPECT_EQ(transport.SetEventCallback(nullptr, nullptr), TVX_VENDOR_INVALID_PARAMETER);
  ASSERT_EQ(transport.SetEventCallback(recordEvent, &events), TVX_VENDOR_SUCCESS);
  EXPECT_EQ(transport.SetEventCallback(recordEvent, &events), TVX_VENDOR_ALREADY_EXISTS);
  ASSERT_EQ(transport.Open("tvx0"), TVX_VENDOR_SUCCESS);
  EXPECT_EQ(transport.Open("tvx0"), TVX_VENDOR_ALREADY_EXISTS);
  // Polling waits until the simulator's "members" counter shows this transport joined, otherwise
  // events could be sent before anyone listens.
  ASSERT_TRUE(tvxWaitUntil([&] { return m_sim.counter("members") == 1; }));
  EXPECT_EQ(transport.PollAndDispatch(), TVX_VENDOR_NO_DATA);  // one second without events
  control("event id=5 payload=2A count=3 rate=100");  // paced: one every 10 ms
  ASSERT_TRUE(tvxWaitUntil([&] {
    int status = transport.PollAndDispatch();
    // While paced events arrive, a poll may time out between them, so NO_DATA is allowed alongside
    // SUCCESS.
    EXPECT_TRUE(status == TVX_VENDOR_SUCCESS || status == TVX_VENDOR_NO_DATA) << status;
    return events.size() >= 3;
  }));
  EXPECT_EQ(events.size(), 3u);
  // 14-byte header with length 1 at byte 8 and id 5 at byte 10, followed by the single payload
  // byte.
  EXPECT_EQ(events[0], (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5, 0, 0, 0, 0x2A}));
  EXPECT_EQ(transport.Close(), TVX_VENDOR_SUCCESS);
  // A second Close finds no device, which shows Close moved the transport back to its unopened
  // state.
  EXPECT_EQ(transport.Close(), TVX_VENDOR_NO_DEVICE);
  EXPECT_EQ(transport.ClearEventCallback(), TVX_VENDOR_SUCCESS);
  EXPECT_NE(transport.GetStatistics().find("Dispatched event count: 3\n"), std::string::npos);  // kept after Close
}

// Listener threads started and stopped many times while another thread
// sends commands on a second interface object and swaps its listener.
// Run it under ThreadSanitizer as the README says.
TEST_F(TvxVendorSimTest, ListenerRestartsWhileCommandsRun) {
  TvxCommandIface *commands = open();
  ASSERT_NE(commands, nullptr);
  TvxRecordingListener swapped[2];
  ASSERT_TRUE(commands->StartListening(&swapped[0]));
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0}, failed{0};
  std::thread sender([&] {
    // Odd i sends SetPowerMode(1) and even i sends QueryMib. Each pass also swaps the listener, so
    // restarts overlap commands on the same object.
    for (int i = 0; !stop; ++i) {
      uint8_t reply[8];
      size_t size = sizeof reply;
      bool ok = i % 2 ? commands->SetPowerMode(static_cast<uint8_t>(i % 2))
                      : commands->QueryMib({0x61, 0x7f, 1, 1}, reply, size);
      ++(ok ? sent : failed);
      commands->StartListening(&swapped[i % 2]);
    }
  });
  for (int round = 0; round < 8; ++round) {
    TvxCommandIface *iface = m_lib.OpenInterface("tvx0");
    ASSERT_NE(iface, nullptr);
    TvxRecordingListener listener;
    // At least two members means both interfaces are listening before the event is sent, so the
    // round's event reaches both.
    ASSERT_TRUE(tvxWaitUntil([&] { return m_sim.counter("members") >= 2; }));
    ASSERT_TRUE(iface->StartListening(&listener));
    control("event id=21");
    EXPECT_TRUE(listener.waitFor(1)) << "round " << round;
    m_lib.CloseInterface(iface);
    // Waiting for the count to fall back to 1 ensures Close has finished before the next round
    // opens a new interface.
    ASSERT_TRUE(tvxWaitUntil([&] { return m_sim.counter("members") == 1; }));
  }
  stop = true;
  sender.join();
  EXPECT_GT(sent.load(), 0);
  // No command may fail while listener threads start and stop on either object.
  EXPECT_EQ(failed.load(), 0);
  // The last rounds' events may still be on their way to the swapped listener.
  auto delivered = [&] { return swapped[0].events().size() + swapped[1].events().size(); };
  EXPECT_TRUE(tvxWaitUntil([&] { return delivered() >= 8; }));
  // Each of the 8 rounds sends one event 21, which also reaches whichever swapped listener is
  // current. The two together must see exactly 8.
  EXPECT_EQ(delivered(), 8u);
}

}  // namespace
