// The control daemon simulator's fault rules: parsing and selection.
#include "TvxSimCtrlFaults.h"

#include <gtest/gtest.h>

// Each rule goes into a fresh set, and a_error must be filled exactly when the rule is refused.
// "reply:text=a,b=c" is valid because text takes the rest of the rule, while "refuse:cmd" lacks a
// value.
TEST(TvxSimCtrlFaults, RulesParseOrSayWhyNot) {
  struct Case {
    const char *rule;
    bool good;
  };
  const Case cases[] = {{"refuse", true},          {"refuse:cmd=SET channel 1", true},
                        {"delay:ms=20,on=global", true}, {"reply:text=a,b=c", true},
                        {"odd:prefix=VENDOR", true}, {"exit:count=1", true},
                        {"crash", false},          {"delay:ms=x", false},
                        {"refuse:what=1", false},  {"refuse:cmd", false}};
  for (const Case &c : cases) {
    TvxSimCtrlFaults faults;
    std::string error;
    EXPECT_EQ(faults.add(c.rule, error), c.good) << c.rule;
    EXPECT_EQ(error.empty(), c.good) << c.rule;
  }
}

// decide is called in sequence because skip and count keep their state from one call to the next.
TEST(TvxSimCtrlFaults, SelectionBySocketCommandSkipAndCount) {
  TvxSimCtrlFaults faults;
  std::string error;
  ASSERT_TRUE(faults.add("refuse:cmd=SET channel 1,on=wlan0,skip=1,count=1", error)) << error;
  ASSERT_TRUE(faults.add("reply:prefix=VENDOR 02a5c3 127 18,text=00,01", error)) << error;
  ASSERT_TRUE(faults.add("delay:ms=7,on=global", error)) << error;
  EXPECT_FALSE(faults.decide("wlan0", "SET channel 1").refuse);  // skipped once
  EXPECT_FALSE(faults.decide("wlan1", "SET channel 1").refuse);  // another socket
  // A different command does not match cmd=, so the skip already taken stays the only one, and the
  // next exact match fires.
  EXPECT_FALSE(faults.decide("wlan0", "SET channel 11").refuse);
  EXPECT_TRUE(faults.decide("wlan0", "SET channel 1").refuse);
  EXPECT_FALSE(faults.decide("wlan0", "SET channel 1").refuse);  // count reached
  EXPECT_EQ(faults.decide("wlan0", "VENDOR 02a5c3 127 1800000000000000617f0101").reply, "00,01");
  // This command does not start with the reply rule's prefix, so no reply is set.
  EXPECT_FALSE(faults.decide("wlan0", "VENDOR 02a5c3 127 0E00").reply.has_value());
  EXPECT_EQ(faults.decide("global", "INTERFACES").delayMs, 7u);
  // The delay rule is bound to the global socket, so a command on wlan0 gets none.
  EXPECT_EQ(faults.decide("wlan0", "STATUS").delayMs, 0u);
}
