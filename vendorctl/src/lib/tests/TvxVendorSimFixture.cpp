/*
 * Gives each test its own network namespace and a simulator serving tvx0, closes every interface
 * that open recorded, and fails a test on any control request that is not answered OK.
 */
#include "TvxVendorSimFixture.h"

#include <net/if.h>

void TvxVendorSimTest::SetUp() {
  std::string error;
  ASSERT_TRUE(tvxDriverSimEnterNetns("tvx0", error)) << error;
  ASSERT_TRUE(m_sim.start({"tvx0"}, simulatorArguments(), error)) << error;
  m_ifindex = std::to_string(if_nametoindex("tvx0"));
}

void TvxVendorSimTest::TearDown() {
  for (TvxCommandIface *iface : m_open) m_lib.CloseInterface(iface);
}

TvxCommandIface *TvxVendorSimTest::open() {
  long members = m_sim.counter("members");
  TvxCommandIface *iface = m_lib.OpenInterface("tvx0");
  if (iface == nullptr) return nullptr;
  m_open.push_back(iface);
  EXPECT_TRUE(tvxWaitUntil([&] { return m_sim.counter("members") > members; }));
  return iface;
}

void TvxVendorSimTest::control(const std::string &a_request) {
  std::string answer = m_sim.control(a_request);
  // Only the answer's last line counts, and a trailing newline is ignored: for "a\nOK\n" the
  // search starts before the final newline and finds index 1, so "OK" is compared.
  ASSERT_EQ(answer.substr(answer.rfind('\n', answer.size() - 2) + 1).substr(0, 2), "OK")
      << a_request << ": " << answer;
}
