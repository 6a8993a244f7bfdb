// Logging library: level names, configuration lines, filtering, message
// assembly, hex dump messages, command-line words and fatal exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "child.h"
#include "logging-internal.h"
#include "logging.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Selects the LOGGING context for this file's log calls, so each test controls their output
// through log_contexts[LOG_CTX_LOGGING].level.
LOG_CONTEXT(LOGGING);

// The start of every message, the program name and process id, e.g. "name[1234]: ".
std::string prefix() {
  return std::string(logging_program_name()) + "[" + std::to_string(getpid()) + "]: ";
}

// Calls logging_format through a va_list and checks that the length it returns is that of the text
// actually in the buffer, even when the text was cut.
std::string format(int level, bool colour, const char *fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  size_t length = logging_format(buf, sizeof(buf), level, colour, fmt, args);
  va_end(args);
  EXPECT_EQ(length, std::string(buf).size());
  return buf;
}

// Every test starts with DEBUG unset and every context off, so only what the test itself sets can
// let a message through.
class LoggingTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DEBUG");
    // Called after every change of DEBUG in this file, so the library sees the new environment.
    logging_environment_changed();
    for (log_context &ctx : log_contexts) ctx.level = LOG_LEVEL_OFF;
  }
  void TearDown() override {
    unsetenv("DEBUG");
    logging_environment_changed();
  }

  // Runs `body` with the standard error facility writing to a capture.
  template <typename F>
  std::string captured(F body) {
    // The facility is chosen after the capture begins and on every call, since other tests change
    // it.
    CaptureStderr();
    logging_set_facility(LOG_FACILITY_STDERR);
    body();
    return GetCapturedStderr();
  }

  // Names come in table order with duplicates kept, as the sysconf case needs.
  std::vector<std::string> contexts_at(int level) {
    std::vector<std::string> names;
    for (const log_context &ctx : log_contexts)
      if (ctx.level == level) names.push_back(ctx.name);
    return names;
  }

  temp_dir m_dir;
};

TEST_F(LoggingTest, LevelNamesAreExactAndOutOfRangeReadsInvalid) {
  const char *names[] = {"invalid", "dump", "trace", "debug", "info",
                         "warn",    "error", "fatal", "off"};
  // Levels 0 to 8 map both ways, and "invalid" is a name of its own with level 0.
  for (int level = 0; level <= 8; level++) {
    EXPECT_STREQ(logging_level_name(level), names[level]);
    EXPECT_EQ(logging_level_from_name(names[level]), level);
  }
  EXPECT_STREQ(logging_level_name(9), "invalid");
  EXPECT_STREQ(logging_level_name(-1), "invalid");
  // Name matching is exact: there is no case folding and no trimming, and the empty name is
  // unknown.
  EXPECT_EQ(logging_level_from_name("DEBUG"), -1);
  EXPECT_EQ(logging_level_from_name("debug "), -1);
  EXPECT_EQ(logging_level_from_name(""), -1);
}

// The table's memory layout is fixed: 52 entries of 24 bytes each, the level at byte 16 and the
// reserved field zero.
TEST_F(LoggingTest, TableHasTheFixedLayout) {
  EXPECT_EQ(LOG_CONTEXT_COUNT, 52);
  EXPECT_EQ(reinterpret_cast<char *>(log_contexts + LOG_CONTEXT_COUNT) -
                reinterpret_cast<char *>(log_contexts),
            52 * 24);
  EXPECT_EQ(offsetof(log_context, level), 16u);
  for (const log_context &ctx : log_contexts) EXPECT_EQ(ctx.reserved, 0u) << ctx.name;
}

TEST_F(LoggingTest, ConfigurationLines) {
  struct line_case {
    const char *line;
    std::vector<std::string> at_debug;
  };
  const std::vector<std::string> lldp = {"lldp-server", "lldp-server.hlist", "lldp-server.main",
                                         "lldp-server.tlv"};
  // Spaces, tabs and CRs around name and value are dropped, and values must be lowercase. A line
  // without "=", or whose first non-blank character is "#", does nothing. Names match
  // case-sensitively as shell patterns with *, ? and brackets, and an empty name matches nothing.
  const line_case cases[] = {
      {"lldp-server*=debug", lldp},
      {"  lldp-server*  =  debug \t\r", lldp},
      {"lldp-server*=DEBUG", {}},
      {"lldp-server*=Debug", {}},
      {"lldp-server*=invalid", {}},
      {"lldp-server* debug", {}},
      {"#lldp-server*=debug", {}},
      {"   # lldp-server*=debug", {}},
      {"LLDP-SERVER*=debug", {}},
      {"lldp-server.?lis?=debug", {"lldp-server.hlist"}},
      {"sysconf=debug", {"sysconf", "sysconf", "sysconf", "sysconf"}},
      {"stats.[ew]*=debug",
       {"stats.ethernet", "stats.wireless-generic", "stats.wireless-tvx",
        "stats.ethernet-cortina"}},
      {"=debug", {}},
  };
  for (const line_case &c : cases) {
    // Resets every context to off before each line is read.
    SetUp();
    logging_read_config(m_dir.write("case.conf", std::string(c.line) + "\n").c_str());
    EXPECT_EQ(contexts_at(LOG_LEVEL_DEBUG), c.at_debug) << c.line;
    // All other contexts stay off, so a line never changes more than its pattern names.
    EXPECT_EQ(contexts_at(LOG_LEVEL_OFF).size(), 52 - c.at_debug.size()) << c.line;
  }
}

TEST_F(LoggingTest, LaterLinesOverrideAndOverlongLinesAreSkippedWhole) {
  // This line is longer than the line buffer, so the whole line must be dropped.
  std::string overlong = "logctl=info " + std::string(1100, ' ') + "\n";
  // The tail of an overlong line looks like a rule of its own.
  std::string tail_rule = "#" + std::string(1022, 'x') + "update=error\n";
  // The first 1023 characters of the second long line are "#" and the x's, and the rest is exactly
  // "update=error". Update staying at trace shows that rest was dropped rather than read as a line
  // of its own.
  logging_read_config(m_dir.write("a.conf", "*=trace\nlogctl=warn\n" + overlong + tail_rule +
                                                "bwmonitor=error\nbwmonitor=fatal")
                          .c_str());
  EXPECT_EQ(log_contexts[LOG_CTX_LOGCTL].level, LOG_LEVEL_WARN);
  EXPECT_EQ(log_contexts[LOG_CTX_UPDATE].level, LOG_LEVEL_TRACE);
  // Later lines win: bwmonitor ends at fatal, set by a last line that has no newline.
  EXPECT_EQ(log_contexts[LOG_CTX_BWMONITOR].level, LOG_LEVEL_FATAL);
  EXPECT_EQ(log_contexts[LOG_CTX_INIT].level, LOG_LEVEL_TRACE);

  SetUp();
  // Even a valid rule is dropped when the spaces make its line too long.
  logging_read_config(m_dir.write("b.conf", "logctl=" + std::string(1030, ' ') + "info\n").c_str());
  EXPECT_EQ(log_contexts[LOG_CTX_LOGCTL].level, LOG_LEVEL_OFF);
  // A missing file is only read; nothing else is checked.
  logging_read_config(m_dir.file("missing.conf").c_str());
}

TEST_F(LoggingTest, FilteringByContextLevel) {
  struct filter_case {
    int context_level;
    int message_level;
    bool debug_env;
    bool printed;
  };
  // A message prints when its level is at least the context's level. Fatal always prints, and with
  // DEBUG set any level prints, even under an off context or the out-of-range level 9.
  const filter_case cases[] = {
      {LOG_LEVEL_OFF, LOG_LEVEL_ERROR, false, false},
      {LOG_LEVEL_OFF, LOG_LEVEL_FATAL, false, true},
      {LOG_LEVEL_OFF, LOG_LEVEL_DUMP, true, true},
      {LOG_LEVEL_WARN, LOG_LEVEL_INFO, false, false},
      {LOG_LEVEL_WARN, LOG_LEVEL_WARN, false, true},
      {LOG_LEVEL_WARN, LOG_LEVEL_ERROR, false, true},
      {LOG_LEVEL_INVALID, LOG_LEVEL_DUMP, false, true},
      {9, LOG_LEVEL_ERROR, false, false},
      {9, LOG_LEVEL_FATAL, false, true},
      {9, LOG_LEVEL_INFO, true, true},
  };
  for (const filter_case &c : cases) {
    log_contexts[LOG_CTX_LOGGING].level = c.context_level;
    if (c.debug_env)
      setenv("DEBUG", "", 1);
    else
      unsetenv("DEBUG");
    logging_environment_changed();
    std::string out = captured([&] { log_msg(c.message_level, "hello %d", 42); });
    EXPECT_EQ(!out.empty(), c.printed) << c.context_level << " " << c.message_level;
  }
}

TEST_F(LoggingTest, MessageText) {
  log_contexts[LOG_CTX_LOGGING].level = LOG_LEVEL_TRACE;
  std::string out = captured([] { log_info("value %d", 5); });
  // Level names are padded to five characters and followed by the function (here the lambda's
  // operator()), the line of the call and the text; __LINE__ - 1 is the log call above, and a
  // newline is added only when the text lacks one.
  EXPECT_EQ(out, prefix() + " info: operator()():" + std::to_string(__LINE__ - 1) + ": value 5\n");
  out = captured([] { log_error("ends in newline\n"); });
  EXPECT_EQ(out, prefix() + "error: operator()():" + std::to_string(__LINE__ - 1) +
                     ": ends in newline\n");

  // With colour, the padded level name is wrapped in an escape sequence chosen per level, and an
  // unknown level such as 12 reads "invalid" with a plain reset; logging_format writes no function
  // or line.
  EXPECT_EQ(format(LOG_LEVEL_WARN, true, "x"), prefix() + "\x1b[1;32m" + " warn" + "\x1b[0m: x\n");
  EXPECT_EQ(format(LOG_LEVEL_TRACE, true, "x\n"), prefix() + "\x1b[0;36mtrace\x1b[0m: x\n");
  EXPECT_EQ(format(LOG_LEVEL_FATAL, true, "x"), prefix() + "\x1b[1;31mfatal\x1b[0m: x\n");
  EXPECT_EQ(format(12, true, "x"), prefix() + "\x1b[0minvalid\x1b[0m: x\n");
  EXPECT_EQ(format(LOG_LEVEL_DUMP, false, "x"), prefix() + " dump: x\n");

  // 2000 characters into a 1024-byte buffer keep 1023, the last replaced by the newline, so index
  // 1021 is still 'a'.
  std::string longer = format(LOG_LEVEL_INFO, false, "%s", std::string(2000, 'a').c_str());
  EXPECT_EQ(longer.size(), 1023u);
  EXPECT_EQ(longer.back(), '\n');
  EXPECT_EQ(longer[1021], 'a');
}

TEST_F(LoggingTest, HexDumpMessage) {
  log_contexts[LOG_CTX_LOGGING].level = LOG_LEVEL_DEBUG;
  // 20 bytes are dumped, leaving out the string literal's terminating NUL.
  const unsigned char data[] = "0123456789abcdef\x01\x7f~ ";
  std::string out = captured([&] { log_hex(LOG_LEVEL_INFO, "frame", data, 20); });
  // Sixteen bytes to a line after a four-digit hex offset; the hex columns of a short line are
  // padded, and bytes that are not printable show as '.'.
  EXPECT_EQ(out, prefix() +
                     " info: frame\n"
                     "  0000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n"
                     "  0010  01 7f 7e 20                                      ..~ \n");
  out = captured([&] { log_hex(LOG_LEVEL_INFO, "empty", data, 0); });
  // A zero length prints the title and a marker instead of rows.
  EXPECT_EQ(out, prefix() + " info: empty\n  INVALID LENGTH 0\n");

  // No DEBUG or fatal exception for dumps.
  setenv("DEBUG", "1", 1);
  logging_environment_changed();
  out = captured([&] {
    log_hex(LOG_LEVEL_TRACE, "dropped", data, 4);
    log_hex(LOG_LEVEL_FATAL, "passes", data, 4);
  });
  // The fatal dump passes only because fatal is above the context's debug level, and it does not
  // end the process.
  EXPECT_THAT(out, testing::StartsWith(prefix() + "fatal: passes\n"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("dropped")));

  // A long dump is cut at 4096 bytes and still ends its line.
  std::vector<unsigned char> big(4096, 0x41);
  out = captured([&] { log_hex(LOG_LEVEL_INFO, "big", big.data(), (int)big.size()); });
  // 4096 input bytes give 4095 characters of output, the last one a newline.
  EXPECT_EQ(out.size(), 4095u);
  EXPECT_EQ(out.back(), '\n');
}

TEST_F(LoggingTest, UnknownFacilityFallsBackToStandardError) {
  log_contexts[LOG_CTX_LOGGING].level = LOG_LEVEL_INFO;
  CaptureStderr();
  // 7 is no known facility, so a notice is printed and messages go to standard error.
  logging_set_facility(7);
  log_info("after");
  std::string out = GetCapturedStderr();
  EXPECT_THAT(out, testing::StartsWith("Unknown logging facility type: 7\n"));
  EXPECT_THAT(out, testing::HasSubstr(" info: "));
}

TEST_F(LoggingTest, AutomaticFacilityOnATerminalWritesColouredToStandardError) {
  child_result result = run_child([] {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(99);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(99);
    termios mode;
    tcgetattr(slave, &mode);
    // Raw mode turns off output processing, so the newline reaches the master unchanged instead of
    // as CR LF.
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    dup2(slave, STDERR_FILENO);
    // With standard error now a terminal, the automatic facility writes coloured text there.
    logging_set_facility(LOG_FACILITY_AUTO);
    log_contexts[LOG_CTX_LOGGING].level = LOG_LEVEL_INFO;
    log_error("on the terminal");
    char buf[256] = {};
    ssize_t got = read(master, buf, sizeof(buf) - 1);
    std::printf("%s", got > 0 ? buf : "");
  });
  // Status 99 from the child means no pseudo-terminal could be set up.
  if (result.exited(99)) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_THAT(result.out, testing::MatchesRegex(".*\\[[0-9]+\\]: \x1b\\[0;31merror\x1b\\[0m: "
                                                "operator\\(\\)\\(\\):[0-9]+: on the terminal\n"));
}

TEST(LoggingCmdline, WordSplitting) {
  struct split_case {
    std::string bytes;
    std::vector<std::string> words;
  };
  std::string seventeen;
  std::vector<std::string> sixteen;
  for (int i = 0; i < 17; i++) {
    std::string word("w");
    word += std::to_string(i);
    seventeen.append(word).push_back('\0');
    if (i < 16) sixteen.push_back(word);
  }
  // Words end at NUL bytes: a trailing piece without a NUL is dropped, two NULs give two empty
  // words, no bytes give none, and of seventeen words only sixteen are kept.
  const split_case cases[] = {
      {std::string("utilbox\0stats\0", 14), {"utilbox", "stats"}},
      {std::string("utilbox\0sta", 11), {"utilbox"}},
      {std::string("\0\0", 2), {"", ""}},
      {"", {}},
      {seventeen, sixteen},
  };
  for (const split_case &c : cases) {
    // One slot more than the limit; it must stay null, since the function writes at most
    // LOG_CMDLINE_WORDS entries.
    const char *words[LOG_CMDLINE_WORDS + 1] = {};
    int count = logging_split_words(c.bytes.data(), c.bytes.size(), words, LOG_CMDLINE_WORDS);
    std::vector<std::string> got(words, words + count);
    EXPECT_EQ(got, c.words);
    EXPECT_EQ(words[LOG_CMDLINE_WORDS], nullptr);
  }
}

TEST(LoggingCmdline, ProgramNameOfThisProcess) {
  const char *const *words;
  ASSERT_GE(logging_cmdline(&words), 1);
  std::string first = words[0];
  // The program name is what follows the last '/' of the first word. With no '/', rfind gives npos
  // and npos + 1 wraps to 0, so the whole word is kept.
  EXPECT_EQ(logging_program_name(), first.substr(first.rfind('/') + 1));
}

TEST(FatalTest, MessagesAndExitStatus) {
  struct fatal_case {
    std::function<void()> call;
    std::string text;
  };
  // fatal adds a newline only when one is missing; fatal_errno puts ": message (number)" before
  // that newline and adds nothing when errno is 0.
  const fatal_case cases[] = {
      {[] { fatal("cannot go on %d", 3); }, "cannot go on 3\n"},
      {[] { fatal("ends in newline\n"); }, "ends in newline\n"},
      {[] { errno = ENOENT; fatal_errno("open '%s'", "x"); },
       "open 'x': No such file or directory (2)\n"},
      {[] { errno = EACCES; fatal_errno("open\n"); }, "open: Permission denied (13)\n"},
      {[] { errno = 0; fatal_errno("no error\n"); }, "no error\n"},
      {[] { errno = 0; fatal_errno("no error"); }, "no error\n"},
  };
  for (const fatal_case &c : cases) {
    // Each call runs in a child, because fatal ends the process with status 1 and writes only to
    // standard error.
    child_result result = run_child(c.call);
    EXPECT_TRUE(result.exited(1)) << c.text;
    EXPECT_EQ(result.out, "");
    // The child shares our program name; its pid is its own.
    EXPECT_THAT(result.err, testing::MatchesRegex(std::string(logging_program_name()) +
                                                  "\\[[0-9]+\\]: .*"));
    EXPECT_THAT(result.err, testing::EndsWith("]: " + c.text));
  }
}

}  // namespace
