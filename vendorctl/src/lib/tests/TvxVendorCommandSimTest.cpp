// Vendor commands end to end: the bytes the driver received, replies,
// limits, kernel refusals, faults of the driver.
#include "TvxNl80211VendorCommandInterface.h"
#include "TvxVendorSimFixture.h"
#include "TvxVendorStatus.h"

#include <functional>
#include <future>
#include <unistd.h>

namespace {

// kPeerHex is the peer's bytes in uppercase hex, as they appear in the data the driver logs.
const TvxMacAddress kPeer{0x02, 0xA5, 0xC3, 0x00, 0x09, 0x75};
const std::string kPeerHex = "02A5C3000975";
// The SetMib case writes this MIB, and the QueryMib case reads it back.
const TvxMibAddress kCdcMib{0x61, 0x7f, 0x01, 0x01};

// Logged data starts with the command id as two hex digits followed by 14 zero digits; for
// example, header("0E") is 0E followed by fourteen zeros.
std::string header(const char *a_id) { return std::string(a_id) + "00000000000000"; }

// One command call, and the hex text the driver must log for it.
struct WireCase {
  const char *name;
  std::function<bool(TvxCommandIface &)> run;
  std::string data;  // vendor data as the driver logged it
};

// Each case clears the driver log, runs one command, and expects success, no output and exactly
// one VENDOR line. The order matters, because later cases read state that earlier ones set.
TEST_F(TvxVendorSimTest, EveryCommandOnTheWire) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  uint8_t definition[16];
  // The filter definition is bytes 01 to 10 in hex, so the logged data shows them in order.
  for (int i = 0; i < 16; ++i) definition[i] = static_cast<uint8_t>(i + 1);
  // The buffer must be at least 4096 bytes; ArgumentChecksOfTheCommands shows a 4095-byte buffer
  // being refused.
  uint8_t crashLog[8192];
  // The expected hex shows the encoding. SendAddBa({kPeer, 3, 32}) logs the peer, then 3 and 32 as
  // little-endian 32-bit words (03000000 20000000). LinkMeasureReq packs 10 and 20 as single bytes
  // after a zero byte (000A14).
  const std::vector<WireCase> cases{
      {"SetMib", [](TvxCommandIface &c) { uint8_t v[] = {1}; return c.SetMib(kCdcMib, v, 1); },
       header("0E") + "617F0101" "01"},
      {"QueryMib", [](TvxCommandIface &c) {
         uint8_t reply[16];
         size_t size = sizeof reply;
         // The MIB still holds the 1 written by the SetMib case, so the read returns one byte with
         // value 1.
         return c.QueryMib(kCdcMib, reply, size) && size == 1 && reply[0] == 1;
       }, header("18") + "617F0101"},
      {"SendAddBa", [](TvxCommandIface &c) { return c.SendAddBa({kPeer, 3, 32}); },
       header("0F") + kPeerHex + "03000000" "20000000"},
      {"QueryBaStatus", [](TvxCommandIface &c) {
         uint32_t status = 7;
         // status starts at 7, so a reply that leaves it unchanged fails; after the SendAddBa case
         // the expected status is 1.
         return c.QueryBaStatus({kPeer, 3}, status) && status == 1;
       }, header("19") + kPeerHex + "03000000"},
      {"SendDelBa", [](TvxCommandIface &c) { return c.SendDelBa({kPeer, 3}); }, header("14") + kPeerHex + "03000000"},
      {"LinkMeasureReq", [](TvxCommandIface &c) { return c.LinkMeasureReq({kPeer, 10, 20}); },
       header("15") + kPeerHex + "000A14"},
      {"DeviceReset", [](TvxCommandIface &c) { return c.DeviceReset(); }, header("1D") + "00"},
      {"SetAimingMode(enable)", [](TvxCommandIface &c) { return c.SetAimingMode(true); }, header("1E") + "01"},
      {"SetAimingMode(enable, channel)", [](TvxCommandIface &c) { return c.SetAimingMode(true, 2); },
       header("1E") + "0102"},
      {"SetAimingMode(enable, channel, peer)", [](TvxCommandIface &c) { return c.SetAimingMode(false, 3, kPeer); },
       header("1E") + "0003" + kPeerHex},
      {"GetFwCrashLogs(buffer)", [&crashLog](TvxCommandIface &c) {
         size_t size = sizeof crashLog;
         // size is reduced to the number of bytes received, and the simulated log begins with the
         // text "crash log type ".
         return c.GetFwCrashLogs(1, crashLog, size) && size > 2048 &&
                std::string(reinterpret_cast<char *>(crashLog), 15) == "crash log type ";
       }, header("20") + "0201"},
      {"GetFwCrashLogs(system log)", [](TvxCommandIface &c) { return c.GetFwCrashLogs(3); }, header("20") + "0103"},
      {"EnableFwLogs", [](TvxCommandIface &c) { return c.EnableFwLogs(true); }, header("21") + "01"},
      {"SetPowerMode", [](TvxCommandIface &c) { return c.SetPowerMode(1); }, header("01") + "01"},
      {"EnableDbsc(enable)", [](TvxCommandIface &c) { return c.EnableDbsc(true); }, header("22") + "01"},
      {"EnableDbsc(enable, peer, channel)", [](TvxCommandIface &c) { return c.EnableDbsc(true, kPeer, 2); },
       header("22") + "0102" + kPeerHex},
      {"SetNotificationFilter", [&definition](TvxCommandIface &c) { return c.SetNotificationFilter(2, definition); },
       header("24") + "0000" "0200" "00" "00" "0102030405060708090A0B0C0D0E0F10"},
      {"QueryNotificationFilter", [](TvxCommandIface &c) {
         uint8_t record[22] = {};
         // A reply of any size other than 22 bytes is refused (see RepliesWithOddAttributes). Byte
         // 2 and byte 21 are checked against 2 and 16.
         return c.QueryNotificationFilter(2, record, false) && record[2] == 2 && record[21] == 16;
       }, header("23") + "0000" "0200"},
      {"RemoveNotificationFilter", [](TvxCommandIface &c) { return c.RemoveNotificationFilter(2); },
       header("24") + "0000" "0200" "01" + std::string(34, '0')},
  };
  for (const auto &c : cases) {
    // Clearing the log first means each case sees only its own request.
    control("log-clear");
    testing::internal::CaptureStdout();
    bool ok = c.run(*iface);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << c.name << ": " << out;
    // Any output, such as a buffer_append error, would mean the reply did not fit cleanly.
    EXPECT_EQ(out, "") << c.name;
    // cmd= is the decimal value of the first two hex digits; for example, "0E" gives 14.
    EXPECT_EQ(m_sim.log(), std::vector<std::string>{"VENDOR if=" + m_ifindex + " cmd=" +
                                                    std::to_string(std::stoi(c.data.substr(0, 2), nullptr, 16)) +
                                                    " data=" + c.data})
        << c.name;
  }
  // The state holds the last setting of each command; for example, aiming_channel=3 comes from the
  // final SetAimingMode case.
  std::string state = m_sim.control("state");
  for (const char *line : {"aiming=0\n", "aiming_channel=3\n", "aiming_peer=02:A5:C3:00:09:75\n", "power_mode=1\n",
                           "dbsc=1\n", "dbsc_channel=2\n", "fw_logs=1\n"})
    EXPECT_NE(state.find(line), std::string::npos) << line << " in " << state;
}

// The raw transport refuses sends and closes before Open, and refuses a second Open. Every bad
// segment list is refused before anything reaches the driver.
TEST_F(TvxVendorSimTest, TransportChecksAndLimits) {
  TvxNl80211VendorCommandInterface transport;
  uint8_t bytes[2100] = {};
  STvxVendorCommandSegment one{bytes, 1};
  EXPECT_EQ(transport.SendCommand(1, 0, 0, &one, 1), TVX_VENDOR_NO_DEVICE);
  EXPECT_EQ(transport.Close(), TVX_VENDOR_NO_DEVICE);
  ASSERT_EQ(transport.Open("tvx0"), TVX_VENDOR_SUCCESS);
  EXPECT_EQ(transport.Open("tvx0"), TVX_VENDOR_ALREADY_EXISTS);
  // The first four bytes 01 02 03 04 serve as the MIB address of command 14, and the bytes after
  // them are zeros. Giving MIB 1-2-3-4 a value here makes the later read show what the exact-size
  // send stored.
  control("mib 1-2-3-4=00");
  control("log-clear");
  long requests = m_sim.counter("requests");
  struct LimitCase {
    const char *name;
    std::vector<STvxVendorCommandSegment> segments;
    int status;
  };
  // The 2048-byte limit covers the whole logged data, including the 8 leading bytes. So 8 + 4 +
  // 2037 = 2049 is too large, while 8 + 4 + 2036 = 2048 is sent.
  const std::vector<LimitCase> cases{
      {"no segments", {}, TVX_VENDOR_INVALID_PARAMETER},
      {"segment without data", {{nullptr, 4}}, TVX_VENDOR_INVALID_PARAMETER},
      {"empty segment", {{bytes, 4}, {bytes, 0}}, TVX_VENDOR_INVALID_PARAMETER},
      {"segment over 2048", {{bytes, 2049}}, TVX_VENDOR_PAYLOAD_TOO_LARGE},
      {"header and payload 2049", {{bytes, 4}, {bytes, 2037}}, TVX_VENDOR_PAYLOAD_TOO_LARGE},
  };
  bytes[0] = 1, bytes[1] = 2, bytes[2] = 3, bytes[3] = 4;
  for (const auto &c : cases)
    EXPECT_EQ(transport.SendCommand(14, 0, 0, c.segments.empty() ? nullptr : c.segments.data(), c.segments.size()),
              c.status)
        << c.name;
  // A non-null segment list with a count of 0 is refused as well.
  EXPECT_EQ(transport.SendCommand(14, 0, 0, &one, 0), TVX_VENDOR_INVALID_PARAMETER);
  // An unchanged request counter shows the checks ran before any send.
  EXPECT_EQ(m_sim.counter("requests"), requests) << "nothing may reach the driver";
  EXPECT_TRUE(m_sim.log().empty());

  // 4 + 2036 payload bytes plus the 8 leading bytes reach 2048 exactly, so the logged data is 4096
  // hex digits.
  STvxVendorCommandSegment exact[2] = {{bytes, 4}, {bytes + 4, 2036}};
  EXPECT_EQ(transport.SendCommand(14, 0, 0, exact, 2), TVX_VENDOR_SUCCESS);
  std::vector<std::string> log = m_sim.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].size(), std::string("VENDOR if=" + m_ifindex + " cmd=14 data=").size() + 2 * 2048);
  // Only the first 16 hex digits of the stored value are compared; they are zeros because every
  // byte after the address is zero.
  EXPECT_EQ(m_sim.control("mib 1-2-3-4").substr(0, 6 + 16), "value=" + std::string(16, '0'));

  // SetMib: 2036 value bytes fit, 2037 do not (status 7, nothing sent).
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  control("log-clear");
  // The address and the value share the limit, so 2036 value bytes still fit and 2037 fail before
  // sending. That leaves a single logged line.
  EXPECT_TRUE(iface->SetMib({1, 2, 3, 4}, bytes, 2036));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(iface->SetMib({1, 2, 3, 4}, bytes, 2037));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Failed to issue SetMib command\n");
  EXPECT_EQ(m_sim.log().size(), 1u);
  EXPECT_EQ(transport.Close(), TVX_VENDOR_SUCCESS);
  // After Close, the transport reports no device again, as it did before Open.
  EXPECT_EQ(transport.SendCommand(1, 0, 0, &one, 1), TVX_VENDOR_NO_DEVICE);
}

// Invalid arguments are refused and logged, and no request reaches the driver.
TEST_F(TvxVendorSimTest, ArgumentChecksOfTheCommands) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  size_t size = 16;
  uint8_t buffer[4095];
  testing::internal::CaptureStdout();
  EXPECT_FALSE(iface->SetMib(kCdcMib, nullptr, 4));
  EXPECT_FALSE(iface->SetMib(kCdcMib, buffer, 0));
  EXPECT_FALSE(iface->QueryMib(kCdcMib, nullptr, size));
  size = sizeof buffer;
  // 4095 is one byte short of the 4096 the crash log command requires.
  EXPECT_FALSE(iface->GetFwCrashLogs(1, buffer, size));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Invalid parameter\nError: Invalid parameter\nError: Invalid parameter\n"
            "Error: Insufficient buffer 4095, required 4096\n");
  EXPECT_TRUE(m_sim.log().empty());
  testing::internal::CaptureStdout();
  // An unknown interface fails for both the command and the event transport. Each logs the lookup
  // error followed by an empty line, and the result is nullptr.
  EXPECT_EQ(m_lib.OpenInterface("nosuch0"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Unable to look up interface nosuch0\n\n"
            "Error: Error opening command interface nosuch0. Run with permissions.\n"
            "Error: Unable to look up interface nosuch0\n\n"
            "Error: Error opening event interface nosuch0. Run with permissions.\n");
  // CloseInterface accepts nullptr and still returns true.
  EXPECT_TRUE(m_lib.CloseInterface(nullptr));
}

// fault names the driver misbehaviour to inject, and size is what the call leaves in its size
// argument. log is compared as a prefix, because the buffer_append line contains an address.
struct ReplyCase {
  const char *name;
  const char *fault;
  std::function<bool(TvxCommandIface &, size_t &)> run;
  bool ok;
  size_t size;
  const char *log;  // the start of the expected output ("" for none)
};

// Each case injects one fault into the driver and checks the result, the reported size and the
// start of the output.
TEST_F(TvxVendorSimTest, RepliesWithOddAttributes) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  // Builds a QueryMib call with a reply buffer of the given capacity and passes the resulting size
  // back through a_size.
  auto queryMib = [](size_t a_capacity) {
    return [a_capacity](TvxCommandIface &c, size_t &a_size) {
      std::vector<uint8_t> reply(a_capacity);
      a_size = a_capacity;
      return c.QueryMib(kCdcMib, reply.data(), a_size);
    };
  };
  // SetPowerMode passes no reply buffer, so its reply is parsed with capacity 0; that is why a
  // zero status stays silent while other data is logged.
  auto powerMode = [](TvxCommandIface &c, size_t &) { return c.SetPowerMode(0); };
  auto queryFilter = [](TvxCommandIface &c, size_t &) {
    uint8_t record[22];
    return c.QueryNotificationFilter(0xFFFF, record, false);
  };
  // Only whole attributes are kept, so a 1500-byte reply into 1100 bytes leaves 1024. The raw hex
  // 0800 0100 01020304 is one attribute of length 8 carrying 4 bytes. With length 0C, the
  // attribute overruns the data, so the walk stops silently and keeps 0 bytes.
  const std::vector<ReplyCase> cases{
      {"acknowledgement with a zero status", "status0:cmd=1", powerMode, true, 0, ""},
      {"acknowledgement with other data", "extra:cmd=1,hex=01", powerMode, true, 0,
       "Error: buffer_append error: data=0x"},
      {"reply without vendor data", "nodata:cmd=1", powerMode, true, 0, "Error: No vendor data found in reply\n"},
      {"reply cut at the last whole attribute", "size:cmd=24,bytes=1500", queryMib(1100), true, 1024,
       "Error: buffer_append error: data=0x"},
      {"reply exactly the capacity", "size:cmd=24,bytes=1024", queryMib(1024), true, 1024, ""},
      {"reply with a zero status after the value", "status0:cmd=24", queryMib(1), true, 1,
       "Error: buffer_append error: data=0x"},
      {"raw vendor data: one attribute", "raw:cmd=24,hex=0800010001020304", queryMib(16), true, 4, ""},
      {"raw vendor data: attribute longer than the data", "raw:cmd=24,hex=0C00010001020304", queryMib(16), true,
       0, ""},
      {"filter reply of 21 bytes", "size:cmd=35,bytes=21", queryFilter, false, 0,
       "Error: Query filter response size 21 expected 22\n"},
      {"filter reply of 23 bytes", "size:cmd=35,bytes=23", queryFilter, false, 0,
       "Error: Query filter response size 23 expected 22\n"},
  };
  for (const auto &c : cases) {
    control("faults-clear");
    control(std::string("fault ") + c.fault);
    size_t size = 0;
    testing::internal::CaptureStdout();
    bool ok = c.run(*iface, size);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok) << c.name << ": " << out;
    EXPECT_EQ(size, c.size) << c.name;
    // An empty expected log requires no output at all; otherwise only the start of the output is
    // compared.
    if (*c.log == '\0') {
      EXPECT_EQ(out, "") << c.name;
    } else {
      EXPECT_EQ(out.rfind(c.log, 0), 0u) << c.name << ": " << out;
    }
  }
}

// fault makes the driver refuse with a kernel errno. The output then shows the libnl code, an
// empty line, and the status text.
struct RefusalCase {
  const char *fault;
  int libnlCode;  // what nl_recvmsgs makes of the kernel's errno
  const char *log;
};

TEST_F(TvxVendorSimTest, KernelRefusalsMapToStatus) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  // Errno 22 becomes libnl -7, which maps to status 2, "Invalid parameter supplied to OS". Errno
  // 95 becomes -10, which is outside the table, so it maps to Failure.
  const std::vector<RefusalCase> cases{
      {"error:cmd=24,code=22", -7, "Error: Failed to issue QueryMib command: Invalid parameter supplied to OS\n"},
      {"error:cmd=24,code=95", -10, "Error: Failed to issue QueryMib command: Failure\n"},
      {"error:cmd=24,code=11", -4, "Error: Failed to issue QueryMib command: No data available\n"},
      {"error:cmd=24,code=12", -5, "Error: Failed to issue QueryMib command: No memory\n"},
  };
  for (const auto &c : cases) {
    control("faults-clear");
    control(std::string("fault ") + c.fault);
    uint8_t reply[8];
    size_t size = sizeof reply;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(iface->QueryMib(kCdcMib, reply, size));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error: nl_recvmsgs failed with " + std::to_string(c.libnlCode) + "\n\n" + c.log) << c.fault;
    // A refused query leaves size at 0.
    EXPECT_EQ(size, 0u);
  }
  control("faults-clear");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(iface->SendDelBa({kPeer, 9}));  // no such session: the driver answers -EINVAL
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: Failed to issue SendDelBa command\n"),
            std::string::npos);
}

// Dropping the effective user to 65534 makes the driver refuse requests. Opening still succeeds,
// but the command fails with the root hint.
TEST_F(TvxVendorSimTest, NonRootCallerGetsTheRootHint) {
  ASSERT_EQ(seteuid(65534), 0);
  testing::internal::CaptureStdout();
  TvxCommandIface *iface = m_lib.OpenInterface("tvx0");
  bool ok = iface != nullptr && iface->SetPowerMode(1);
  std::string out = testing::internal::GetCapturedStdout();
  // The effective user is restored before the checks that can end the test early, so later tests
  // run as root again.
  ASSERT_EQ(seteuid(0), 0);
  m_lib.CloseInterface(iface);
  ASSERT_NE(iface, nullptr) << out;
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Error: Error likely because not running as root -- use sudo\n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: Failed to issue PowerMode command\n"), std::string::npos) << out;
  // power_mode=0 shows that the refused command changed nothing.
  EXPECT_NE(m_sim.control("state").find("power_mode=0\n"), std::string::npos);
}

TEST_F(TvxVendorSimTest, DriverClosingTheConnectionFailsTheCall) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  // count=1 fires the fault once, so the later SetPowerMode failure comes from the closed
  // connection and not from a second fault.
  control("fault close:cmd=24,count=1");
  uint8_t reply[8];
  size_t size = sizeof reply;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(iface->QueryMib(kCdcMib, reply, size));
  EXPECT_FALSE(iface->SetPowerMode(1));  // the connection stays gone
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: Failed to issue QueryMib command: Failure\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: Failed to issue PowerMode command\n"), std::string::npos) << out;
}

// With the silent fault the driver takes the request without answering. Killing the driver must
// then end the call on the other thread with failure within 20 seconds.
TEST_F(TvxVendorSimTest, DriverVanishingMidExchangeFailsWithoutHang) {
  TvxCommandIface *iface = open();
  ASSERT_NE(iface, nullptr);
  control("fault silent:cmd=24");
  auto pending = std::async(std::launch::async, [iface] {
    uint8_t reply[8];
    size_t size = sizeof reply;
    return iface->QueryMib(kCdcMib, reply, size);
  });
  // Waiting until the request is logged ensures the kill happens during the exchange and not
  // before the send.
  ASSERT_TRUE(tvxWaitUntil([&] { return m_sim.log().size() == 1; }));
  m_sim.kill();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(pending.get());
}

}  // namespace
