// The text form of fault rules shared by the simulators, and when a rule
// applies.
#include "TvxSimFaultRule.h"

#include <gtest/gtest.h>

namespace {

using Form = STvxSimFaultKey::Form;

// Index 1 is "delay", which the settings test expects as the kind.
const std::vector<const char *> KINDS = {"error", "delay"};
// Covers each key form once: a Number range of 1 to 1000, an Errno range of 1 to 4095, a Rest key,
// and the shared skip and count keys with their full range.
const std::vector<STvxSimFaultKey> KEYS = {{"cmd", Form::Text},          {"ms", Form::Number, 1, 1000},
                                           {"code", Form::Errno, 1, 4095}, {"text", Form::Rest},
                                           TVX_SIM_FAULT_SKIP,             TVX_SIM_FAULT_COUNT};

TEST(TvxSimFaultRule, NumbersAreDecimalOrHexWithinTheirRange) {
  struct Case {
    const char *text;
    std::optional<uint32_t> value;
  };
  // "010" reads as decimal ten, not octal. 4294967295 is UINT32_MAX, and one more is refused. "0x"
  // without digits is refused, and so is "1a", hex digits without the prefix.
  const Case cases[] = {{"0", 0u},           {"17", 17u},         {"010", 10u},       {"0x1f", 31u},
                        {"0XFF", 255u},      {"4294967295", 4294967295u},             {"4294967296", std::nullopt},
                        {"99999999999999999999", std::nullopt},    {"-1", std::nullopt}, {"+1", std::nullopt},
                        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt}, {"0x", std::nullopt},
                        {"0x1g", std::nullopt}, {"1a", std::nullopt}, {"0x100000000", std::nullopt}};
  for (const Case &c : cases) EXPECT_EQ(tvxSimParseNumber(c.text), c.value) << '"' << c.text << '"';
  // Both bounds are inclusive: 5 passes with a maximum of 5, while 0 fails against a minimum of 1.
  EXPECT_EQ(tvxSimParseNumber("5", 1, 5), 5u);
  EXPECT_EQ(tvxSimParseNumber("6", 1, 5), std::nullopt);
  EXPECT_EQ(tvxSimParseNumber("0", 1, 5), std::nullopt);
}

TEST(TvxSimFaultRule, RulesReadOrSayWhyNot) {
  struct Case {
    const char *rule;
    const char *error;  // a part of the message; nullptr: accepted
  };
  // "error:" with an empty list is accepted, but "skip=1," with a trailing comma is an empty
  // setting. "text=a,b=c," passes because a Rest value takes the commas. "code=-95" passes with
  // the sign ignored, but only one "-" is allowed.
  const Case cases[] = {
      {"error", nullptr},
      {"error:", nullptr},
      {"delay:ms=1000,cmd=", nullptr},
      {"error:code=-95", nullptr},
      {"error:text=a,b=c,", nullptr},
      {"error:skip=4294967295,count=0x10", nullptr},
      {"explode", "unknown kind \"explode\""},
      {"error:colour=red", "unknown key in \"colour=red\""},
      {"error:cmd", "\"cmd\" has no value"},
      {"error:skip=-1", "\"skip=-1\" needs a number from 0 to 4294967295"},
      {"error:count=4294967296", "\"count=4294967296\" needs a number from 0 to 4294967295"},
      {"delay:ms=0", "\"ms=0\" needs a number from 1 to 1000"},
      {"delay:ms=1001", "needs a number from 1 to 1000"},
      {"error:code=0", "\"code=0\" needs a number from 1 to 4095"},
      {"error:code=--5", "needs a number"},
      {"error:skip=1,", "an empty setting"},
      {"error:skip=1,,count=2", "an empty setting"},
  };
  for (const Case &c : cases) {
    STvxSimFaultSettings settings;
    std::string error;
    // The return value must match: true exactly when no message is expected, and the error must
    // then stay empty.
    EXPECT_EQ(tvxSimParseFaultRule(c.rule, KINDS, KEYS, settings, error), c.error == nullptr) << c.rule;
    if (c.error == nullptr) {
      EXPECT_EQ(error, "") << c.rule;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.rule << ": " << error;
      // Every message must begin with fault rule "<rule>": followed by the reason.
      EXPECT_EQ(error.rfind(std::string("fault rule \"") + c.rule + "\": ", 0), 0u) << error;
    }
  }
}

TEST(TvxSimFaultRule, SettingsKeepTheirValues) {
  STvxSimFaultSettings settings;
  std::string error;
  // ms given twice keeps 0x9. The Rest value of text swallows both the "=" and ",y". skip is
  // absent, so number() gives nothing instead of a default.
  ASSERT_TRUE(tvxSimParseFaultRule("delay:cmd=,code=-95,ms=7,ms=0x9,text=x=1,y", KINDS, KEYS, settings, error))
      << error;
  EXPECT_EQ(settings.kind, 1u);
  EXPECT_EQ(settings.text("cmd"), "");
  EXPECT_EQ(settings.number("code"), 95u);
  EXPECT_EQ(settings.number("ms"), 9u);  // the last one given
  EXPECT_EQ(settings.text("text"), "x=1,y");
  EXPECT_EQ(settings.number("skip"), std::nullopt);
}

TEST(TvxSimFaultRule, TriggerSkipsThenAppliesCountTimes) {
  struct Case {
    const char *rule;
    uint32_t defaultCount;
    const char *fires;  // one character per matching event
  };
  // The default count of 1 makes a bare "error" fire only once, while count=0 in the rule
  // overrides it to unlimited. "skip=1,count=2" gives n y y n n: the first event is skipped, the
  // next two apply, and then the trigger is spent.
  const Case cases[] = {{"error", 0, "yyyyy"},
                        {"error", 1, "ynnnn"},
                        {"error:count=0", 1, "yyyyy"},
                        {"error:skip=2", 0, "nnyyy"},
                        {"error:skip=1,count=2", 0, "nyynn"}};
  for (const Case &c : cases) {
    STvxSimFaultSettings settings;
    std::string error;
    ASSERT_TRUE(tvxSimParseFaultRule(c.rule, KINDS, KEYS, settings, error)) << error;
    STvxSimFaultTrigger trigger;
    trigger.configure(settings, c.defaultCount);
    std::string fired;
    // Calls fires() once per expected character, so the string length sets the number of events.
    for (size_t i = 0; c.fires[i] != '\0'; ++i) fired += trigger.fires() ? 'y' : 'n';
    EXPECT_EQ(fired, c.fires) << c.rule << " (default count " << c.defaultCount << ")";
  }
}

}  // namespace
