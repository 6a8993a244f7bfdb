// Runs the built modflash and compares its standard output, standard error
// and exit status with texts written by hand. Needs no module and no root:
// this machine has no radio module on USB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readFile(const std::string &a_path) {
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
  const std::string path = envOr("TVX_BUILD_DIR", ".") + "/modflash/app/modflash";
  char *resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string absolute = resolved;
  free(resolved);
  return absolute;
}

// The expected text with the program name put in.
std::string expected(const std::string &a_file) {
  const char *source = std::getenv("TVX_SOURCE_DIR");
  const std::string data =
      source != nullptr ? std::string(source) + "/modflash/app/tests/data" : TVX_APP_TEST_DATA;
  std::string text = readFile(data + "/" + a_file);
  EXPECT_FALSE(text.empty()) << "no expected text in " << data << "/" << a_file;
  const std::string marker = "@PROGRAM@";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
    text.replace(at, marker.size(), binary());
  return text;
}

class TvxModflashE2eTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(access(binary().c_str(), X_OK), 0) << binary();
    char dir[] = "/tmp/tvx-modflash-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override {
    unlink((m_dir + "/out").c_str());
    unlink((m_dir + "/err").c_str());
    rmdir(m_dir.c_str());
  }

  // Runs the program with standard input from /dev/null, from inside the
  // scratch folder so that nothing it might write lands elsewhere.
  Result run(const std::vector<std::string> &a_args) {
    const std::string program = binary();
    const std::string outPath = m_dir + "/out", errPath = m_dir + "/err";
    std::vector<const char *> argv{program.c_str()};
    for (const std::string &a : a_args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
          dup2(err, 2) < 0 || chdir(m_dir.c_str()) != 0)
        _exit(127);
      execv(program.c_str(), const_cast<char *const *>(argv.data()));
      _exit(127);
    }
    Result result;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
      result.status = WEXITSTATUS(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
  }

  std::string m_dir;
};

const char *INVALID = "ERROR: Invalid input. Check command line arguments\n";
const std::string VERSION_LINES =
    R"(([^\n]*): 0\.0\.0 [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} build
libtvximage: 0\.0\.0 [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} build
)";

TEST_F(TvxModflashE2eTest, InvalidCommandLinesPrintUsageAndEndWith1) {
  struct Case {
    std::vector<std::string> args;
    std::string before;  // the parser's own message on standard output
    std::string err;
  } cases[] = {
      {{}, "", ""},
      {{"-p"}, "", ""},
      {{"-p", "-i"}, "", ""},
      {{"-m", "1db-60-2-1"}, "", ""},
      {{"-m", "2db-12-7-1-4", "-x", "1db-60-2-1-6"},
       "Only one of -a, -s or -m can be submitted at a time.\n", ""},
      {{"-w", "ap"}, "", "Unrecognized managed host configuration format\n"},
      {{"-w", "foo:/x"}, "", "Unrecognized managed host configuration\n"},
      {{"-w", "ap:"}, "", "Unrecognized managed host configuration\n"},
      {{"-e", "0x1000"}, "ERROR: Format of the address 0x<start_address>:0x<len> is incorrect\n", ""},
  };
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
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-h"}, std::vector<std::string>{"-h", "-v"},
        std::vector<std::string>{"-v", "-h"}}) {
    Result result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::smatch version;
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
  ASSERT_TRUE(std::regex_match(result.out, version, std::regex(VERSION_LINES))) << result.out;
  EXPECT_EQ(version[1].str(), binary());
}

TEST_F(TvxModflashE2eTest, DeviceInfoWithoutAModuleIsSelectionError2) {
  Result result = run({"-t"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "ERROR: No candidate devices were detected.\n");
  EXPECT_EQ(result.out, "\n[2] FAIL\n");
}

TEST_F(TvxModflashE2eTest, ListWithoutAModule) {
  Result result = run({"-l"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "No devices detected.\n\n[0] SUCCESS \n");
}

}  // namespace
