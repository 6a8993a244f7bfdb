// A real program, unchanged, against the simulated driver: iw (libnl-3)
// with the shim preloaded, in a network namespace of the test.
#include "TvxDriverSimProcess.h"
#include "TvxSimProcess.h"

#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

namespace {

// Runs iw with the shim preloaded.
STvxRunResult runIw(const std::vector<std::string> &a_args) {
  std::vector<std::string> argv{"env", "LD_PRELOAD=" TVX_NL80211_SHIM_PATH, "iw"};
  argv.insert(argv.end(), a_args.begin(), a_args.end());
  return tvxRun(argv);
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
  STvxRunResult query = runIw({"dev", "wlan0", "vendor", "recv", "0x02a5c3", "0x7f", data});
  unlink(data.c_str());
  EXPECT_EQ(query.status, 0) << query.err;
  // The reply's vendor data as iw shows it: one attribute (length 6, type 1) with the value.
  EXPECT_EQ(query.out.rfind("vendor response: 06 00 01 00 01 02 00 00", 0), 0u) << query.out;
  STvxRunResult info = runIw({"dev", "wlan0", "info"});
  EXPECT_NE(info.status, 0);
  EXPECT_NE(info.err.find("Operation not supported (-95)"), std::string::npos) << info.err;
  std::string ifindex = std::to_string(if_nametoindex("wlan0"));
  EXPECT_EQ(sim.log(""), (std::vector<std::string>{"GETFAMILY nl80211",
                                                   "VENDOR if=" + ifindex + " cmd=24 data=180000000000000012070104",
                                                   "GETFAMILY nl80211", "REQUEST type=28 cmd=5"}));
}

}  // namespace
