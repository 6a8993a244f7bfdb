// The built utilbox: applet dispatch and the "--log4c-*" options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "child.h"

namespace {

// The text every unknown applet name ends with: the applet names in rows, then their count.
const char NOT_FOUND_LIST[] =
    "logctl watchirq bwmonitor cpustat \n"
    "lldp-send mndp-send cdp-send lldp-server \n"
    "eeprom stats init launchd \n"
    "evfeed sysconf update \n"
    "total count: 15\n";

std::string utilbox() { return build_dir() + "/utilbox/utilbox"; }

child_result run_utilbox(std::vector<std::string> args) {
  // argv[0] is the bare name utilbox, so the applet is taken from the second word.
  args.insert(args.begin(), "utilbox");
  return run_program(utilbox(), args);
}

// The context names in the order of log-contexts.def.
std::vector<std::string> table_names() {
  std::ifstream def(source_dir() + "/utilbox/lib/log-contexts.def");
  // Captures the second argument of each row, the quoted context name.
  static const std::regex row(R"re(^LOG_CONTEXT_ROW\(\w+, "([^"]+)", ")re");
  std::vector<std::string> names;
  std::string line;
  std::smatch match;
  while (std::getline(def, line))
    if (std::regex_search(line, match, row)) names.push_back(match[1]);
  return names;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  size_t start = 0, end;
  // Only newline-terminated lines are kept; a trailing piece without a newline is dropped.
  while ((end = text.find('\n', start)) != std::string::npos) {
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

TEST(DispatchTest, UtilboxAloneIsNotAnApplet) {
  child_result result = run_utilbox({});
  EXPECT_TRUE(result.exited(1));
  EXPECT_EQ(result.err, std::string("utilbox: applet 'utilbox' not found.\n") + NOT_FOUND_LIST);
  EXPECT_EQ(result.out, "");
}

TEST(DispatchTest, UnknownApplets) {
  struct unknown_case {
    std::vector<std::string> argv;
    std::string name;
  };
  // The expected names show the rules checked: the base name of a path is used and case matters,
  // an empty word is reported as '.', and a program name other than utilbox is itself the applet.
  const unknown_case cases[] = {
      {{"utilbox", "nosuch"}, "nosuch"},
      {{"utilbox", "/usr/bin/Stats", "-a"}, "Stats"},
      {{"/sbin/stat"}, "stat"},
      {{"utilbox", ""}, "."},
      {{"./utilbox2", "stats"}, "utilbox2"},
  };
  for (const unknown_case &c : cases) {
    child_result result = run_program(utilbox(), c.argv);
    EXPECT_TRUE(result.exited(1)) << c.name;
    EXPECT_EQ(result.err, "utilbox: applet '" + c.name + "' not found.\n" + NOT_FOUND_LIST);
  }
}

TEST(DispatchTest, AppletChosenByLinkNameOrSecondWord) {
  temp_dir dir;
  std::string link = dir.file("cpustat");
  ASSERT_EQ(symlink(utilbox().c_str(), link.c_str()), 0);
  const std::vector<std::string> argvs[] = {
      {"cpustat", "-h"}, {"utilbox", "cpustat", "-h"}, {"utilbox", "/bin/cpustat", "-h"}};
  for (const auto &argv : argvs) {
    std::vector<std::string> args = argv;
    // Only the first case runs through the symbolic link, so its applet comes from argv[0].
    std::string path = args[0] == "cpustat" ? link : utilbox();
    child_result result = run_program(path, args);
    // The applet itself answered with its help.
    EXPECT_THAT(result.err + result.out, testing::HasSubstr("cpustat")) << argv[1];
    EXPECT_THAT(result.err, testing::Not(testing::HasSubstr("not found"))) << argv[1];
  }
}

TEST(DispatchTest, Log4cInfoReportsTheTableBounds) {
  child_result first = run_utilbox({"cpustat", "--log4c-info"});
  EXPECT_TRUE(first.exited(1));
  unsigned long start = 0, end = 0, count = 0;
  ASSERT_EQ(std::sscanf(first.out.c_str(), "%lx, %lx, %lu\n", &start, &end, &count), 3) << first.out;
  // 52 table entries of 24 bytes each; the addresses are printed back with %p, so the output must
  // match exactly.
  EXPECT_EQ(count, 52u);
  EXPECT_EQ(end - start, 52u * 24);
  char expected[64];
  std::snprintf(expected, sizeof(expected), "%p, %p, 52\n", reinterpret_cast<void *>(start),
                reinterpret_cast<void *>(end));
  EXPECT_EQ(first.out, expected);
  // logctl writes at these addresses in another run of the program.
  child_result second = run_program(utilbox(), {"/proc/self/exe", "--log4c-info"});
  EXPECT_EQ(second.out, first.out);
}

TEST(DispatchTest, Log4cDumpListsTheTableInOrder) {
  child_result result = run_utilbox({"nosuch", "--log4c-dump"});
  EXPECT_TRUE(result.exited(1));
  std::vector<std::string> names = table_names();
  // The .def table must have the same 52 rows the binary reports, in the same order.
  ASSERT_EQ(names.size(), 52u);
  EXPECT_EQ(lines(result.out), names);
  EXPECT_EQ(result.err, "");
}

TEST(DispatchTest, Log4cHelp) {
  // Help given before dump prints only the usage line, with nothing of stats or of the dump.
  child_result result = run_utilbox({"stats", "x", "--log4c-help", "--log4c-dump"});
  EXPECT_TRUE(result.exited(1));
  EXPECT_EQ(result.out, "usage\n");
}

TEST(DispatchTest, OptionsAreLookedForInWords1To15Only) {
  for (int word : {15, 16, 17}) {
    std::vector<std::string> args = {"nosuch"};
    while ((int)args.size() + 1 < word) args.push_back("w");
    args.push_back("--log4c-info");  // word `word` of the command line
    child_result result = run_utilbox(args);
    EXPECT_TRUE(result.exited(1));
    if (word == 15) {
      EXPECT_THAT(result.out, testing::EndsWith(", 52\n"));
    } else {
      // Beyond word 15 the option is not seen, so dispatch fails on the unknown applet instead.
      EXPECT_EQ(result.out, "") << word;
      EXPECT_THAT(result.err, testing::StartsWith("utilbox: applet 'nosuch' not found.\n"));
    }
  }
  // Word 0 is the program itself.
  child_result result = run_program(utilbox(), {"--log4c-info"});
  EXPECT_EQ(result.out, "");
}

TEST(DispatchTest, LongCommandLineIsHandled) {
  // More than 1024 bytes and more than 16 words: the option sits in a
  // word that was read, the rest is not looked at.
  std::vector<std::string> args = {"nosuch", "--log4c-dump"};
  for (int i = 0; i < 200; i++) args.push_back(std::string(40, 'x'));
  child_result result = run_utilbox(args);
  EXPECT_TRUE(result.exited(1));
  EXPECT_EQ(lines(result.out).size(), 52u);
}

}  // namespace
