// Outside bytes as JSON text: UTF-8 kept, every other byte "?".
#include "json-text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace std::string_literals;

TEST(JsonText, KeepsUtf8AndMarksEveryOtherByte) {
  struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"eth0", "eth0"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1"},  // 2, 3, 4 bytes
      {"a\0b"s, "a?b"},                                      // NUL: no text either
      {"\0\xc3\xa9\0"s, "?\xc3\xa9?"},
      {"ve\xff", "ve?"},                                     // never a UTF-8 byte
      {"\xc3\xa9\xff\xc3\xa9", "\xc3\xa9?\xc3\xa9"},         // the good characters around stay
      {"B\xfcro", "B?ro"},                                   // Latin-1
      {"\x80\xbf", "??"},                                    // continuation bytes alone
      {"\xe2\x82", "??"},                                    // cut short at the end
      {"\xe2\x82x", "??x"},                                  // cut short before ASCII
      {"\xc0\xaf\xc1\xbf", "????"},                          // overlong forms
      {"\xe0\x80\xaf\xf0\x80\x80\xaf", "???????"},           // overlong 3- and 4-byte forms
      {"\xed\xa0\x80", "???"},                               // UTF-16 surrogate
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},                      // the code point before them
      {"\xf4\x90\x80\x80\xf5\x80", "??????"},                // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},              // U+10FFFF itself
  };
  for (const auto &c : cases) {
    EXPECT_EQ(json_text_utf8(c.bytes), c.text) << c.bytes;
    json_t *value = json_text_new(c.bytes);
    ASSERT_NE(value, nullptr) << c.bytes;
    EXPECT_EQ(std::string(json_string_value(value), json_string_length(value)), c.text);
    // jansson's loader, with its default flags, reads back what it wrote.
    char *dumped = json_dumps(value, JSON_ENCODE_ANY);
    json_t *loaded = json_loads(dumped, JSON_DECODE_ANY, nullptr);
    EXPECT_TRUE(json_equal(loaded, value)) << dumped;
    json_decref(loaded);
    std::free(dumped);
    json_decref(value);
  }
}

}  // namespace
