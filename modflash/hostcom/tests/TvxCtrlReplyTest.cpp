// Replies of the control daemons: MIB values as hex text and STATUS lines.
#include "TvxCtrlReply.h"

#include <gtest/gtest.h>

#include <vector>

TEST(TvxCtrlReply, HexValues) {
  struct Case {
    const char *reply;
    uint32_t capacity;
    TvxCtrlReply::Hex result;
    std::vector<uint8_t> value;
    uint32_t dropped;
  };
  const Case cases[] = {
      {"010f", 2, TvxCtrlReply::TVX_HEX_OK, {0x01, 0x0F}, 0},
      {"A1b2\n", 4, TvxCtrlReply::TVX_HEX_OK, {0xA1, 0xB2}, 0},  // a line end is not part of the value
      {"", 1, TvxCtrlReply::TVX_HEX_OK, {}, 0},
      {"010", 4, TvxCtrlReply::TVX_HEX_TRUNCATED, {}, 1},        // odd length
      {"010203", 2, TvxCtrlReply::TVX_HEX_TRUNCATED, {}, 2},     // two digits more than the buffer holds
      {"01", 0, TvxCtrlReply::TVX_HEX_TRUNCATED, {}, 2},
      {"FAIL\n", 8, TvxCtrlReply::TVX_HEX_REFUSED, {}, 0},
      {"OK\n", 8, TvxCtrlReply::TVX_HEX_NOT_HEX, {}, 0},         // no value where one was asked for
      {"0g", 8, TvxCtrlReply::TVX_HEX_NOT_HEX, {}, 0},
      // A refusal or text is told as such whatever the buffer's size.
      {"UNKNOWN COMMAND\n", 1, TvxCtrlReply::TVX_HEX_REFUSED, {}, 0},
      {"UNKNOWN COMMAND\n", 64, TvxCtrlReply::TVX_HEX_REFUSED, {}, 0},
      {"0g0", 1, TvxCtrlReply::TVX_HEX_NOT_HEX, {}, 0},
      {"0g1", 1, TvxCtrlReply::TVX_HEX_NOT_HEX, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    std::vector<uint8_t> buffer(c.capacity + 1, 0xEE);  // one guard byte
    uint32_t size = c.capacity, dropped = 0;
    EXPECT_EQ(TvxCtrlReply::decodeHex(c.reply, buffer.data(), size, dropped), c.result);
    EXPECT_EQ(buffer.back(), 0xEE);
    if (c.result == TvxCtrlReply::TVX_HEX_OK) {
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), c.value);
    }
    if (c.result == TvxCtrlReply::TVX_HEX_TRUNCATED) {
      EXPECT_EQ(dropped, c.dropped);
    }
  }
}

// What the stock daemons answer to a MIB set or a reset: the driver's reply
// data as hex without a line end, empty when there is none; "FAIL" and a
// line end on a refusal.
TEST(TvxCtrlReply, VendorCommandDoneOrRefused) {
  struct Case {
    const char *reply;
    bool done;
  };
  const Case cases[] = {
      {"", true},          // the driver answered no data
      {"2c000000", true},  // it answered data
      {"0A\n", true},
      {"OK\n", true},
      {"FAIL\n", false},
      {"FAIL", false},
      {"UNKNOWN COMMAND\n", false},  // a daemon without VENDOR
      {"010", false},
      {"0g", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(TvxCtrlReply::vendorDone(c.reply), c.done);
  }
}

TEST(TvxCtrlReply, StatusValueComparesTheWholeKey) {
  const std::string wpa = "wpa_state=DISCONNECTED\np2p_device_address=02:00:00:00:00:01\naddress=02:11:22:33:44:55\n";
  const std::string hostapd = "state=ENABLED\nbss[0]=wlan0\nbssid[0]=02:11:22:33:44:66\nbssid[1]=x\n";
  std::string value;
  EXPECT_TRUE(TvxCtrlReply::statusValue(wpa, "address", value));
  EXPECT_EQ(value, "02:11:22:33:44:55");
  EXPECT_TRUE(TvxCtrlReply::statusValue(hostapd, "bssid[0]", value));
  EXPECT_EQ(value, "02:11:22:33:44:66");
  EXPECT_FALSE(TvxCtrlReply::statusValue(hostapd, "address", value));
  EXPECT_FALSE(TvxCtrlReply::statusValue("address\n", "address", value));
  EXPECT_TRUE(TvxCtrlReply::ok("OK\n"));
  EXPECT_FALSE(TvxCtrlReply::ok("FAIL\n"));
}
