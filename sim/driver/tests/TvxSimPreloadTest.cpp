// A real program, unchanged, against the simulated driver: iw (libnl-3)
// with the shim preloaded, in a network namespace of the test.
#include "TvxDriverSimProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs iw with the shim preloaded; its standard output and error, and its
// exit status.
std::pair<std::string, int> runIw(const std::vector<std::string> &a_args) {
  int out[2];
  if (pipe(out) != 0) return {"", -1};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    setenv("LD_PRELOAD", TVX_NL80211_SHIM_PATH, 1);
    std::vector<char *> argv{const_cast<char *>("iw")};
    for (const auto &arg : a_args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execvp("iw", argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[1024];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(TvxSimPreload, IwReachesTheDriverThroughTheShim) {
  std::string error;
  ASSERT_TRUE(tvxDriverSimEnterNetns("wlan0", error)) << error;
  TvxDriverSimProcess sim;
  ASSERT_TRUE(sim.start({"wlan0"}, {"--mib", "12-7-1-4=0102"}, error)) << error;
  std::string data = sim.directory() + "/query.bin";
  {
    std::ofstream file(data, std::ios::binary);
    const char query[] = {0x18, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x07, 0x01, 0x04};  // query MIB 12-7-1-4
    file.write(query, sizeof query);
  }
  auto [out, status] = runIw({"dev", "wlan0", "vendor", "recv", "0x02a5c3", "0x7f", data});
  unlink(data.c_str());
  EXPECT_EQ(status, 0) << out;
  // The reply's vendor data as iw shows it: one attribute (length 6, type 1) with the value.
  EXPECT_EQ(out.rfind("vendor response: 06 00 01 00 01 02 00 00", 0), 0u) << out;
  auto [unsupported, failed] = runIw({"dev", "wlan0", "info"});
  EXPECT_NE(failed, 0);
  EXPECT_NE(unsupported.find("Operation not supported (-95)"), std::string::npos) << unsupported;
  std::string ifindex = std::to_string(if_nametoindex("wlan0"));
  EXPECT_EQ(sim.log(""), (std::vector<std::string>{"GETFAMILY nl80211",
                                                   "VENDOR if=" + ifindex + " cmd=24 data=180000000000000012070104",
                                                   "GETFAMILY nl80211", "REQUEST type=28 cmd=5"}));
}

}  // namespace
