// Runs the built modflash and compares its standard output, standard error
// and exit status with texts written by hand. Needs no module and no root:
// this machine has no radio module on USB.
#include "TvxPdbFixture.h"
#include "TvxPdbRecord.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// status stays -1 unless the child is waited for and exits normally.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readFile(const std::string &a_path) {
  // Binary mode keeps the bytes as written, so the expected and actual texts compare exactly.
  std::ifstream file(a_path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string envOr(const char *a_name, const std::string &a_fallback) {
  const char *value = std::getenv(a_name);
  return value != nullptr ? value : a_fallback;
}

// Absolute, since the program runs in a scratch folder.
std::string binary() {
  // TVX_BUILD_DIR chooses the build tree, with the current folder as the fallback.
  const std::string path = envOr("TVX_BUILD_DIR", ".") + "/modflash/app/modflash";
  // realpath allocates the result, which must be freed. If the path cannot be resolved it is
  // returned unchanged, so the check in SetUp names it.
  char *resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string absolute = resolved;
  free(resolved);
  return absolute;
}

// The expected text with the program name put in.
std::string expected(const std::string &a_file) {
  const char *source = std::getenv("TVX_SOURCE_DIR");
  // TVX_SOURCE_DIR, when set, overrides the data folder compiled in as TVX_APP_TEST_DATA.
  const std::string data =
      source != nullptr ? std::string(source) + "/modflash/app/tests/data" : TVX_APP_TEST_DATA;
  std::string text = readFile(data + "/" + a_file);
  EXPECT_FALSE(text.empty()) << "no expected text in " << data << "/" << a_file;
  // Every "@PROGRAM@" is replaced by the absolute program path, because the program prints the
  // name it was run under.
  const std::string marker = "@PROGRAM@";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
    text.replace(at, marker.size(), binary());
  return text;
}

class TvxModflashE2eTest : public testing::Test {
protected:
  void SetUp() override {
    // Every test needs an executable program. Each one then gets its own scratch folder from
    // mkdtemp, which TearDown removes.
    ASSERT_EQ(access(binary().c_str(), X_OK), 0) << binary();
    char dir[] = "/tmp/tvx-modflash-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Runs the program with standard input from /dev/null, from inside the
  // scratch folder so that nothing it might write lands elsewhere.
  // With a_wrapper, the program runs as the wrapper's command.
  Result run(const std::vector<std::string> &a_args,
             const std::vector<std::string> &a_wrapper = {}) {
    // argv holds the wrapper words, then the program, then the arguments, ending in a null. execv
    // runs argv[0], so with a wrapper the wrapper is started and receives the program as one of
    // its arguments.
    const std::string program = binary();
    const std::string outPath = m_dir + "/out", errPath = m_dir + "/err";
    std::vector<const char *> argv;
    for (const std::string &w : a_wrapper) argv.push_back(w.c_str());
    argv.push_back(program.c_str());
    for (const std::string &a : a_args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    // In the child, standard input, output and error are redirected before chdir and execv. Any
    // failure of these steps exits with 127 through _exit, which skips the parent's exit handlers
    // and buffers.
    const pid_t child = fork();
    if (child == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
          dup2(err, 2) < 0 || chdir(m_dir.c_str()) != 0)
        _exit(127);
      execv(argv[0], const_cast<char *const *>(argv.data()));
      _exit(127);
    }
    Result result;
    int status = 0;
    // Only a normal exit sets the status; a signal or a failed wait leaves -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
      result.status = WEXITSTATUS(status);
    // The files are read after waitpid, so they hold everything the child wrote.
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
  }

  // Runs the program on a USB bus without any module: an empty device tree
  // laid over /sys/bus/usb/devices in a private mount namespace.
  Result runWithoutModules(const std::vector<std::string> &a_args) {
    // The helper gets the folder to lay over the USB devices and "--" before the program's own
    // command line.
    const std::string helper = envOr("TVX_SOURCE_DIR", TVX_APP_SOURCE_ROOT) +
                               "/sim/module/tvx-module-ns";
    return run(a_args, {helper, m_dir + "/usb", "--"});
  }

  // The scratch folder for the current test, which is also the working folder of each run.
  std::string m_dir;
};

// The second line of every invalid-input output.
const char *INVALID = "ERROR: Invalid input. Check command line arguments\n";
// Matches the two version lines: the first group captures the program name as printed, followed by
// version 0.0.0, a month abbreviation, day, year, time and "build".
const std::string VERSION_LINES =
    R"(([^\n]*): 0\.0\.0 [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} build
libtvximage: 0\.0\.0 [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} build
)";

TEST_F(TvxModflashE2eTest, InvalidCommandLinesPrintUsageAndEndWith1) {
  // before is what the parser prints ahead of the INVALID line; err holds the
  // managed-configuration messages, which go to standard error.
  struct Case {
    std::vector<std::string> args;
    std::string before;  // the parser's own message on standard output
    std::string err;
  } cases[] = {
      {{}, "", ""},
      {{"-p"}, "", ""},
      {{"-p", "-i"}, "", ""},
      {{"-m", "1db-60-2-1"}, "ERROR: MIB address expect 4 address elements; c-g-r-e\n", ""},
      {{"-a", "1db-0-2-1-6", "01"}, "ERROR: class id cannot be 0\n", ""},
      {{"-m", "2db-12-7-1-4", "-x", "1db-60-2-1-6"},
       "Only one of -a, -s or -m can be submitted at a time.\n", ""},
      {{"-w", "ap"}, "", "Unrecognized managed host configuration format\n"},
      {{"-w", "foo:/x"}, "", "Unrecognized managed host configuration\n"},
      {{"-w", "ap:"}, "", "Unrecognized managed host configuration\n"},
      {{"-e", "0x1000"}, "ERROR: Format of the address 0x<start_address>:0x<len> is incorrect\n", ""},
  };
  // The expected usage text is read once, with the program path put in.
  const std::string usage = expected("usage.txt");
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    Result result = run(c.args);
    EXPECT_EQ(result.status, 1) << line;
    EXPECT_EQ(result.out, c.before + INVALID + usage) << line;
    EXPECT_EQ(result.err, c.err) << line;
  }
}

TEST_F(TvxModflashE2eTest, HelpPrintsVersionUsageAndExamples) {
  // The order of -h and -v makes no difference to the output.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-h"}, std::vector<std::string>{"-h", "-v"},
        std::vector<std::string>{"-v", "-h"}}) {
    Result result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::smatch version;
    // The anchored search matches the version lines at the start. The rest of the output, after
    // the match length, must be exactly the usage followed by the examples.
    ASSERT_TRUE(std::regex_search(result.out, version, std::regex("^" + VERSION_LINES)))
        << result.out;
    EXPECT_EQ(version[1].str(), binary());
    EXPECT_EQ(result.out.substr(version.length()), expected("usage.txt") + expected("examples.txt"));
  }
}

TEST_F(TvxModflashE2eTest, VersionPrintsTwoLines) {
  Result result = run({"-v"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::smatch version;
  // regex_match must cover the whole output, so nothing follows the two version lines.
  ASSERT_TRUE(std::regex_match(result.out, version, std::regex(VERSION_LINES))) << result.out;
  EXPECT_EQ(version[1].str(), binary());
}

TEST_F(TvxModflashE2eTest, DeviceInfoWithoutAModuleIsSelectionError2) {
  // A private mount namespace needs root, so without it the test is skipped rather than failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  Result result = runWithoutModules({"-t"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "ERROR: No candidate devices were detected.\n");
  EXPECT_EQ(result.out, "\n[2] FAIL\n");
}

TEST_F(TvxModflashE2eTest, ListWithoutAModule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  Result result = runWithoutModules({"-l"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "No devices detected.\n\n[0] SUCCESS \n");
}

// Two simulated modules on the USB bus, found by discovery and listed.
TEST_F(TvxModflashE2eTest, ListsTheModulesOnTheUsbBus) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  // The helper starts one simulated module for each "--module" option with the options given, then
  // runs the program after "--".
  const std::string helper =
      envOr("TVX_SOURCE_DIR", TVX_APP_SOURCE_ROOT) + "/sim/module/tvx-module-run";
  Result result = run({"-l"}, {helper, "--module", "--mode umac --product F002 --serial A1 --net wlan0",
                               "--module", "--mode umac --product F002 --net wlan1", "--"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Detected Devices:\n"
            "(1) wlan0 PID: F002 SN: A1\n"
            "    Network: \"wlan0\" \n"
            "(2) wlan1 PID: F002 SN: \n"
            "    Network: \"wlan1\" \n"
            "\n[0] SUCCESS \n");
}

// A Config database built through the library, converted by the program. The
// expected document is written by hand: class 0x62 group 5 stores entry ids
// zero-based, class 98 prints as id="98".
TEST_F(TvxModflashE2eTest, ConvertsABinaryPdbFileToXml) {
  // The header is created with the signature, and words 1 and 4 to 6 are set. The expected XML
  // shows these as dataOffset and the three version fields.
  TvxPdbRecord record(TvxPdbHeader::create(0x12DB));
  TvxPdbHeader &header = *record.header();
  header.setWord(1, 0x20);
  header.setWord(4, 0x16030102);  // 22.03.01.02
  header.setWord(5, 0x15010000);  // 21.01.00.00
  header.setWord(6, 0x01020304);  // 01.02.03.04
  const uint8_t bytes[] = {0x01, 0x20};
  // Entries are added with class 0x62 before class 0x0C, yet the expected XML lists class 12
  // first. Class ids print in decimal, and the second entry stores only the first byte.
  record.add({0x62, 5, 1, 1}, bytes, sizeof bytes);
  record.add({0x0C, 7, 1, 6}, bytes, 1);
  std::vector<uint8_t> image;
  record.serialize(image);
  const std::string file = m_dir + "/config.bin";
  ASSERT_TRUE(tvxWriteFile(file, image));

  // Word 7 is read after serialize, so the expected checksum is whatever serialize stored. The
  // 16-byte buffer holds eight hex digits and the terminator.
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "%08X", header.word(7));
  Result result = run({"-xf", file});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "<?xml version=\"1.0\"?>\n"
            "<pdb-record>\n"
            "    <header signature=\"000012DB\" dataOffset=\"00000020\" dataSize=\"00000014\""
            " databaseVersion=\"22.03.01.02\" compatibility=\"21.01.00.00\""
            " pdbVersion=\"01.02.03.04\" checksum=\"" + std::string(checksum) + "\"/>\n"
            "    <class id=\"12\">\n"
            "        <group id=\"7\">\n"
            "            <row id=\"1\">\n"
            "                <entry id=\"6\">\n"
            "                    <value>01</value>\n"
            "                </entry>\n"
            "            </row>\n"
            "        </group>\n"
            "    </class>\n"
            "    <class id=\"98\">\n"
            "        <group id=\"5\">\n"
            "            <row id=\"1\">\n"
            "                <entry id=\"1\">\n"
            "                    <value>0120</value>\n"
            "                </entry>\n"
            "            </row>\n"
            "        </group>\n"
            "    </class>\n"
            "</pdb-record>\n"
            "\n[0] SUCCESS \n");

  // A damaged copy: one bit of the body flipped.
  image[40] ^= 0x01;
  // The rewritten damaged image must fail with status 4, and none of the XML document may be
  // printed.
  ASSERT_TRUE(tvxWriteFile(file, image));
  result = run({"-xf", file});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "ERROR: PDB binary invalid, or not a PDB\n");
  // The last ten characters are exactly the result line and its leading newline.
  EXPECT_EQ(result.out.substr(result.out.size() - 10), "\n[4] FAIL\n");
  EXPECT_EQ(result.out.find("<pdb-record>"), std::string::npos);

  // A signature whose upper half is set: the reason is told.
  std::vector<uint8_t> notPdb;
  // The reason for rejecting the file is printed on standard output, while standard error keeps
  // the general message.
  ASSERT_TRUE(TvxPdbRecord(TvxPdbHeader::create(0x10012DB)).serialize(notPdb));
  ASSERT_TRUE(tvxWriteFile(file, notPdb));
  result = run({"-xf", file});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, "ERROR: PDB binary invalid, or not a PDB\n");
  EXPECT_NE(result.out.find("is not a valid PDB: signature is not a PDB signature\n"), std::string::npos)
      << result.out;

  // An empty name, a folder and a missing file all fail the same file check.
  for (const std::string &name : {std::string(""), m_dir, m_dir + "/missing.bin"}) {
    result = run({"-xf", name});
    EXPECT_EQ(result.status, 4) << name;
    EXPECT_EQ(result.err, "ERROR: Invalid file.\n") << name;
  }
}

}  // namespace
