// Bad input and load: malformed definitions and requests, a datagram storm,
// 1000 definitions at once, subscribers coming and going while events flow
// and one that never reads. The manager keeps running, leaks no descriptor,
// leaves no zombie and delivers every event to every reader that keeps up.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>

#include "harness.h"

namespace {

// Log level settings handed to launchd.start for both tests, at info for the patterns named, so
// the log is not flooded during the storm and the 1000 registrations.
const std::string QUIET_LEVELS = "launchd*=info\nwatch=info\n";

// mkdir on a folder that already exists fails and is ignored, so repeated runs are harmless; the
// parent is made first because mkdir does not make parents.
void make_dirs(void) {
  mkdir("/tmp/launchd", 0700);
  for (const char *dir : {"/tmp/launchd/events", "/tmp/launchd/periodic", "/tmp/launchd/services"})
    mkdir(dir, 0700);
}

// A linear congruential generator whose unsigned arithmetic wraps modulo 2^32; each byte is bits
// 16 to 23 of the state, so the same seed always gives the same bytes. For seed 1 the state
// becomes 1103527590, 1103527590 >> 16 is 16838, and 16838 & 0xff gives the first byte, 198.
std::string garbage(size_t length, unsigned seed) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    text += char((seed >> 16) & 0xff);
  }
  return text;
}

// Lengthens each padded message so that the client that never reads fills its socket after fewer
// events.
const std::string PAD(200, 'p');

// The data of "flow" event i: its number, or the number and a long text.
std::string flow_data(int i, bool padded) {
  const std::string number = std::to_string(i);
  // For i = 7 this gives "7", or [7,"pp…p"] with 200 p when padded.
  return padded ? "[" + number + ",\"" + PAD + "\"]" : number;
}

std::string flow_request(int i, bool padded) {
  const std::string data = flow_data(i, padded);
  return "{\"event\":{\"name\":\"flow\",\"data\":" + data + "}}";
}

// Reads `count` "flow" events; their data are the numbers 0..count-1 in order.
bool read_flow(feed_client *client, int count, std::string *why, bool padded = false) {
  std::string message;
  for (int i = 0; i < count; ++i) {
    if (!client->next(&message, 10000)) {
      *why = "event " + std::to_string(i) + " never arrived";
      return false;
    }
    const std::string data = flow_data(i, padded);
    // The manager forwards the event's name and data without the "event" wrapper of the request,
    // so each message must match this text exactly.
    const std::string expected = "{\"name\":\"flow\",\"data\":" + data + "}";
    if (message != expected) {
      *why = "got " + message + " for " + expected;
      return false;
    }
  }
  return true;
}

// Malformed definitions, event requests and subscribe requests, then a storm of 5000 datagrams;
// afterwards the descriptor count must return to its value at idle, with no zombie children and a
// clean stop.
TEST(LaunchdLoad, BadInputKeepsTheManagerRunning) {
  LAUNCHD_E2E_REQUIRE();
  make_dirs();
  launchd_process launchd;
  launchd.start(QUIET_LEVELS);
  ASSERT_TRUE(wait_idle(launchd.pid(), 5000));
  // Taken once the manager is idle, before any client connects, so the later comparison shows
  // descriptors left behind by clients.
  int baseline_fds = count_fds(launchd.pid());

  const std::pair<std::string, std::string> definitions[] = {
      {"services/bad1.json", "not json"},
      {"services/bad2.json", "[\"task\"]"},
      {"services/bad3.json", "{\"task\":{\"command\":[\"x\"]}}"},
      {"services/bad4.json", garbage(100 * 1024, 1)},
      {"services/bad5.json", "{\"task\":{\"command\":\"/bin/true\",\"pad\":\"" +
                                 std::string(100 * 1024, 'x') + "\"}}"},
      {"periodic/bad6.json", "{\"task\":{\"command\":\"/bin/true\",\"period\":\"abc\"}}"},
      {"events/bad7.json", "{\"task\":{\"command\":\"/bin/true\",\"events\":{}}}"},
  };
  for (const auto &d : definitions) write_file("/tmp/launchd/" + d.first, d.second);
  const char *refusals[] = {
      "Invalid process service format, path '/tmp/launchd/services/bad1.json'",
      "Invalid process service structure, path '/tmp/launchd/services/bad2.json'",
      "Invalid process service parameters, path '/tmp/launchd/services/bad3.json'",
      "Invalid process service format, path '/tmp/launchd/services/bad4.json'",
      "Invalid process service format, path '/tmp/launchd/services/bad5.json'",
      "Invalid periodic service parameters, path '/tmp/launchd/periodic/bad6.json'",
      "Invalid event service parameters, path '/tmp/launchd/events/bad7.json'",
  };
  // Each refusal text names the check that failed: format for unparsable or oversized text,
  // structure for a non-object, parameters for fields of the wrong type.
  for (const char *refusal : refusals) EXPECT_TRUE(launchd.wait_log(refusal, 5000)) << refusal;

  // Event requests that are not JSON, of the wrong types, garbage, too long.
  feed_client reader;
  ASSERT_TRUE(reader.connect_feed());
  reader.subscribe({"*"});
  ASSERT_TRUE(launchd.wait_log("Subscribe client to '*' event", 3000));
  // The list covers unparsable text, wrong types, an unterminated object, random bytes below and
  // above the length limit, deep nesting and an empty datagram.
  for (const std::string &bad :
       {std::string("not json"), std::string("{\"event\":{\"name\":5}}"),
        std::string("{\"event\":[]}"), std::string("{\"event\":{\"name\":\"x\""), garbage(10240, 2),
        garbage(20000, 3), std::string(10240, '['), std::string()}) {
    send_event_datagram(bad);
  }
  // Read first by the subscriber, this event shows that none of the bad requests was delivered and
  // that the manager still reads the datagram socket.
  send_event_datagram("{\"event\":{\"name\":\"after-bad-requests\"}}");
  std::string message;
  ASSERT_TRUE(reader.next(&message, 3000));
  // An event sent without data arrives with an object holding EVENT set to its name.
  EXPECT_EQ(message, "{\"name\":\"after-bad-requests\",\"data\":{\"EVENT\":\"after-bad-requests\"}}");
  EXPECT_TRUE(launchd.wait_log("Skip invalid event -- failed JSON parse", 3000, 3));
  EXPECT_TRUE(launchd.wait_log("Skip invalid event -- missing `name`", 3000, 2));
  EXPECT_TRUE(launchd.wait_log("Skip invalid event -- request too long (len 20000)", 3000));

  // Subscribe requests of every bad kind, each on its own connection.
  const std::string bad_requests[] = {
      "not json",
      "{\"subscribe\":{\"name\":1,\"events\":\"x\"}}",
      "{\"subscribe\":{\"name\":\"a\"}}",
      garbage(10240, 4),
      "{\"subscribe\":{\"name\":\"" + std::string(20000, 'a'),
  };
  for (const std::string &bad : bad_requests) {
    feed_client client;
    ASSERT_TRUE(client.connect_feed());
    client.send_text(bad);
    // Waits until the manager has read the request before the client is destroyed and its
    // connection closed, so every bad request is logged.
    ASSERT_TRUE(client.wait_consumed(3000));
  }
  EXPECT_TRUE(launchd.wait_log("Skip invalid subscribe request -- missing `name`/`events`", 3000, 2));
  EXPECT_TRUE(launchd.wait_log("Skip invalid subscribe request -- failed JSON parse", 3000, 3));

  // A storm of datagrams: every one reaches the reader that keeps up.
  const int storm = 5000;
  // Sends from another thread while this one reads, so the reader keeps up and all 5000 events
  // must arrive whole and in order.
  std::thread sender([&] {
    for (int i = 0; i < storm; ++i)
      send_event_datagram(flow_request(i, false));
  });
  std::string why;
  EXPECT_TRUE(read_flow(&reader, storm, &why)) << why;
  sender.join();

  reader.close_feed();
  // Six clients left: the five bad-request connections and the reader.
  ASSERT_TRUE(launchd.wait_log("Remove all events subscriptions for client", 3000, 6));
  EXPECT_TRUE(wait_for([&] { return count_fds(launchd.pid()) == baseline_fds; }, 3000))
      << count_fds(launchd.pid()) << " descriptors, " << baseline_fds << " at start";
  EXPECT_EQ(count_zombie_children(launchd.pid()), 0);
  EXPECT_TRUE(launchd.running());
  EXPECT_EQ(launchd.stop(), 0);
}

TEST(LaunchdLoad, ThousandDefinitionsAndBusySubscribers) {
  LAUNCHD_E2E_REQUIRE();
  make_dirs();
  launchd_process launchd;
  launchd.start(QUIET_LEVELS);
  ASSERT_TRUE(wait_idle(launchd.pid(), 5000));
  int baseline_fds = count_fds(launchd.pid());

  // The %04d names e0000 to e0999 all share the prefix that wait_log counts.
  const int definitions = 1000;
  for (int i = 0; i < definitions; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/launchd/events/e%04d.json", i);
    write_file(name, "{\"task\":{\"command\":\"/tmp/bin/mark.sh many" + std::to_string(i) +
                         " 0\",\"events\":[\"ev-" + std::to_string(i) + "\"]}}");
  }
  ASSERT_TRUE(launchd.wait_log("Register event service '/tmp/launchd/events/e", 30000, definitions))
      << launchd.count_log("Register event service") << " registered";
  // Written after all others: once it is registered, a repeated registration
  // of the others would have shown.
  write_file("/tmp/launchd/events/zz-barrier.json",
             "{\"task\":{\"command\":\"/bin/true\",\"events\":[\"barrier\"]}}");
  ASSERT_TRUE(launchd.wait_log("Register event service '/tmp/launchd/events/zz-barrier.json'", 10000));
  EXPECT_EQ(launchd.count_log("Register event service '/tmp/launchd/events/e"), definitions);
  // The first and the last definition must each run their own mark script.
  send_event_datagram("{\"event\":{\"name\":\"ev-0\"}}");
  send_event_datagram("{\"event\":{\"name\":\"ev-999\"}}");
  EXPECT_TRUE(wait_for([] { return file_exists("/tmp/marks/many0") && file_exists("/tmp/marks/many999"); },
                       5000));

  // One reader keeps up, one never reads, 200 come and go while events flow.
  feed_client steady, stuck;
  ASSERT_TRUE(steady.connect_feed());
  ASSERT_TRUE(stuck.connect_feed());
  steady.subscribe({"flow"});
  stuck.subscribe({"*"});
  ASSERT_TRUE(launchd.wait_log("Subscribe client to 'flow' event", 3000));
  ASSERT_TRUE(launchd.wait_log("Subscribe client to '*' event", 3000));
  const int events = 3000;
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    for (int i = 0; i < events; ++i) {
      send_event_datagram(flow_request(i, true));
      // Pauses 500 µs after every sixteenth event, which spreads the 3000 events over time so the
      // churn overlaps them.
      if (i % 16 == 0) usleep(500);
    }
    sending = false;
  });
  // Each passing client is destroyed at the end of its iteration, closing its connection; even
  // ones read for at most 20 ms, odd ones never read. All 200 closings are what the count of at
  // least 200 removals checks.
  std::thread churn([&] {
    for (int i = 0; i < 200; ++i) {
      feed_client passing;
      if (!passing.connect_feed()) continue;
      passing.subscribe({"flow", "*"});
      std::string ignored;
      if (i % 2 == 0) passing.next(&ignored, 20);
    }
  });
  std::string why;
  EXPECT_TRUE(read_flow(&steady, events, &why, true)) << why;
  sender.join();
  churn.join();
  // The client that never read lost messages when its socket was full, but
  // every message that reached it is whole, in order.
  std::string message;
  int received = 0;
  long last = -1;
  // Drains the stuck client until 300 ms pass without a message.
  while (stuck.next(&message, 300)) {
    ++received;
    size_t open = message.find("[");
    ASSERT_EQ(message.rfind("{\"name\":\"flow\",\"data\":[", 0), 0u) << message;
    // stol stops at the comma, so only the sequence number after "[" is read.
    long seq = std::stol(message.substr(open + 1));
    EXPECT_GT(seq, last);
    EXPECT_EQ(message, "{\"name\":\"flow\",\"data\":[" + std::to_string(seq) + ",\"" + PAD + "\"]}");
    last = seq;
  }
  EXPECT_GT(received, 0);
  // Fewer than 3000 shows that messages were dropped for the full socket rather than queued
  // without bound.
  EXPECT_LT(received, events) << "the stuck client's socket never filled up";
  EXPECT_TRUE(launchd.running());
  EXPECT_GE(launchd.count_log("Remove all events subscriptions for client"), 200);

  steady.close_feed();
  stuck.close_feed();
  // Both remaining clients must be closed first, as each held a descriptor in the manager.
  EXPECT_TRUE(wait_for([&] { return count_fds(launchd.pid()) == baseline_fds; }, 5000))
      << count_fds(launchd.pid()) << " descriptors, " << baseline_fds << " at start";
  EXPECT_EQ(count_zombie_children(launchd.pid()), 0);
  EXPECT_EQ(launchd.stop(), 0);
}

}  // namespace
