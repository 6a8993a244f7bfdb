// vendorctl as a child process of the tests and, for most of them, against
// the simulated driver: each test in its own network
// namespace with the veth pair tvx0/tvx0p and loopback up, a simulator
// serving tvx0 with the DBSC status MIB (capable) and MIB 18-2-1-f defined.
#pragma once

#include "TvxDriverSimProcess.h"
#include "TvxVendorCtlRun.h"

#include <gtest/gtest.h>

#include <cstdlib>

// vendorctl runs with their output in a private directory.
class TvxVendorCtlTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tvx-vendorctl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_directory = pattern;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + m_directory).c_str()), 0); }
  TvxVendorCtlResult run(const std::vector<std::string> &a_arguments) {
    return tvxRunVendorCtl(m_directory, a_arguments);
  }
  std::string m_directory;
};

class TvxVendorCtlSimTest : public TvxVendorCtlTest {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(tvxDriverSimEnterNetns("tvx0", error)) << error;
    ASSERT_EQ(system("ip link set lo up"), 0);
    ASSERT_TRUE(m_sim.start({"tvx0"}, {"--mib", "12-10-1-2=00010000", "--mib", "18-2-1-f=0000"}, error)) << error;
    TvxVendorCtlTest::SetUp();
  }
  // A control request that must succeed.
  void control(const std::string &a_request) {
    std::string answer = m_sim.control(a_request);
    ASSERT_NE(answer.find("OK"), std::string::npos) << a_request << ": " << answer;
  }
  // The vendor commands logged since the last call.
  std::vector<std::string> takeLog() {
    std::vector<std::string> lines = m_sim.log("VENDOR");
    control("log-clear");
    return lines;
  }
  // Waits until a_count more programs joined "vendor" than a_before.
  bool joined(long a_before, long a_count = 1) {
    return tvxWaitUntil([&] { return m_sim.counter("members") >= a_before + a_count; });
  }

  TvxDriverSimProcess m_sim;
};
