// Requests built by `evfeed`: plain texts as they are, any text valid JSON.
#include <gtest/gtest.h>

#include <jansson.h>

#include <string>

#include "evfeed-client.h"

namespace {

// Exact requests for plain texts; a null data pointer leaves the "data" key out instead of writing
// an empty or null value.
TEST(EvfeedRequest, PlainTextsGiveTheKnownRequests) {
  EXPECT_EQ(evfeed_publish_request("firmware-update", "done"),
            "{\"event\":{\"name\":\"firmware-update\",\"data\":\"done\"}}");
  EXPECT_EQ(evfeed_publish_request("link-up", nullptr), "{\"event\":{\"name\":\"link-up\"}}");
  // An object text with its quotes escaped goes in as it is; the same object
  // typed plainly gives the identical request.
  const char *request =
      "{\"event\":{\"name\":\"firmware-update\",\"data\":\"{\\\"event\\\":\\\"started\\\"}\"}}";
  EXPECT_EQ(evfeed_publish_request("firmware-update", "{\\\"event\\\":\\\"started\\\"}"), request);
  EXPECT_EQ(evfeed_publish_request("firmware-update", "{\"event\":\"started\"}"), request);
  EXPECT_EQ(evfeed_subscribe_request("*"),
            "{\"subscribe\":{\"name\":\"evfeed\",\"events\":[\"*\"]}}");
}

// Each text serves as both name and data, and jansson parses the request back to show it is valid
// JSON whose decoded strings equal the input byte for byte.
TEST(EvfeedRequest, AnyTextGivesAValidRequestThatCarriesIt) {
  std::string every_ascii;
  // Codes start at 1 because a NUL would end the C string passed below.
  for (int c = 1; c < 128; ++c) every_ascii += char(c);
  // The fourth text would close the name string and open a second data key if it were copied
  // unescaped; the two-key check below catches that.
  const char *texts[] = {
      "{\"version\":\"1.2\",\"state\":\"done\"}",
      "quote \" backslash \\ slash /",
      "line\nfeed\ttab\rreturn\b\f\x01\x1f",
      "\",\"data\":\"injected",
      "\xc3\xa9t\xc3\xa9",
  };
  for (const char *text : texts) {
    std::string request = evfeed_publish_request(text, text);
    json_error_t error;
    json_t *root = json_loads(request.c_str(), 0, &error);
    ASSERT_NE(root, nullptr) << request << ": " << error.text;
    json_t *event = json_object_get(root, "event");
    EXPECT_EQ(json_object_size(event), 2u) << request;
    EXPECT_STREQ(json_string_value(json_object_get(event, "name")), text);
    EXPECT_STREQ(json_string_value(json_object_get(event, "data")), text);
    json_decref(root);

    std::string subscribe = evfeed_subscribe_request(text);
    root = json_loads(subscribe.c_str(), 0, &error);
    ASSERT_NE(root, nullptr) << subscribe;
    json_t *events = json_object_get(json_object_get(root, "subscribe"), "events");
    ASSERT_EQ(json_array_size(events), 1u);
    EXPECT_STREQ(json_string_value(json_array_get(events, 0)), text);
    json_decref(root);
  }
  // Every ASCII character, controls included, makes the round trip.
  std::string request = evfeed_publish_request("n", every_ascii.c_str());
  json_t *root = json_loads(request.c_str(), 0, nullptr);
  ASSERT_NE(root, nullptr) << request;
  EXPECT_EQ(json_string_value(json_object_get(json_object_get(root, "event"), "data")),
            every_ascii);
  json_decref(root);
}

// Texts that are not valid UTF-8 make evfeed_publish return 1 and name the bad field on standard
// error; the last row has a null data, so only the name can be at fault.
TEST(EvfeedPublish, RefusesTextsThatAreNotUtf8) {
  struct row {
    const char *name, *data, *message;
  };
  const row rows[] = {
      {"n", "\xff", "evfeed: the event data is not valid UTF-8\n"},
      {"n", "caf\xc3", "evfeed: the event data is not valid UTF-8\n"},       // cut sequence
      {"n", "\xc0\xaf", "evfeed: the event data is not valid UTF-8\n"},     // overlong
      {"\xed\xa0\x80", nullptr, "evfeed: the event name is not valid UTF-8\n"},  // surrogate
  };
  for (const row &r : rows) {
    testing::internal::CaptureStderr();
    int status = evfeed_publish(r.name, r.data);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    EXPECT_EQ(status, 1);
  }
  // Multi-byte characters and the empty text both count as valid.
  EXPECT_TRUE(evfeed_valid_text("\xc3\xa9t\xc3\xa9"));
  EXPECT_TRUE(evfeed_valid_text(""));
}

}  // namespace
