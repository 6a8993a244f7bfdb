// The built modflash against simulated radio modules (boot loader and UMAC)
// in the module namespace: exit status, standard output and error, the
// flash content afterwards (the simulator's flash file) and the commands the
// simulator logged. Needs root for the mount namespace.
#include "STvxFlashRange.h"
#include "TvxModuleFixture.h"
#include "TvxPdbFixture.h"
#include "TvxSimProcess.h"
#include "TvxTestImages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace {

std::string readText(const std::string &a_path) {
  std::ifstream file(a_path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<uint8_t> readBytes(const std::string &a_path, size_t a_offset = 0, size_t a_count = SIZE_MAX) {
  const std::string text = readText(a_path);
  if (a_offset >= text.size()) return {};
  const size_t count = std::min(a_count, text.size() - a_offset);
  return std::vector<uint8_t>(text.begin() + static_cast<long>(a_offset),
                              text.begin() + static_cast<long>(a_offset + count));
}

std::string modflash() {
  const char *build = std::getenv("TVX_BUILD_DIR");
  return std::filesystem::absolute(std::string(build != nullptr ? build : ".") +
                                   "/modflash/app/modflash").string();
}

// Timings vary: "(12.3s)" of the result line and the seconds of the
// verbose erase and write lines become "T".
std::string withoutTimes(const std::string &a_text) {
  std::string text = std::regex_replace(a_text, std::regex(R"(SUCCESS \([0-9.e+-]+s\))"), "SUCCESS (T)");
  return std::regex_replace(text, std::regex(R"((^|\n) *[0-9.e+-]+s (Erased|Wrote))"), "$1Ts $2");
}

// Byte counts of the runs of consecutive write commands in a command log
// (UMAC "mw b A N .." and boot loader "sw b 0 00N 2 ..").
std::vector<size_t> writeRuns(const std::vector<std::string> &a_commands) {
  std::vector<size_t> runs;
  bool inRun = false;
  for (const std::string &command : a_commands) {
    size_t bytes = 0;
    if (command.rfind("mw b ", 0) == 0) {
      std::istringstream words(command.substr(5));
      std::string address, count;
      words >> address >> count;
      bytes = std::stoul(count, nullptr, 16);
    } else if (command.rfind("sw b 0 00", 0) == 0) {
      bytes = std::stoul(command.substr(9, 1), nullptr, 16) - 4;
    }
    if (bytes == 0) {
      inRun = false;
      continue;
    }
    if (!inRun) runs.push_back(0);
    runs.back() += bytes;
    inRun = true;
  }
  return runs;
}

class TvxModflashSimTest : public testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the module namespace";
    std::string reason;
    if (!tvxModuleNamespaceAvailable(reason)) GTEST_SKIP() << reason;
    char pattern[] = "/tmp/tvx-modflash-sim-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_fx = m_dir + "/fx";
    std::filesystem::create_directories(m_fx);
    std::string error;
    ASSERT_TRUE(tvxWriteModuleFixture(m_fx, 20000, error)) << error;
    m_image = tvxMakeSignedImage({19972}, 1, 0);  // exactly 20000 bytes
    ASSERT_EQ(m_image.size(), 20000u);
    ASSERT_TRUE(tvxWriteFile(m_fx + "/image20000.bin", m_image));
  }
  void TearDown() override {
    m_modules.clear();
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  // Starts module N (from 1) with the given mode and extra options; its
  // flash, Security Bit memory and command log are files in the scratch
  // folder.
  void startModule(int a_number, const std::string &a_mode, std::vector<std::string> a_extra = {}) {
    const std::string n = std::to_string(a_number);
    std::vector<std::string> args{"--mode", a_mode, "--usb-root", m_dir + "/usb", "--usb-dev", "1-" + n,
                                  "--tty", "ttyACM" + std::to_string(a_number - 1), "--flash",
                                  flashFile(a_number), "--secbit", m_dir + "/secbit" + n + ".bin",
                                  "--log", logFile(a_number), "--net", "wlan" + std::to_string(a_number - 1)};
    args.insert(args.end(), a_extra.begin(), a_extra.end());
    auto module = std::make_unique<TvxSimProcess>();
    std::string error;
    ASSERT_TRUE(module->start(args, error)) << error;
    m_modules.push_back(std::move(module));
  }
  void stopModules() { m_modules.clear(); }

  // A flash file of 1 MB, erased but for the given pieces.
  void preloadFlash(int a_number, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &a_pieces) {
    std::vector<uint8_t> flash(1024 * 1024, 0xFF);
    for (const auto &[address, bytes] : a_pieces)
      std::copy(bytes.begin(), bytes.end(), flash.begin() + address);
    ASSERT_TRUE(tvxWriteFile(flashFile(a_number), flash));
  }
  static bool contains(const std::vector<std::string> &a_commands, const std::string &a_command) {
    return std::find(a_commands.begin(), a_commands.end(), a_command) != a_commands.end();
  }
  static bool anyErase(const std::vector<std::string> &a_commands) {
    for (const std::string &command : a_commands)
      if (command.rfind("erase", 0) == 0 || command.rfind("sw b 0 4 D8", 0) == 0) return true;
    return false;
  }

  std::string flashFile(int a_number = 1) const { return m_dir + "/flash" + std::to_string(a_number) + ".bin"; }
  std::string logFile(int a_number = 1) const { return m_dir + "/commands" + std::to_string(a_number) + ".log"; }

  // The commands module N received, once its last one is a_last (a command
  // that gets no answer may be logged after the program ended); the log is
  // emptied for the next run.
  std::vector<std::string> takeCommandsEndingWith(const std::string &a_last, int a_number = 1) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::ifstream in(logFile(a_number));
      std::string line, last;
      while (std::getline(in, line)) last = line;
      if (last == a_last) break;
      usleep(20000);
    }
    return takeCommands(a_number);
  }
  // The commands module N received; the log is emptied for the next run.
  std::vector<std::string> takeCommands(int a_number = 1) {
    std::vector<std::string> lines;
    std::ifstream in(logFile(a_number));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::ofstream(logFile(a_number), std::ios::trunc);
    return lines;
  }

  // With a_unprivileged the program runs without the capabilities that let
  // root read any file.
  STvxRunResult run(std::vector<std::string> a_args, const std::string &a_input = "",
                    bool a_unprivileged = false) {
    // The run's folder is the test's: rescue files land there.
    a_args.insert(a_args.begin(), {"env", "--chdir=" + m_dir, modflash()});
    if (a_unprivileged)
      a_args.insert(a_args.begin(), {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                     "--bounding-set=-dac_override,-dac_read_search", "--"});
    STvxRunResult result = tvxRunInModuleNamespace(m_dir + "/usb", a_args, a_input);
    result.out = withoutTimes(result.out);
    return result;
  }

  // The same with standard output sent to a_output (through a shell).
  STvxRunResult runInto(const std::string &a_output, std::vector<std::string> a_args) {
    a_args.insert(a_args.begin(), {"sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh", a_output,
                                   "env", "--chdir=" + m_dir, modflash()});
    return tvxRunInModuleNamespace(m_dir + "/usb", a_args, "");
  }

  // Runs the program as run() does and sends it a_signal once the commands
  // module 1 received so far satisfy a_ready (a_sent tells whether that
  // happened before the program ended).
  STvxRunResult runSignalled(std::vector<std::string> a_args, int a_signal,
                             const std::function<bool(const std::vector<std::string> &)> &a_ready,
                             bool &a_sent) {
    a_args.insert(a_args.begin(), {TvxSimProcess::namespaceScript(), m_dir + "/usb", "--", "env",
                                   "--chdir=" + m_dir, modflash()});
    STvxRunResult result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    std::vector<char *> argv;
    for (std::string &arg : a_args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    a_sent = false;
    pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int open = 2; open > 0 && std::chrono::steady_clock::now() < deadline;) {
      if (poll(fds, 2, 20) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          sinks[i]->append(buffer, static_cast<size_t>(got));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
      if (!a_sent && a_ready(commandsSoFar())) {
        kill(pid, a_signal);
        a_sent = true;
      }
    }
    for (pollfd &fd : fds)
      if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = withoutTimes(result.out);
    return result;
  }
  // Runs the program with standard output that cannot be written: "full"
  // (/dev/full) or a pipe whose reader has gone, with SIGPIPE ignored
  // ("pipe, SIGPIPE ignored") or at its default ("pipe, SIGPIPE default").
  STvxRunResult runUnwritable(const std::string &a_output, std::vector<std::string> a_args) {
    a_args.insert(a_args.begin(), {TvxSimProcess::namespaceScript(), m_dir + "/usb", "--", "env",
                                   "--chdir=" + m_dir, modflash()});
    STvxRunResult result;
    int out = -1, err[2];
    if (a_output == "full") {
      out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return result;
      close(ends[0]);
      out = ends[1];
    }
    if (out < 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    std::vector<char *> argv;
    for (std::string &arg : a_args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const bool ignorePipe = a_output.ends_with("ignored");
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, ignorePipe ? SIG_IGN : SIG_DFL);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out);
    close(err[1]);
    char buffer[4096];
    for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;)
      result.err.append(buffer, static_cast<size_t>(got));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  // Every mode of the usage text with standard output that cannot be
  // written; each run must fail with status 4 and say which output failed.
  // Returns the runs tried; a_failures gets one line per run that did not.
  // The contract's summary line is printed when a_report; with
  // a_fullOnly only /dev/full is tried.
  size_t tryEveryModeOnUnwritableOutput(std::vector<std::string> &a_failures, bool a_report,
                                        bool a_fullOnly = false) {
    const std::string bytes = m_dir + "/bytes.bin";
    tvxWriteFile(bytes, std::vector<uint8_t>(0x100, 0x5A));
    const std::vector<std::vector<std::string>> modes = {
        {"-h"}, {"-v"}, {"-l"}, {"-t"}, {"-nq"}, {"-kq"},
        {"-i", "image20000.bin", "-d", m_fx}, {"-c", "-d", m_fx}, {"-o", "-d", m_fx}, {"-n", "-d", m_fx},
        {"-bi", m_dir + "/image.bak"}, {"-bo", m_dir + "/otp.bak"}, {"-bc", m_dir + "/config.bak"},
        {"-bn", m_dir + "/motp.bak"},
        {"-xo"}, {"-xc"}, {"-xn"}, {"-xf", m_fx + "/config.bin"},
        {"-q", "0x0:0x100"}, {"-q", "0x0:0x100", m_dir + "/print.txt"}, {"-e", "0x40000:0x1000"},
        {"-wf", "0x40000", bytes},
        {"-m", "2db-62-1-1-1"}, {"-s", "2db-62-1-1-1", "07"}, {"-a", "1db-60-4-1-1", "0102"},
        {"-x", "1db-60-4-1-1"}, {"-r"},
    };
    size_t tried = 0;
    for (const char *output : {"full", "pipe, SIGPIPE ignored", "pipe, SIGPIPE default"}) {
      if (a_fullOnly && std::string(output) != "full") break;
      for (const std::vector<std::string> &args : modes) {
        std::string what = output;
        for (const std::string &arg : args) what += " " + arg;
        ++tried;
        const STvxRunResult r = runUnwritable(output, args);
        if (r.status != 4 || r.err.find("ERROR: Unable to write standard output") == std::string::npos)
          a_failures.push_back(what + ": status " + std::to_string(r.status) + ", " + r.err);
      }
    }
    if (a_report)
      std::printf("contract: modflash stdout: modes %zu tried %zu failed %zu\n", modes.size(), tried,
                  a_failures.size());
    std::fflush(stdout);
    return tried;
  }

  std::vector<std::string> commandsSoFar(int a_number = 1) const {
    std::vector<std::string> lines;
    std::ifstream in(logFile(a_number));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static size_t countOf(const std::vector<std::string> &a_commands, const std::string &a_prefix) {
    size_t count = 0;
    for (const std::string &command : a_commands) count += command.rfind(a_prefix, 0) == 0;
    return count;
  }

  std::string m_dir, m_fx;
  std::vector<uint8_t> m_image;
  std::vector<std::unique_ptr<TvxSimProcess>> m_modules;
};

const char *UMAC_HEAD = "UMAC Net: wlan0 Dev: /dev/ttyACM0\nFlash Size: 1024 [Kb]\n";
const char *BOOT_HEAD = "Bootloader Net: wlan0 Dev: /dev/ttyACM0\nFlash Size: 1024 [Kb]\n";

class TvxModflashAgentTest : public TvxModflashSimTest,
                             public testing::WithParamInterface<std::string> {
protected:
  bool umac() const { return GetParam() == "umac"; }
  std::string head() const { return umac() ? UMAC_HEAD : BOOT_HEAD; }
};

// The main job through each agent: flash the image and the databases, read
// them back in every form, edit a MIB, back up.
TEST_P(TvxModflashAgentTest, FlashReadBackEditAndBackUp) {
  startModule(1, GetParam(), {"--product", umac() ? "F002" : "F001"});
  const std::vector<uint8_t> otp = readBytes(m_fx + "/otp.bin");
  const std::vector<uint8_t> config = readBytes(m_fx + "/config.bin");

  // Image, OTP from its default files, Config from one combined file.
  STvxRunResult r = run({"-i", "image20000.bin", "-o", "-c", "config.bin", "-d", m_fx});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, head() +
                       "Flash file 0: " + m_fx + "/image20000.bin\nTs Erased flash\n"
                       "Ts Wrote 20000 bytes of Firmware to flash\n"
                       "Flash file 0: " + m_fx + "/persistent_database_0_otp_header.bin\n"
                       "Flash file 1: " + m_fx + "/persistent_database_0_otp.bin\n"
                       "Ts Erased flash\nTs Wrote " + std::to_string(otp.size()) + " bytes of OTP to flash\n"
                       "Flash file 0: " + m_fx + "/config.bin\nTs Erased flash\n"
                       "Ts Wrote " + std::to_string(config.size()) + " bytes of Config to flash\n"
                       "\n[0] SUCCESS (T)\n");
  EXPECT_EQ(readBytes(flashFile(), 0, 20000), m_image);
  EXPECT_EQ(readBytes(flashFile(), 0xF0000, otp.size()), otp);
  EXPECT_EQ(readBytes(flashFile(), 0xE0000, config.size()), config);
  const std::vector<size_t> runs = writeRuns(takeCommands());
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(std::vector<size_t>(runs.begin(), runs.begin() + 3), (std::vector<size_t>{8192, 8192, 3616}));

  r = run({"-t"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, head() +
                       "\nDevice Info:\n"
                       "    BbId:          4601\n"
                       "    SN:            TVX0000000001\n"
                       "    PID:           4601\n"
                       "    Radio:         02\n"
                       "    BoardIdV2:     BRD-60A\n"
                       "    BoardEcoLevel: ECO3\n"
                       "\n[0] SUCCESS (T)\n");

  r = run({"-m", "1db-60-2-1-6"});
  EXPECT_EQ(r.out, head() + "DB: 1db MIB: 60-2-1-6 Len=2 Value=0146\n\n[0] SUCCESS (T)\n");
  r = run({"-s", "2db-62-1-1-1", "07"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = run({"-m", "2DB-62-1-1-1"});
  EXPECT_EQ(r.out, head() + "DB: 2DB MIB: 62-1-1-1 Len=1 Value=07\n\n[0] SUCCESS (T)\n");

  r = run({"-xc", m_dir + "/config.xml"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string xml = readText(m_dir + "/config.xml");
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?>\n<pdb-record>\n", 0), 0u) << xml;
  EXPECT_NE(xml.find("<class id=\"98\">"), std::string::npos);

  const std::string backup = m_dir + "/image.bak";
  r = run({"-bi", backup, "-bo", m_dir + "/otp.bak"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, head() + "20000 bytes of firmware image saved to " + backup + "\n" +
                       std::to_string(otp.size()) + " bytes of OTP image saved to " + m_dir +
                       "/otp.bak\n\n[0] SUCCESS (T)\n");
  EXPECT_EQ(readBytes(backup), m_image);
  EXPECT_EQ(readBytes(m_dir + "/otp.bak"), otp);

  r = run({"-q", "0x0:0x14"});
  EXPECT_EQ(r.out, head() +
                       "[00000000] 0B 00 00 00 05 00 00 00 0C 4E 00 00 00 00 10 00     .........N......\n"
                       "[00000010] 04 5E 00 00                                         .^..\n"
                       "\n[0] SUCCESS (T)\n");
}


// The MOTP in the Security Bit memory: UMAC reaches it, the boot loader
// refuses it.
TEST_P(TvxModflashAgentTest, MotpAndSecurityBit) {
  startModule(1, GetParam(), {"--product", umac() ? "F002" : "F001"});
  ASSERT_EQ(run({"-o", "otp.bin", "-c", "config.bin", "-d", m_fx}).status, 0);
  STvxRunResult r = run({"-n", "-d", m_fx});
  if (!umac()) {
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "ERROR: Unable to write MOTP PDB\n");
    EXPECT_TRUE(r.out.ends_with("\n[4] FAIL\n")) << r.out;
    r = run({"-nq"});
    EXPECT_EQ(r.out, head() + "\nMOTP available: No\n\n[0] SUCCESS (T)\n");
    r = run({"-kq"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "ERROR: Security Bit memory operation failed\n");
    return;
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<uint8_t> motp = readBytes(m_fx + "/motp.bin");
  EXPECT_EQ(readBytes(m_dir + "/secbit1.bin", 0, motp.size()), motp);
  r = run({"-nq"});
  EXPECT_EQ(r.out, head() + "\nMOTP available: Yes\n\n[0] SUCCESS (T)\n");
  r = run({"-kq"});
  EXPECT_EQ(r.out, head() + "\nSecurity Bit memory locked: No\n\n[0] SUCCESS (T)\n");
  // A lock that fails ends the run with a failure.
  r = run({"-kl"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "ERROR: Security Bit memory operation failed\n");
  EXPECT_EQ(r.out, head() + "totu Locking Security Bit temporary unavailable\n"
                            "\nLocking the Security Bit memory: Failed\n\n[4] FAIL\n");
  r = run({"-xn"});
  EXPECT_NE(r.out.find("<header signature=\"000003DB\""), std::string::npos) << r.out;
  EXPECT_EQ(run({"-t"}).status, 0);

  // An MOTP whose serial number differs from the OTP's, with either header
  // version.
  for (uint32_t signature : {0x3DBu, 0x13DBu}) {
    ASSERT_TRUE(tvxWriteFile(m_dir + "/other.bin", tvxFixtureMotp("TVX0000000002", signature)));
    ASSERT_EQ(run({"-n", m_dir + "/other.bin"}).status, 0);
    r = run({"-t"});
    EXPECT_EQ(r.status, 4) << std::hex << signature;
    EXPECT_EQ(r.err, "ERROR: Serial numbers in OTP and MOTP differs\n");
  }
  // A V2 MOTP is an MOTP as the V1 one is.
  r = run({"-nq"});
  EXPECT_EQ(r.out, head() + "\nMOTP available: Yes\n\n[0] SUCCESS (T)\n");
  r = run({"-xn"});
  EXPECT_NE(r.out.find("<header signature=\"000013DB\""), std::string::npos) << r.out;
  ASSERT_TRUE(tvxWriteFile(m_dir + "/same.bin", tvxFixtureMotp(TVX_FIXTURE_SERIAL, 0x13DB)));
  ASSERT_EQ(run({"-n", m_dir + "/same.bin"}).status, 0);
  EXPECT_EQ(run({"-t"}).status, 0);
}

// The erase before a write covers the larger of the new content and the
// section's current content, and the whole section when that is erased.
TEST_F(TvxModflashSimTest, EraseExtentFollowsTheSectionHeader) {
  std::vector<uint8_t> header;
  for (uint32_t word : {0x12DBu, 0x20u, 0x3000u - 36, 0u, 0u, 0u, 0u, 0u}) tvxPutWord(header, word);
  preloadFlash(1, {{0xE0000, header}});
  startModule(1, "umac");
  ASSERT_EQ(run({"-c", m_fx + "/config.bin"}).status, 0);
  std::vector<std::string> commands = takeCommands();
  EXPECT_TRUE(contains(commands, "erase b f80e0000 3000"));
  ASSERT_EQ(run({"-c", m_fx + "/config.bin"}).status, 0);
  commands = takeCommands();
  char erase[64];  // the Config now there
  std::snprintf(erase, sizeof erase, "erase b f80e0000 %zx", readBytes(m_fx + "/config.bin").size());
  EXPECT_TRUE(contains(commands, erase)) << erase;
  ASSERT_EQ(run({"-o", m_fx + "/otp.bin"}).status, 0);
  commands = takeCommands();
  EXPECT_TRUE(contains(commands, "erase b f80f0000 10000"));  // erased: the whole section
}

// Erase and print ranges, reset, MIB add and delete, XML to files, and the
// flash size override.
TEST_F(TvxModflashSimTest, RangesResetMibEditsAndSizeOverride) {
  startModule(1, "umac");
  ASSERT_EQ(run({"-o", "-c", "-d", m_fx, "-r"}).status, 0);
  std::vector<std::string> commands = takeCommandsEndingWith("reset");
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "reset");

  STvxRunResult r = run({"-a", "1db-60-4-1-1", "0102"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = run({"-m", "1db-60-4-1-1"});
  EXPECT_EQ(r.out, std::string(UMAC_HEAD) + "DB: 1db MIB: 60-4-1-1 Len=2 Value=0102\n\n[0] SUCCESS (T)\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } failures[] = {
      {{"-a", "1db-60-2-1-6", "0102"}, "ERROR: Cannot add MIB 1db-60-2-1-6\n"},
      {{"-s", "2db-62-1-1-1", "0102"},
       "ERROR: Invalid data (len=2) expected len=1 for field 62-1-1-1 of 2db\n"},
      {{"-s", "1db-60-4-1-7", "01"}, "ERROR: The field 60-4-1-7 of 1db does not exist\n"},
      {{"-m", "4db-60-2-1-6"}, "ERROR: Unsupported database Id: 4db\n"},
      {{"-s", "5db-60-2-1-6", "01"}, "ERROR: Unsupported database Id: 5db\n"},
      {{"-x", "3db-60-9-1-1"}, "ERROR: Cannot delete MIB 3db-60-9-1-1\n"},
  };
  for (const Case &c : failures) {
    r = run(c.args);
    EXPECT_EQ(r.status, 4) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.ends_with("\n[4] FAIL\n")) << r.out;
  }
  EXPECT_EQ(run({"-x", "1db-60-4-1-1"}).status, 0);
  r = run({"-m", "1db-60-4-1-1"});
  EXPECT_EQ(r.err, "ERROR: The field 60-4-1-1 of 1db does not exist\n");
  r = run({"-x", "1db-60-4-1-1"});
  EXPECT_EQ(r.err, "ERROR: Cannot delete MIB 1db-60-4-1-1. The field does not exist\n");
  // The OTP on the module is the fixture's again, byte for byte.
  const std::vector<uint8_t> otp = readBytes(m_fx + "/otp.bin");
  EXPECT_EQ(readBytes(flashFile(), 0xF0000, otp.size()), otp);

  r = run({"-xo", m_dir + "/otp.xml", "-xc", m_dir + "/config.xml"});
  EXPECT_EQ(r.out, std::string(UMAC_HEAD) + "\n[0] SUCCESS (T)\n");
  EXPECT_NE(readText(m_dir + "/otp.xml").find("<header signature=\"000011DB\""), std::string::npos);
  EXPECT_NE(readText(m_dir + "/config.xml").find("<header signature=\"000012DB\""), std::string::npos);

  r = run({"-q", "0xF0000:0x4", m_dir + "/dump.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readText(m_dir + "/dump.txt"),
            "[000F0000] DB 11 00 00                                         ....\n");
  takeCommands();
  r = run({"-e", "0xF0000:0x1000", "-r"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  commands = takeCommandsEndingWith("reset");
  EXPECT_TRUE(contains(commands, "erase b f80f0000 1000"));
  EXPECT_EQ(commands.back(), "reset");
  EXPECT_EQ(readBytes(flashFile(), 0xF0000, 4), std::vector<uint8_t>(4, 0xFF));

  // A failed backup (no MOTP on this module) does not stop the flash that
  // follows, and the flash decides the run.
  r = run({"-bn", m_dir + "/motp.bak", "-i", m_fx + "/image20000.bin"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Database backup failed"), std::string::npos) << r.out;
  EXPECT_EQ(readBytes(flashFile(), 0, m_image.size()), m_image);
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/motp.bak"));

  r = run({"-si", "512", "-c", m_fx + "/config.bin"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n', 40) + 1),
            "UMAC Net: wlan0 Dev: /dev/ttyACM0\nFlash Size: 512 [Kb]\n");
  const std::vector<uint8_t> config = readBytes(m_fx + "/config.bin");
  EXPECT_EQ(readBytes(flashFile(), 0x7E000, 64), std::vector<uint8_t>(config.begin(), config.begin() + 64));
}

// Bad input and faults end with their result code and message, never with
// SUCCESS; a refused input erases nothing.
TEST_F(TvxModflashSimTest, BadInputAndFaultsNeverSucceed) {
  std::filesystem::create_directories(m_dir + "/headeronly");
  std::filesystem::copy_file(m_fx + "/persistent_database_1_config_header.bin",
                             m_dir + "/headeronly/persistent_database_1_config_header.bin");
  ASSERT_TRUE(tvxWriteFile(m_dir + "/empty.bin", {}));
  std::filesystem::copy_file(m_fx + "/image.bin", m_dir + "/unreadable.bin");
  std::filesystem::permissions(m_dir + "/unreadable.bin", std::filesystem::perms::none);
  std::vector<uint8_t> badHeader = readBytes(m_fx + "/config.bin");
  badHeader[1] = 0x77;  // signature 0x77DB
  struct Case {
    const char *what;
    std::vector<std::string> module;
    std::vector<std::string> args;
    std::string err;
    bool erases;  // whether an erase may happen before the failure
    std::string log;  // a line the output must hold ("" for none)
    bool unprivileged = false;
  } cases[] = {
      {"read-back mismatch", {"--fault", "corrupt:prefix=mr b,skip=5"},
       {"-i", m_fx + "/image20000.bin"}, "ERROR: Unable to flash firmware image.\n", true,
       "Validate comparison of "},
      {"missing second database file", {}, {"-c", "-d", m_dir + "/headeronly"},
       "ERROR: Unable to write Config PDB\n", false, "PDB file " + m_dir +
       "/headeronly/persistent_database_1_config.bin not found"},
      {"empty image", {}, {"-i", m_dir + "/empty.bin"}, "ERROR: Unable to flash firmware image.\n", false, ""},
      {"image is a directory", {}, {"-i", m_fx}, "ERROR: Unable to flash firmware image.\n", false,
       "ERROR: cannot open the file " + m_fx},
      {"empty Config", {}, {"-c", m_dir + "/empty.bin"}, "ERROR: Unable to write Config PDB\n", false, ""},
      {"unreadable image", {}, {"-i", m_dir + "/unreadable.bin"}, "ERROR: Unable to flash firmware image.\n",
       false, "ERROR: cannot open the file " + m_dir + "/unreadable.bin", true},
      {"image without a name", {}, {"-i"}, "ERROR: Unable to flash firmware image.\n", false, ""},
      {"backup of an erased section", {}, {"-bc", m_dir + "/config.bak"},
       "ERROR: Unable to retrieve PBD XML\n", false, "Failure opening data provider"},
      {"XML of an erased section", {}, {"-xo"}, "ERROR: Unable to retrieve PBD XML\n", false, ""},
      {"write refused by the module", {"--fault", "error:prefix=mw b"},
       {"-o", m_fx + "/otp.bin"}, "ERROR: Unable to write OTP PDB\n", true, "Failed initial write"},
  };
  for (const Case &c : cases) {
    startModule(1, "umac", c.module);
    STvxRunResult r = run(c.args, "", c.unprivileged);
    EXPECT_EQ(r.status, 4) << c.what << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_TRUE(r.out.ends_with("\n[4] FAIL\n")) << c.what << "\n" << r.out;
    if (!c.log.empty()) {
      EXPECT_NE(r.out.find(c.log), std::string::npos) << c.what << "\n" << r.out;
    }
    if (!c.erases) {
      EXPECT_FALSE(anyErase(takeCommands())) << c.what;
    }
    stopModules();
    std::filesystem::remove(flashFile());
    std::filesystem::remove(logFile());
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/config.bak"));

  // A Config section whose header has a wrong signature.
  preloadFlash(1, {{0xE0000, badHeader}});
  startModule(1, "umac");
  STvxRunResult r = run({"-xc"});
  EXPECT_EQ(r.err, "ERROR: Unable to retrieve PBD XML\n");
  r = run({"-m", "2db-62-1-1-1"});
  EXPECT_EQ(r.err, "ERROR: Unable to query MIB\n");
  r = run({"-bc", m_dir + "/config.bak"});
  EXPECT_EQ(r.status, 4);
}

// Output files appear only when complete: a read that fails half-way leaves
// no file (and no temporary one); of two XML outputs the complete one stays.
TEST_F(TvxModflashSimTest, OutputFilesAppearOnlyWhenComplete) {
  preloadFlash(1, {{0xF0000, readBytes(m_fx + "/otp.bin")}});
  startModule(1, "umac", {"--fault", "error:prefix=mr b,skip=2"});
  const std::string out = m_dir + "/out";
  std::filesystem::create_directories(out);
  STvxRunResult r = run({"-q", "0x0:0x200", out + "/dump.txt"});
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_EQ(r.err, "ERROR: Debug command failed.\n");
  EXPECT_TRUE(std::filesystem::is_empty(out));

  r = run({"-xo", out + "/otp.xml", "-xc", out + "/config.xml"});  // the Config is erased
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_EQ(r.err, "ERROR: Unable to retrieve PBD XML\n");
  EXPECT_NE(readText(out + "/otp.xml").find("</pdb-record>"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 1);
}

// Standard output that cannot take the report (a full disk) fails every
// action that reports there, with a message that names it and not the
// input; a long print stops reading once its output fails.
TEST_F(TvxModflashSimTest, UnwritableStandardOutputFailsTheRun) {
  startModule(1, "umac");
  ASSERT_EQ(run({"-o", "-c", "-n", "-d", m_fx}).status, 0);
  takeCommands();
  const std::vector<std::string> actions[] = {
      {"-m", "2db-62-1-1-1"}, {"-t"}, {"-l"}, {"-nq"}, {"-kq"}, {"-xo"},
      {"-q", "0x0:0x20000"}, {"-xf", m_fx + "/config.bin"}, {"-xf", m_fx + "/config.bin", "-g", "3"}};
  for (const std::vector<std::string> &args : actions) {
    const std::string what = args[0] + (args.size() > 2 ? " " + args[2] : "");
    STvxRunResult r = runInto("/dev/full", args);
    EXPECT_EQ(r.status, 4) << what << "\n" << r.err;
    EXPECT_NE(r.err.find("ERROR: Unable to write standard output"), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find("PDB binary invalid"), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << what;
  }
  // The 1024 reads of the print were not all made.
  size_t reads = 0;
  for (const std::string &command : takeCommands()) reads += command.rfind("mr b", 0) == 0;
  EXPECT_LT(reads, 200u);
  // The same actions into a file succeed (the runs above failed on the output only).
  EXPECT_EQ(runInto(m_dir + "/out.txt", {"-m", "2db-62-1-1-1"}).status, 0);
  EXPECT_NE(readText(m_dir + "/out.txt").find("Value=02\n"), std::string::npos);
}

// Every mode of the usage text, with standard output on /dev/full and on a
// closed pipe (SIGPIPE ignored and at its default): each run fails with
// status 4 and names standard output.
TEST_F(TvxModflashSimTest, EveryModeFailsOnUnwritableStandardOutput) {
  startModule(1, "umac");
  ASSERT_EQ(run({"-o", "-c", "-n", "-d", m_fx}).status, 0);
  std::vector<std::string> failures;
  EXPECT_GT(tryEveryModeOnUnwritableOutput(failures, true), 0u);
  for (const std::string &failure : failures) ADD_FAILURE() << failure;
}

// The same runs with the check of standard output switched off must find
// the runs that then end as successes.
TEST_F(TvxModflashSimTest, TheOutputContractFindsARunWithoutItsCheck) {
  startModule(1, "umac");
  ASSERT_EQ(run({"-o", "-c", "-n", "-d", m_fx}).status, 0);
  ASSERT_EQ(setenv("MODFLASH_TEST_SWITCH", "no-stdout-check", 1), 0);
  std::vector<std::string> failures;
  tryEveryModeOnUnwritableOutput(failures, false, true);
  unsetenv("MODFLASH_TEST_SWITCH");
  std::printf("mutation: contracts: modflash no-stdout-check found %zu failures\n", failures.size());
  EXPECT_GT(failures.size(), 0u);
}

// A signal at each phase of a run (connected, in the middle of a print, a
// backup or a flash write) ends it with 128 + the signal and a message,
// after the calibrations it switched off were set back to the value the
// module had; a backup leaves no file. A write that has erased its section
// goes on to its end (the section is never left half written) and the next
// part is not begun. The next run finds the module's own value (it restores
// what it read, 03000000).
TEST_F(TvxModflashSimTest, SignalsAtEachPhaseRestoreTheCalibrations) {
  const std::string restore = "mib s 11-42-1-9 03000000";
  auto calibrationsOff = [](const std::vector<std::string> &a_commands) {
    return countOf(a_commands, "mib s 11-42-1-9 0") > 0;
  };
  auto reads = [](const std::vector<std::string> &a_commands) { return countOf(a_commands, "mr b") >= 8; };
  auto writes = [](const std::vector<std::string> &a_commands) { return countOf(a_commands, "mw b") >= 8; };
  struct Phase {
    const char *what;
    std::vector<std::string> module;
    std::vector<std::string> args;
    std::function<bool(const std::vector<std::string> &)> ready;
    int signal;
    std::string written;  // the image a flash phase completes ("" for none)
  } phases[] = {
      {"connected", {"--fault", "delay:cmd=version,ms=300"}, {"-q", "0x0:0x100"}, calibrationsOff, SIGINT, ""},
      {"print", {"--fault", "delay:prefix=mr b,ms=20"}, {"-q", "0x0:0x100000"}, reads, SIGTERM, ""},
      {"backup", {"--fault", "delay:prefix=mr b,ms=20"}, {"-bi", m_dir + "/image.bak"}, reads, SIGHUP, ""},
      {"flash", {"--fault", "delay:prefix=mw b,ms=5"}, {"-i", m_fx + "/image.bin", "-o", m_fx + "/otp.bin"},
       writes, SIGINT, m_fx + "/image.bin"},
      {"connected", {"--fault", "delay:cmd=version,ms=300"}, {"-e", "0x0:0x100"}, calibrationsOff, SIGHUP, ""},
      {"flash", {"--fault", "delay:prefix=mw b,ms=5"}, {"-i", m_fx + "/image20000.bin", "-o", m_fx + "/otp.bin"},
       writes, SIGTERM, m_fx + "/image20000.bin"},
  };
  preloadFlash(1, {{0, m_image}});
  for (const Phase &phase : phases) {
    const int signal = phase.signal;
    const std::string what = std::string(phase.what) + " " + strsignal(signal);
    startModule(1, "umac", phase.module);
    bool sent = false;
    STvxRunResult r = runSignalled(phase.args, signal, phase.ready, sent);
    ASSERT_TRUE(sent) << what << "\n" << r.out << r.err;
    EXPECT_EQ(r.status, 128 + signal) << what << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("ERROR: Interrupted by ") +
                         (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP")),
              std::string::npos) << what << "\n" << r.err;
    EXPECT_TRUE(r.out.ends_with("\n[" + std::to_string(128 + signal) + "] FAIL\n")) << what << "\n" << r.out;
    std::vector<std::string> commands = takeCommandsEndingWith(restore);
    ASSERT_FALSE(commands.empty()) << what;
    EXPECT_EQ(commands.back(), restore) << what;
    // The work stopped at the signal; nothing was erased but the section
    // whose write had begun.
    EXPECT_LT(countOf(commands, "mr b"), 1000u) << what;
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/image.bak")) << what;
    EXPECT_EQ(countOf(commands, "erase b f80f0000"), 0u) << what;
    if (phase.written.empty()) {
      EXPECT_EQ(countOf(commands, "erase"), 0u) << what;
    } else {
      const std::vector<uint8_t> image = readBytes(phase.written);
      EXPECT_EQ(readBytes(flashFile(), 0, image.size()), image) << what;
    }
    // The next run reads the module's own value and sets it back.
    EXPECT_EQ(run({"-nq"}).status, 0) << what;
    commands = takeCommandsEndingWith(restore);
    ASSERT_FALSE(commands.empty()) << what;
    EXPECT_EQ(commands.back(), restore) << what;
    stopModules();
  }
}

// A closed pipe on standard output ("| head -2"): the print ends with the
// output's failure, not with SIGPIPE, and the calibrations are restored.
TEST_F(TvxModflashSimTest, AClosedPipeEndsThePrintAndRestoresTheCalibrations) {
  startModule(1, "umac");
  STvxRunResult r = tvxRunInModuleNamespace(
      m_dir + "/usb", {"bash", "-c", "set -o pipefail; \"$@\" | head -2", "bash", "env",
                       "--chdir=" + m_dir, modflash(), "-q", "0x0:0x100000"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("ERROR: Unable to write standard output"), std::string::npos) << r.err;
  const std::vector<std::string> commands = takeCommandsEndingWith("mib s 11-42-1-9 03000000");
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "mib s 11-42-1-9 03000000");
  EXPECT_LT(countOf(commands, "mr b"), 1000u);
}

// A backup or an XML output into a file that exists: a failed read keeps
// the older file as it was; a file that is replaced keeps its mode.
TEST_F(TvxModflashSimTest, ExistingOutputFilesAreReplacedWholeOrKept) {
  preloadFlash(1, {{0, m_image}, {0xF0000, readBytes(m_fx + "/otp.bin")}});
  startModule(1, "umac", {"--fault", "error:prefix=mr b,skip=20"});
  const std::string backup = m_dir + "/img.bak";
  ASSERT_TRUE(tvxWriteFile(backup, {'g', 'o', 'o', 'd'}));
  STvxRunResult r = run({"-bi", backup});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_EQ(r.err, "ERROR: Unable to backup image file.\n");
  EXPECT_EQ(readBytes(backup), (std::vector<uint8_t>{'g', 'o', 'o', 'd'}));
  stopModules();

  startModule(1, "umac");
  const std::string xml = m_dir + "/private.xml";
  ASSERT_TRUE(tvxWriteFile(xml, {'o', 'l', 'd'}));
  std::filesystem::permissions(xml, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  r = run({"-xo", xml});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(readText(xml).find("<header signature=\"000011DB\""), std::string::npos);
  EXPECT_EQ(std::filesystem::status(xml).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  r = run({"-bi", backup});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(readBytes(backup, 0, m_image.size()), m_image);
  for (const auto &entry : std::filesystem::directory_iterator(m_dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// Two runs on one port as root (whom the terminal's exclusive mode does
// not stop): the second waits for the first, says who holds the port, and
// their commands never interleave.
TEST_F(TvxModflashSimTest, TwoRunsOnOnePortAreKeptApart) {
  startModule(1, "umac", {"--fault", "delay:prefix=mr b,ms=10"});
  STvxRunResult first;
  std::thread holder([&] { first = run({"-q", "0x0:0x2000"}); });
  for (int i = 0; i < 500 && countOf(commandsSoFar(), "mr b") == 0; ++i) usleep(10000);
  STvxRunResult second = run({"-q", "0xF0000:0x10"});
  holder.join();
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(std::regex_search(second.out, std::regex("The port /dev/ttyACM0 is locked by process [0-9]+ \\(modflash\\)")))
      << second.out;
  const std::vector<std::string> commands = takeCommandsEndingWith("mib s 11-42-1-9 03000000");
  std::vector<size_t> queries, restores, firstReads;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i] == "mib q b 11-42-1-9") queries.push_back(i);
    if (commands[i] == "mib s 11-42-1-9 03000000") restores.push_back(i);
    if (commands[i].rfind("mr b f8000", 0) == 0 || commands[i].rfind("mr b f8001", 0) == 0) firstReads.push_back(i);
  }
  ASSERT_EQ(queries.size(), 2u);
  ASSERT_EQ(restores.size(), 2u);
  ASSERT_EQ(firstReads.size(), 0x2000u / 128);
  EXPECT_LT(firstReads.back(), restores[0]);
  EXPECT_LT(restores[0], queries[1]);
}

// A connect that fails after the UMAC agent switched calibrations off
// (here the version query) switches them back on.
TEST_F(TvxModflashSimTest, FailedConnectRestoresCalibrations) {
  startModule(1, "umac", {"--fault", "error:cmd=version,count=0"});
  STvxRunResult r = run({"-t"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.err, "ERROR: Unable to connect to device\n");
  const std::vector<std::string> commands = takeCommands();
  const std::vector<std::string> expected = {"mib s 11-42-1-9 0", "version", "mib s 11-42-1-9 03000000"};
  ASSERT_GE(commands.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()), expected);
}

// A module that stops answering in the middle of a write: the agent's 15 s
// read timeout, then the flash fails.
TEST_F(TvxModflashSimTest, ModuleThatStopsAnsweringMidWrite) {
  startModule(1, "umac", {"--fault", "silent:prefix=mw b,skip=20"});
  STvxRunResult r = run({"-i", m_fx + "/image20000.bin"});
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_EQ(r.err, "ERROR: Unable to flash firmware image.\n");
  EXPECT_NE(r.out.find("Failed initial write of 8192 @ 0x0"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n[4] FAIL\n"));
}

// What each action may change: the section it writes or the range it erases.
struct STvxTargetedAction {
  std::vector<std::string> args;
  uint32_t start;
  uint32_t length;
  bool erases;  // the target reads erased afterwards ("-e")
};

// Every action on 512 KB, 1 MB and 2 MB flashes through both agents leaves
// every byte outside its target as it was. On flashes below 1 MB the last
// erase block holds the firmware's tail, the Config and the OTP together;
// ranges and sections that share blocks with other data keep that data.
class TvxModflashNeighbourTest
    : public TvxModflashSimTest,
      public testing::WithParamInterface<std::tuple<std::string, uint32_t>> {
protected:
  // Data islands at both ends of every 2 KB, so that every section and
  // every erase block starts and ends beside data, erased stretches between.
  static std::vector<uint8_t> islands(size_t a_bytes) {
    std::vector<uint8_t> flash(a_bytes, 0xFF);
    uint32_t value = 12345;
    for (size_t at = 0; at < a_bytes; ++at) {
      const size_t in = at % 0x800;
      value = value * 1103515245 + 12345;
      if (in < 0x80 || in >= 0x780) flash[at] = static_cast<uint8_t>(value >> 16);
    }
    return flash;
  }
};

TEST_P(TvxModflashNeighbourTest, NothingOutsideTheTargetChanges) {
  const auto &[mode, sizeKb] = GetParam();
  const uint32_t size = sizeKb * 1024;
  const bool small = sizeKb < 1024;
  const uint32_t config = size - (small ? 0x2000 : 0x20000);
  const uint32_t otp = size - (small ? 0x1000 : 0x10000);
  const uint32_t databaseMax = small ? 0x1000 : 0x10000;
  ASSERT_TRUE(tvxWriteFile(flashFile(), islands(size)));
  startModule(1, mode, {"--product", mode == "umac" ? "F002" : "F001", "--flash-size-kb",
                        std::to_string(sizeKb)});

  const std::vector<uint8_t> image = m_image;
  auto apply = [&](const STvxTargetedAction &a_action) {
    const std::string what = a_action.args[0] + " " + a_action.args[1];
    const std::vector<uint8_t> before = readBytes(flashFile());
    ASSERT_EQ(before.size(), size);
    STvxRunResult r = run(a_action.args);
    ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    const std::vector<uint8_t> after = readBytes(flashFile());
    ASSERT_EQ(after.size(), size);
    size_t changed = 0, first = 0;
    for (size_t i = 0; i < size; ++i) {
      if (i >= a_action.start && i < uint64_t{a_action.start} + a_action.length) continue;
      if (before[i] != after[i] && changed++ == 0) first = i;
    }
    EXPECT_EQ(changed, 0u) << what << ": " << changed << " bytes outside the target changed, the first at 0x"
                           << std::hex << first;
    if (a_action.erases) {
      EXPECT_EQ(std::vector<uint8_t>(after.begin() + a_action.start,
                                     after.begin() + a_action.start + a_action.length),
                std::vector<uint8_t>(a_action.length, 0xFF)) << what;
    }
  };
  const STvxTargetedAction writes[] = {
      {{"-i", m_fx + "/image20000.bin"}, 0, config, false},
      {{"-o", m_fx + "/otp.bin"}, otp, databaseMax, false},
      {{"-c", m_fx + "/config.bin"}, config, databaseMax, false},
      {{"-s", "2db-62-1-1-1", "07"}, config, databaseMax, false},
      {{"-a", "1db-60-4-1-1", "0102"}, otp, databaseMax, false},
  };
  for (const STvxTargetedAction &action : writes) apply(action);
  // What was written is on the module.
  EXPECT_EQ(readBytes(flashFile(), 0, image.size()), image);
  EXPECT_NE(run({"-m", "2db-62-1-1-1"}).out.find("DB: 2db MIB: 62-1-1-1 Len=1 Value=07\n"), std::string::npos);
  EXPECT_NE(run({"-m", "1db-60-4-1-1"}).out.find("DB: 1db MIB: 60-4-1-1 Len=2 Value=0102\n"), std::string::npos);

  // Unaligned ranges: inside one block with data on both sides (in the
  // OTP, after its content), and across a block boundary.
  const uint32_t inside = otp + databaseMax / 2, across = 0x3F800;
  char insideRange[32], acrossRange[32];
  std::snprintf(insideRange, sizeof insideRange, "0x%X:0x400", inside);
  std::snprintf(acrossRange, sizeof acrossRange, "0x%X:0x1000", across);
  apply({{"-e", insideRange}, inside, 0x400, true});
  apply({{"-e", acrossRange}, across, 0x1000, true});
  const std::vector<uint8_t> flash = readBytes(flashFile());
  takeCommands();

  // Ranges that reach past the flash's end are refused before anything is sent.
  char pastEnd[32], printPastEnd[32];
  std::snprintf(pastEnd, sizeof pastEnd, "0x%X:0x20", size - 0x10);
  std::snprintf(printPastEnd, sizeof printPastEnd, "0x%X:0x8", size - 4);
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-e", pastEnd},
                                               std::vector<std::string>{"-q", printPastEnd}}) {
    STvxRunResult r = run(args);
    EXPECT_EQ(r.status, 4) << args[1];
    EXPECT_EQ(r.err, "ERROR: Debug command failed.\n");
    EXPECT_NE(r.out.find("reaches past the end of the " + std::to_string(sizeKb) + " KB flash"),
              std::string::npos) << r.out;
    for (const std::string &command : takeCommands())
      EXPECT_TRUE(command.rfind("erase", 0) != 0 && command.rfind("sw b 0 4 D8", 0) != 0 &&
                  command.rfind("mr b", 0) != 0 && command.rfind("sr b 0 4 3", 0) != 0)
          << args[1] << " sent " << command;
  }
  EXPECT_EQ(readBytes(flashFile()), flash);
}

INSTANTIATE_TEST_SUITE_P(SizesAndAgents, TvxModflashNeighbourTest,
                         testing::Combine(testing::Values("bootloader", "umac"),
                                          testing::Values(512u, 1024u, 2048u)));

// The module stops answering while the data beside a Config write is written
// back (512 KB: the firmware's tail and the OTP share the Config's block):
// the run fails and says which data may be lost, where it is saved and the
// command that writes it back; those commands, run once the module answers
// again, restore the flash beside the Config byte for byte.
TEST_F(TvxModflashSimTest, SilentModuleDuringTheWriteBackSaysWhatMayBeLost) {
  std::vector<uint8_t> flash(512 * 1024, 0xFF);
  for (uint32_t at : {0x7D000u, 0x7F000u})
    for (uint32_t i = 0; i < 0x100; ++i) flash[at + i] = static_cast<uint8_t>(i & 0x7F);
  ASSERT_TRUE(tvxWriteFile(flashFile(), flash));
  startModule(1, "umac", {"--flash-size-kb", "512", "--fault", "silent:prefix=mw b,count=0"});
  STvxRunResult r = run({"-c", m_fx + "/config.bin"});
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_EQ(r.err,
            "ERROR: 256 bytes at 0x0007D000 (Firmware) beside the erased range were erased with it "
            "and could not be written back: they may be lost; they are saved in "
            "modflash-rescue-0x0007D000-0x100.bin in the current directory; write them back with: "
            "modflash -p wlan0 -wf 0x0007D000 modflash-rescue-0x0007D000-0x100.bin\n"
            "ERROR: 256 bytes at 0x0007F000 (OTP) beside the erased range were erased with it "
            "and could not be written back: they may be lost; they are saved in "
            "modflash-rescue-0x0007F000-0x100.bin in the current directory; write them back with: "
            "modflash -p wlan0 -wf 0x0007F000 modflash-rescue-0x0007F000-0x100.bin\n"
            "ERROR: Unable to write Config PDB\n");
  EXPECT_TRUE(r.out.ends_with("\n[4] FAIL\n")) << r.out;
  for (uint32_t at : {0x7D000u, 0x7F000u})
    EXPECT_EQ(readBytes(m_dir + "/" + tvxRescueFileName({at, 0x100})),
              std::vector<uint8_t>(flash.begin() + at, flash.begin() + at + 0x100));
  const std::vector<uint8_t> lost = readBytes(flashFile());
  ASSERT_NE(std::vector<uint8_t>(lost.begin() + 0x7D000, lost.begin() + 0x7D100),
            std::vector<uint8_t>(flash.begin() + 0x7D000, flash.begin() + 0x7D100))
      << "the fault must have cost the firmware's tail";

  stopModules();
  startModule(1, "umac", {"--flash-size-kb", "512"});
  const std::string marker = "write them back with: modflash ";
  size_t commands = 0;
  for (size_t at = r.err.find(marker); at != std::string::npos; at = r.err.find(marker, at + 1)) {
    std::istringstream words(r.err.substr(at + marker.size(), r.err.find('\n', at) - at - marker.size()));
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    STvxRunResult restore = run(args);
    EXPECT_EQ(restore.status, 0) << restore.out << restore.err;
    EXPECT_EQ(restore.err, "");
    EXPECT_NE(restore.out.find("s Wrote 256 bytes at 0x" + args[3].substr(2) + " to flash\n"), std::string::npos)
        << restore.out;
    // Written back, the rescue file is gone: it holds up no later erase.
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/" + args[4])) << args[4];
    ++commands;
  }
  EXPECT_EQ(commands, 2u);

  const std::vector<uint8_t> restored = readBytes(flashFile());
  ASSERT_EQ(restored.size(), flash.size());
  for (size_t i = 0; i < flash.size(); ++i)
    if (i < 0x7E000 || i >= 0x7F000) {
      ASSERT_EQ(restored[i], flash[i]) << "offset 0x" << std::hex << i;
    }
}

// The raw write: bytes land at the address, the rest of their erase block
// stays, the Security Bit memory is never touched, and a file that would
// reach past the flash's end or does not exist is refused before anything
// is sent.
TEST_F(TvxModflashSimTest, WriteFilePutsBytesAtTheAddressKeepingTheirBlock) {
  std::vector<uint8_t> flash(512 * 1024, 0xFF);
  for (uint32_t i = 0; i < 0x2000; ++i) flash[0x40000 + i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(tvxWriteFile(flashFile(), flash));
  std::vector<uint8_t> bytes(0x3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
  ASSERT_TRUE(tvxWriteFile(m_dir + "/bytes.bin", bytes));
  for (const char *mode : {"umac", "bootloader"}) {
    ASSERT_TRUE(tvxWriteFile(flashFile(), flash));
    startModule(1, mode, {"--flash-size-kb", "512"});
    const std::vector<uint8_t> secbit = readBytes(m_dir + "/secbit1.bin");
    // Across the 4 KB boundary inside the data, unaligned.
    STvxRunResult r = run({"-wf", "0x40801", m_dir + "/bytes.bin"});
    EXPECT_EQ(r.status, 0) << mode << r.out << r.err;
    std::vector<uint8_t> expected = flash;
    std::copy(bytes.begin(), bytes.end(), expected.begin() + 0x40801);
    EXPECT_EQ(readBytes(flashFile()), expected) << mode;
    EXPECT_EQ(readBytes(m_dir + "/secbit1.bin"), secbit) << mode;
    takeCommands();

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-wf", "0x7E001", m_dir + "/bytes.bin"},
          std::vector<std::string>{"-wf", "0x0", m_dir + "/missing.bin"}}) {
      r = run(args);
      EXPECT_EQ(r.status, 4) << mode << " " << args[1];
      for (const std::string &command : takeCommands())
        EXPECT_TRUE(command.rfind("erase", 0) != 0 && command.rfind("sw b 0 4 D8", 0) != 0 &&
                    command.rfind("mw b", 0) != 0)
            << mode << " " << args[1] << " sent " << command;
    }
    EXPECT_EQ(readBytes(flashFile()), expected) << mode;
    stopModules();
  }
}

// Two modules: the prompt, its answers on standard input, "-p" and "-f";
// the boot loader's listing shows the identity from its OTP.
TEST_F(TvxModflashSimTest, SelectionAndListingWithTwoModules) {
  preloadFlash(1, {{0xF0000, readBytes(m_fx + "/otp.bin")}});
  startModule(1, "bootloader", {"--product", "F001", "--serial", "X1"});
  startModule(2, "umac", {"--product", "F002", "--serial", "A2"});
  STvxRunResult r = run({"-l"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Detected Devices:\n"
                   "(1) wlan0 PID: F001,4601 SN: TVX0000000001\n"
                   "    Network: \"wlan0\" \n"
                   "(2) wlan1 PID: F002 SN: A2\n"
                   "    Network: \"wlan1\" \n"
                   "\n[0] SUCCESS \n");

  const std::string prompt = "(1) wlan0 (PID: F001)\n(2) wlan1 (PID: F002)\n(0) To quit\nPlease select the device: ";
  r = run({"-kq"}, "12\n2\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, prompt + prompt + "UMAC Net: wlan1 Dev: /dev/ttyACM1\nFlash Size: 1024 [Kb]\n"
                   "\nSecurity Bit memory locked: No\n\n[0] SUCCESS (T)\n");
  // Input that ends at the prompt selects nothing: a selection failure.
  r = run({"-kq"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, prompt + "\n[2] FAIL\n");
  EXPECT_EQ(r.err, "ERROR: No device was selected: the input ended at the prompt.\n");
  r = run({"-kq", "-f"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ERROR: Multiple devices are detected, but prompting is disabled. Cannot "
                   "auto-select from multiple device.\n");
  r = run({"-q", "0xF0000:0x4", "-p", "wlan0"});
  EXPECT_EQ(r.out, "Bootloader Net: wlan0 Dev: /dev/ttyACM0\nFlash Size: 1024 [Kb]\n"
                   "[000F0000] DB 11 00 00                                         ....\n"
                   "\n[0] SUCCESS (T)\n");
  r = run({"-t", "-p", "wlan7"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ERROR: Can't detect device wlan7\n");
}

INSTANTIATE_TEST_SUITE_P(BothAgents, TvxModflashAgentTest, testing::Values("bootloader", "umac"));

}  // namespace
