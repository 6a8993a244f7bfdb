/*
 * Drives device selection and yes/no questions through TvxUserInput, using a fake device lister,
 * one string stream for the typed answers and another for the prompts. Each test builds the
 * library and handler with make(), calls selectDevice through select(), and checks the chosen
 * device, the selection error and the exact prompt text. When the list holds one device, that
 * device is taken. When it holds several, only devices with a network name or a tty are numbered
 * in the prompt. If exactly one of those remains, it is taken without asking.
 */
#include "TvxUserInput.h"

#include "TvxFakeDeviceLister.h"
#include "TvxLog.h"
#include "TvxSelectionErrors.h"

#include <gtest/gtest.h>

#include <sstream>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// HIDDEN has neither a tty nor a network name, so no prompt ever lists it. BOOT has only a tty and
// is listed by its tty path.
const TvxDeviceDescription WLAN0 = tvxFakeModule("wlan0", "/dev/ttyACM0", "0201", "SN0");
const TvxDeviceDescription BOOT = tvxFakeModule("", "/dev/ttyACM1", "F001", "");
const TvxDeviceDescription WLAN2 = tvxFakeModule("wlan2", "", "12", "SN2");
const TvxDeviceDescription HIDDEN = tvxFakeModule("", "", "0201", "SN3");  // neither tty nor network

// The prompt for WLAN0 and BOOT. Each device is shown by its network name or, when it has none, by
// its tty path. The list ends with "(0) To quit" and the question, which has no line end.
const std::string PROMPT_TWO =
    "(1) wlan0 (PID: 0201)\n"
    "(2) /dev/ttyACM1 (PID: F001)\n"
    "(0) To quit\n"
    "Please select the device: ";

// A user input handler over an image library with the given modules, and
// the answers typed.
class TvxUserInputTest : public testing::Test {
protected:
  // Verbosity 0 keeps log lines out of the way. TearDown restores level 1 and releases the log
  // instance so the next test starts with a fresh one.
  void SetUp() override { TvxLog::setVerbosity(0); }
  void TearDown() override {
    TvxLog::releaseInstance();
    TvxLog::setVerbosity(1);
  }

  // str() does not reset the stream state, so clear() drops the end-of-file flag a previous case
  // left; without it the new answers would not be read.
  void make(std::vector<TvxDeviceDescription> a_devices, const std::string &a_answers = "") {
    m_in.str(a_answers);
    m_in.clear();
    m_library = std::make_unique<TvxImageLib>(
        std::make_unique<TvxFakeDeviceLister>(std::move(a_devices)));
    m_input = std::make_unique<TvxUserInput>(*m_library, m_in, m_out);
  }

  // Calling with no argument passes nullptr, meaning no device was named. The chosen device goes
  // into m_device.
  bool select(const char *a_requested = nullptr) { return m_input->selectDevice(a_requested, m_device); }

  std::istringstream m_in;
  std::ostringstream m_out;
  std::unique_ptr<TvxImageLib> m_library;
  std::unique_ptr<TvxUserInput> m_input;
  std::optional<TvxDeviceDescription> m_device;
};

// With an empty list, even a named request fails with the no-devices error rather than not-found,
// and m_device stays empty.
TEST_F(TvxUserInputTest, NoDevicesIsSelectionError2) {
  make({});
  EXPECT_FALSE(select());
  EXPECT_EQ(m_input->selectionError(), TVX_SELECT_NO_DEVICES);
  EXPECT_EQ(m_input->selectionErrorText(), "No candidate devices were detected.");
  EXPECT_FALSE(m_device.has_value());
  EXPECT_FALSE(select("wlan0"));
  EXPECT_EQ(m_input->selectionError(), TVX_SELECT_NO_DEVICES);
}

TEST_F(TvxUserInputTest, RequestedNameChoosesThatDevice) {
  make({WLAN0, WLAN2});
  ASSERT_TRUE(select("wlan2"));
  EXPECT_EQ(m_device->netName(), "wlan2");
  EXPECT_EQ(m_input->selectionError(), TVX_SELECT_OK);
  EXPECT_EQ(m_out.str(), "");  // no prompt
}

// The missing name is appended to the not-found text. An empty name does not match BOOT, even
// though BOOT's network name is empty.
TEST_F(TvxUserInputTest, RequestedNameThatIsMissingIsError3WithTheName) {
  make({WLAN0, BOOT});
  EXPECT_FALSE(select("wlan9"));
  EXPECT_EQ(m_input->selectionError(), TVX_SELECT_NOT_FOUND);
  EXPECT_EQ(m_input->selectionErrorText(), "Can't detect device wlan9");
  // A module without a network name cannot be asked for by an empty name.
  EXPECT_FALSE(select(""));
  EXPECT_EQ(m_input->selectionErrorText(), "Can't detect device ");
  EXPECT_FALSE(m_device.has_value());
}

// A sole device is taken without prompting, HIDDEN included, although a prompt would never list
// it.
TEST_F(TvxUserInputTest, SingleDeviceIsChosenSilently) {
  for (const TvxDeviceDescription &only : {WLAN0, BOOT, HIDDEN}) {
    make({only});
    ASSERT_TRUE(select());
    EXPECT_EQ(m_device->uniqueId(), only.uniqueId());
    EXPECT_EQ(m_out.str(), "");
  }
}

// silencePrompts logs each change at verbosity 2, and the log is captured from stdout. After the
// three calls prompts are silenced, so two devices with no name given yield TVX_SELECT_MULTIPLE
// and nothing is printed.
TEST_F(TvxUserInputTest, SeveralDevicesWithPromptsSilencedIsError4) {
  make({WLAN0, BOOT});
  CaptureStdout();
  TvxLog::setVerbosity(2);
  m_input->silencePrompts(true);
  m_input->silencePrompts(false);
  m_input->silencePrompts(true);
  std::string log = GetCapturedStdout();
  EXPECT_NE(log.find("[INF]-[       modflash] Output silenced\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INF]-[       modflash] Output resumed\n"), std::string::npos) << log;
  TvxLog::setVerbosity(0);

  EXPECT_FALSE(select());
  EXPECT_EQ(m_input->selectionError(), TVX_SELECT_MULTIPLE);
  EXPECT_EQ(m_input->selectionErrorText(),
            "Multiple devices are detected, but prompting is disabled. Cannot auto-select from "
            "multiple device.");
  EXPECT_EQ(m_out.str(), "");
  // A requested name is still honoured with prompts silenced.
  EXPECT_TRUE(select("wlan0"));
}

TEST_F(TvxUserInputTest, PromptListsReachableDevicesAndTakesTheAnswer) {
  make({WLAN0, BOOT}, "2\n");
  ASSERT_TRUE(select());
  EXPECT_EQ(m_device->ttyPath(), "/dev/ttyACM1");
  EXPECT_EQ(m_out.str(), PROMPT_TWO);
}

// Only a single digit from 0 to the number of listed devices, followed by LF, CR LF or the end of
// input, is accepted. Anything else shows the whole prompt again. End of input stops with
// TVX_SELECT_INPUT_ENDED, while 0 quits with no error.
TEST_F(TvxUserInputTest, PromptRejectsAnswersThatAreNotOneDigitInRange) {
  struct Case {
    const char *answers;
    int prompts;
    const char *chosen;  // unique id suffix, nullptr for quit
    int error = TVX_SELECT_OK;  // when nothing is chosen: a quit is no error
  } cases[] = {
      {"12\n2\n", 2, "1-"},      // two characters: asked again
      {"3\n1\n", 2, "1-wlan0"},  // beyond the count
      {"a\n1\n", 2, "1-wlan0"},  // not a number
      {"\n1\n", 2, "1-wlan0"},   // nothing typed
      {" 1\n1\n", 2, "1-wlan0"},
      {"1234567890123\n2\n", 2, "1-"},
      {"1\r\n", 1, "1-wlan0"},   // a CR LF line end counts as the line end
      {"0\n", 1, nullptr},       // quit
      {"", 1, nullptr, TVX_SELECT_INPUT_ENDED},     // end of input selects nothing
      {"5\n", 2, nullptr, TVX_SELECT_INPUT_ENDED},  // rejected, then end of input
      {"2", 1, "1-"},            // last answer without a line end
  };
  for (const Case &c : cases) {
    // make() does not reset m_out, so each case empties it before the prompts are counted.
    m_out.str("");
    make({WLAN0, BOOT}, c.answers);
    const bool chosen = select();
    EXPECT_EQ(chosen, c.chosen != nullptr) << c.answers;
    if (chosen) EXPECT_EQ(m_device->uniqueId(), std::string("/sys/bus/usb/devices/") + c.chosen) << c.answers;
    else EXPECT_EQ(m_input->selectionError(), c.error) << c.answers;
    std::string expected;
    for (int i = 0; i < c.prompts; ++i) expected += PROMPT_TWO;
    EXPECT_EQ(m_out.str(), expected) << c.answers;
  }
}

// HIDDEN is left out of the numbering, so answer 2 picks WLAN2. Product id 12 is right-aligned to
// four columns.
TEST_F(TvxUserInputTest, PromptNumbersOnlyReachableDevices) {
  make({HIDDEN, WLAN0, WLAN2}, "2\n");
  ASSERT_TRUE(select());
  EXPECT_EQ(m_device->netName(), "wlan2");
  EXPECT_EQ(m_out.str(),
            "(1) wlan0 (PID: 0201)\n"
            "(2) wlan2 (PID:   12)\n"
            "(0) To quit\n"
            "Please select the device: ");
}

TEST_F(TvxUserInputTest, PromptWithThreeDevicesTakesTheThird) {
  make({WLAN0, BOOT, WLAN2}, "3\n");
  ASSERT_TRUE(select());
  EXPECT_EQ(m_device->netName(), "wlan2");
  EXPECT_NE(m_out.str().find("(3) wlan2 (PID:   12)\n(0) To quit\n"), std::string::npos)
      << m_out.str();
}

// Filtering leaves only BOOT among the three, so it is taken without a prompt.
TEST_F(TvxUserInputTest, OnlyOneReachableDeviceIsChosenWithoutAsking) {
  make({HIDDEN, BOOT, HIDDEN});
  ASSERT_TRUE(select());
  EXPECT_EQ(m_device->ttyPath(), "/dev/ttyACM1");
  EXPECT_EQ(m_out.str(), "");
}

// When no device in the list is reachable, a message replaces the prompt. The typed 1 selects
// nothing, and the result is false with no error.
TEST_F(TvxUserInputTest, NoReachableDeviceEndsAsDeclined) {
  make({HIDDEN, HIDDEN}, "1\n");
  EXPECT_FALSE(select());
  EXPECT_EQ(m_input->selectionError(), TVX_SELECT_OK);
  EXPECT_EQ(m_out.str(), "No detected devices\n");
}

// Any answer starting with y or Y counts as yes, so "yEs please" does. A leading space, n, an
// empty line or end of input counts as no. The question is printf-formatted and gets "? [Yes/No] "
// appended.
TEST_F(TvxUserInputTest, YesNoQuestion) {
  struct Case {
    const char *answer;
    bool yes;
  } cases[] = {{"yes\n", true}, {"Y\n", true},  {"y\n", true},  {"yEs please\n", true},
               {"no\n", false}, {"N\n", false}, {"\n", false}, {"", false},
               {" y\n", false}};
  for (const Case &c : cases) {
    m_out.str("");
    make({}, c.answer);
    EXPECT_EQ(m_input->askYesNo("Flash %d files to %s", 3, "wlan0"), c.yes) << c.answer;
    EXPECT_EQ(m_out.str(), "Flash 3 files to wlan0? [Yes/No] ");
  }
}

// The formatted question is cut to 1024 characters before the suffix is added.
TEST_F(TvxUserInputTest, YesNoQuestionIsCutAt1024Characters) {
  make({}, "y\n");
  const std::string longText(3000, 'q');
  EXPECT_TRUE(m_input->askYesNo("%s", longText.c_str()));
  EXPECT_EQ(m_out.str(), std::string(1024, 'q') + "? [Yes/No] ");
}

}  // namespace
