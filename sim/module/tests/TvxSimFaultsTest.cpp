/*
 * Checks TvxSimFaults: "kind:key=value" rule parsing, decide matching a command by exact cmd or by
 * prefix with skip and count, and corrupt changing one character of an answer.
 */
#include "TvxSimFaults.h"

#include <gtest/gtest.h>

namespace {

TEST(SimFaults, RulesMatchCountAndSkip) {
  TvxSimFaults faults;
  std::string error;
  ASSERT_TRUE(faults.add("error:cmd=,count=2,code=0E", error)) << error;
  ASSERT_TRUE(faults.add("silent:prefix=mr b,skip=1,count=1", error)) << error;
  ASSERT_TRUE(faults.add("delay:prefix=erase,ms=30", error)) << error;
  ASSERT_TRUE(faults.add("noprompt:cmd=version", error)) << error;

  // "cmd=" matches only the empty command, and count=2 lets the rule fire on just two calls.
  EXPECT_TRUE(faults.decide("").error);
  EXPECT_EQ(faults.decide("").errorCode, "0E");
  EXPECT_FALSE(faults.decide("").error);  // only twice
  EXPECT_FALSE(faults.decide("status").error);

  // skip=1 lets the first match pass; count=1 then silences only the next match.
  EXPECT_FALSE(faults.decide("mr b f8000000 80").silent);  // skipped
  EXPECT_TRUE(faults.decide("mr b f8000080 80").silent);
  EXPECT_FALSE(faults.decide("mr b f8000100 80").silent);  // count used up

  EXPECT_EQ(faults.decide("erase b f8000000 10000").delayMs, 30u);
  // A rule without count applies on every match.
  EXPECT_EQ(faults.decide("erase b f8010000 10000").delayMs, 30u);  // always
  EXPECT_TRUE(faults.decide("version").noPrompt);
  EXPECT_TRUE(faults.decide("version").noPrompt);
}

TEST(SimFaults, MalformedRulesAreRefused) {
  TvxSimFaults faults;
  std::string error;
  // Each rule should be refused: an unknown kind, a non-numeric count, a key without a value, an
  // unknown key, and the last rule as written.
  for (const char *rule : {"explode", "error:count=x", "delay:ms", "error:colour=red", "corrupt:value=ab"})
    EXPECT_FALSE(faults.add(rule, error)) << rule;
}

TEST(SimFaults, CorruptChangesOneCharacter) {
  TvxSimFaults faults;
  std::string error;
  ASSERT_TRUE(faults.add("corrupt:prefix=sr", error));
  ASSERT_TRUE(faults.add("corrupt:prefix=mr,at=4,value=G", error));
  STvxSimFaultEffect first = faults.decide("sr b 0 4 3 00 00 00 0002");
  ASSERT_NE(first.corrupt, nullptr);
  std::string answer = "\n\r00 FF\n\r";
  TvxSimFaults::corrupt(*first.corrupt, answer);
  // With neither at nor value, the rule changed the '0' at index 2 into '1'.
  EXPECT_EQ(answer, "\n\r10 FF\n\r");
  EXPECT_EQ(faults.decide("sr b 0 4 3 00 00 00 0002").corrupt, nullptr);  // once

  STvxSimFaultEffect second = faults.decide("mr b f8000000 2");
  ASSERT_NE(second.corrupt, nullptr);
  answer = "\nAB CD \n";
  TvxSimFaults::corrupt(*second.corrupt, answer);
  // at=4 indexes the answer text: in "\nAB CD \n", index 4 is 'C', which becomes 'G'.
  EXPECT_EQ(answer, "\nAB GD \n");
}

}  // namespace
