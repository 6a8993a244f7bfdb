// Event requests into the event queue, and the feed message of an event.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "event-feed.h"
#include "launchd.h"
#include "service-event.h"

namespace {

// A copy of one queued event's fields, taken before `drain_queue` frees the event.
struct queued {
  std::string name;
  bool has_data;
  std::string data;
  std::vector<std::pair<std::string, std::string>> env;
};

// Pops and deletes every event in the service queue, so each test sees only the events its own
// datagram produced.
std::vector<queued> drain_queue() {
  std::vector<queued> out;
  while (launchd_event *event = event_service_queue_first()) {
    out.push_back({event->name, event->has_data, event->data, event->env.pairs});
    event_service_queue_del(event);
  }
  return out;
}

// Passes the raw bytes straight to the datagram handler, with no socket involved, then collects
// what it queued.
std::vector<queued> handle(const std::string &datagram) {
  launchd_feed_handle_datagram(datagram.data(), datagram.size());
  return drain_queue();
}

TEST(EventRequest, DataForms) {
  // String data is kept as is, and the environment gets exactly one pair: EVENT set to the event
  // name.
  auto events = handle("{\"event\":{\"name\":\"a\",\"data\":\"word\"}}");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "a");
  EXPECT_TRUE(events[0].has_data);
  EXPECT_EQ(events[0].data, "word");
  EXPECT_EQ(events[0].env, (std::vector<std::pair<std::string, std::string>>{{"EVENT", "a"}}));

  events = handle("{\"event\":{\"name\":\"b\",\"data\":{\"x\": [1, 2]}}}");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "{\"x\":[1,2]}") << "non-string data is passed as compact JSON text";

  // Without a "data" member the event is queued with `has_data` false.
  events = handle("{\"event\":{\"name\":\"c\"}}");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].has_data);
}

// One datagram holds several JSON texts separated by NUL bytes. The bad ones (not JSON, non-string
// name, no "name", array at top level) are skipped while the good ones around them are still
// queued.
TEST(EventRequest, SeveralTextsAndBadTexts) {
  std::string datagram = "{\"event\":{\"name\":\"one\"}}";
  datagram += '\0';
  datagram += "not json";
  datagram += '\0';
  datagram += "{\"event\":{\"name\":5}}";
  datagram += '\0';
  datagram += "{\"event\":{\"nam\":\"x\"}}";
  datagram += '\0';
  datagram += "[\"event\"]";
  datagram += '\0';
  datagram += "{\"event\":{\"name\":\"two\",\"data\":null}}";
  auto events = handle(datagram);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "one");
  EXPECT_EQ(events[1].name, "two");
  // A JSON null becomes the data text "null", unlike a missing member.
  EXPECT_EQ(events[1].data, "null");

  // Garbage of every byte value neither crashes nor queues anything.
  std::string garbage;
  // The multiplier is odd, so each run of 256 values of `i` gives every byte value once.
  for (int i = 0; i < 10240; ++i) garbage += char((i * 7919) & 0xff);
  EXPECT_TRUE(handle(garbage).empty());
  // Deeply nested openers that never close must be rejected without queueing.
  EXPECT_TRUE(handle(std::string(10240, '{')).empty());
  EXPECT_TRUE(handle(std::string(10240, '[')).empty());
}

// `has_data` follows whether `data` is null, and `has_env` whether `env` has pairs.
launchd_event make_event(const char *name, const char *data,
                         std::vector<std::pair<std::string, std::string>> env) {
  launchd_event event;
  event.name = name;
  event.has_data = data != nullptr;
  if (data) event.data = data;
  event.has_env = !env.empty();
  event.env.pairs = std::move(env);
  return event;
}

TEST(FeedMessage, DataRules) {
  struct message_case {
    const char *data;
    std::vector<std::pair<std::string, std::string>> env;
    const char *expected;
  };
  // When data is present it decides the message alone, and the environment is ignored (first
  // case). Data that parses as an object, number or array is embedded; anything else becomes a
  // JSON string, including text that is itself a JSON string ("\"quoted\"") and the empty text.
  // Without data, the environment becomes an object in pair order, and with neither, only the name
  // is sent.
  const message_case cases[] = {
      {"{\"a\":1}", {{"EVENT", "e"}}, "{\"name\":\"e\",\"data\":{\"a\":1}}"},
      {"hello", {{"EVENT", "e"}}, "{\"name\":\"e\",\"data\":\"hello\"}"},
      {"\"quoted\"", {}, "{\"name\":\"e\",\"data\":\"\\\"quoted\\\"\"}"},
      {"42", {}, "{\"name\":\"e\",\"data\":42}"},
      {"[true]", {}, "{\"name\":\"e\",\"data\":[true]}"},
      {"", {}, "{\"name\":\"e\",\"data\":\"\"}"},
      {nullptr,
       {{"INTERFACE", "eth0"}, {"EVENT", "e"}},
       "{\"name\":\"e\",\"data\":{\"INTERFACE\":\"eth0\",\"EVENT\":\"e\"}}"},
      {nullptr, {}, "{\"name\":\"e\"}"},
      // Texts from the kernel need not be UTF-8; the message stays valid JSON.
      {nullptr, {{"ATTR", "a\xff"}}, "{\"name\":\"e\",\"data\":{\"ATTR\":\"a?\"}}"},
  };
  for (const message_case &c : cases) {
    launchd_event event = make_event("e", c.data, c.env);
    EXPECT_EQ(launchd_feed_message(&event), c.expected) << (c.data ? c.data : "(no data)");
  }
}

// The name's JSON text, made once per subscription and given to every
// message of its events, is the text a message makes of the name itself.
TEST(FeedMessage, NamesAreJsonStrings) {
  const char *names[] = {"link-up", "a\"b\\c/d", "tab\tline\n\x01", "caf\xc3\xa9", "bad\xff"};
  const char *quoted[] = {"\"link-up\"", "\"a\\\"b\\\\c/d\"", "\"tab\\tline\\n\\u0001\"",
                          "\"caf\xc3\xa9\"", "\"bad?\""};
  for (size_t i = 0; i < std::size(names); ++i) {
    const std::string name_text = launchd_feed_quoted_name(names[i]);
    EXPECT_EQ(name_text, quoted[i]);
    launchd_event event = make_event(names[i], "1", {});
    // A message built with the precomputed name text must be identical to one that quotes the name
    // itself.
    EXPECT_EQ(launchd_feed_message(&event, &name_text), launchd_feed_message(&event));
    EXPECT_EQ(launchd_feed_message(&event), "{\"name\":" + name_text + ",\"data\":1}");
  }
}

TEST(EventSocket, ReadErrorClosesIt) {
  // A descriptor that is not a socket fails every receive (ENOTSOCK).
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[1]);
  // The handler compares against and clears `launchd.event_fd`, so the global must name the same
  // descriptor.
  launchd.event_fd = pipe_fds[0];
  launchd_feed_handle_event(pipe_fds[0]);
  EXPECT_EQ(launchd.event_fd, -1);
  errno = 0;
  // F_GETFD failing with EBADF proves the handler closed the descriptor after the failed receive.
  EXPECT_EQ(fcntl(pipe_fds[0], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF) << "the broken socket stays open";
}

}  // namespace
