// Tests of the vendor library against the simulated driver: each test gets
// its own network namespace with the veth pair tvx0/tvx0p and a simulator
// serving tvx0; libnl reaches it through the shim linked into the test.
#pragma once

#include "TvxCommandIface.h"
#include "TvxDriverSimProcess.h"
#include "TvxVendorLib.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

class TvxVendorSimTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Extra simulator arguments for this test.
  virtual std::vector<std::string> simulatorArguments() const { return {}; }
  // Opens tvx0 and waits until its event socket joined "vendor".
  TvxCommandIface *open();
  // A control request that must succeed.
  void control(const std::string &a_request);
  std::string m_ifindex;
  TvxDriverSimProcess m_sim;
  TvxVendorLib m_lib;
  std::vector<TvxCommandIface *> m_open;
};
