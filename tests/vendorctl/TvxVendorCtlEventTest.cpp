// vendorctl listening to events that the simulated driver injects: text,
// JSON (every line read by jansson), aiming JSON, the binary recording and
// its replay, the TCP sink, the three stop signals, and the ways a run
// fails: a driver that disappears, a standard output that cannot be
// written, an overrun, a TCP peer that stops reading.
#include "TvxVendorCtlSimFixture.h"
#include "TvxVendorEventFile.h"

#include <jansson.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> lines(const std::string &a_text) {
  std::vector<std::string> out;
  std::istringstream in(a_text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t count(const std::string &a_text, const std::string &a_part) {
  size_t n = 0;
  for (size_t at = a_text.find(a_part); at != std::string::npos; at = a_text.find(a_part, at + 1)) ++n;
  return n;
}

std::string hex(const std::vector<uint8_t> &a_bytes) {
  std::string out;
  char digits[3];
  for (uint8_t b : a_bytes) {
    snprintf(digits, sizeof digits, "%02X", b);
    out += digits;
  }
  return out;
}

// A DeviceHostInterfaceV2 record: time, reserved, sequence, class, service,
// operation, version, payload size, payload.
std::string dhi(uint64_t a_time, uint16_t a_sequence, uint16_t a_class, uint16_t a_service, uint8_t a_operation,
                uint8_t a_version, const std::vector<uint8_t> &a_payload) {
  std::vector<uint8_t> r;
  for (int i = 0; i < 8; ++i) r.push_back(static_cast<uint8_t>(a_time >> (8 * i)));
  r.resize(16, 0);
  for (uint16_t v : {a_sequence, a_class, a_service}) {
    r.push_back(static_cast<uint8_t>(v));
    r.push_back(static_cast<uint8_t>(v >> 8));
  }
  r.push_back(a_operation);
  r.push_back(a_version);
  r.push_back(static_cast<uint8_t>(a_payload.size()));
  r.push_back(static_cast<uint8_t>(a_payload.size() >> 8));
  r.insert(r.end(), a_payload.begin(), a_payload.end());
  return "event id=254 payload=" + hex(r);
}

// An aiming report of a_size payload bytes: peer MAC, Tx beam and two sectors.
std::vector<uint8_t> aimingPayload(size_t a_size) {
  std::vector<uint8_t> p(a_size, 0);
  const uint8_t mac[] = {0x02, 0xA5, 0xC3, 0x00, 0x09, 0x75};
  std::copy(mac, mac + 6, p.begin() + 2);
  p[19] = 1, p[20] = 12, p[21] = 0xFD, p[22] = 0xFF, p[25] = 0xC4;  // SNR -3/8, RSSI -60
  p[27] = 2;
  const uint8_t sectors[] = {1, 5, 0x10, 0x00, 0xF6, 3, 0, 2, 6, 0xF8, 0xFF, 0xEC, 0xFE, 0};
  std::copy(sectors, sectors + sizeof sectors, p.begin() + 29);
  return p;
}

struct Event {
  std::string request;  // control request that injects it
  std::string text;     // what the text listener prints
  std::string json;     // the JSON line, "T" for the wall clock ("" when none)
};

const std::string kDhiText =
    "-->DeviceHostInterfaceV2:\n    timeReceived: 72623859790382856\n    classId: 4\n    serviceId: 5\n"
    "    operationId: 1\n    version: 2\n\n";

const std::vector<Event> &events() {
  static const std::vector<Event> list{
      {"event id=2", "-->START-COMPLETE\n", ""},
      {"event id=5 payload=2A", "-->THERMAL-STATUS: 42\n", ""},
      {"event id=13 payload=02A5C3000975000102030405FDFF1000B001000000000000" "02" "07F60900" "08ECF8FF",
       "-->BF-IND\n   peerStaAddress: 02:a5:c3:00:09:75\n    resultCode: 0\n    isInitiator: 1\n    rxBeam:\n"
       "        antenna: 2\n        sector: 3\n    txBeam:\n        antenna: 4\n        sector: 5\n    snr: -0.38\n"
       "    remoteSnr: 2.00\n    localRssi: -80\n    version: 1\n    (2) Sectors:\n      #7 rssi: -10 snr: 1.13\n"
       "      #8 rssi: -20 snr: -1.00\n",
       "{\"type\": \"BeamformingComplete\", \"timeReceivedMs\": T, \"peerSTAAddress\": \"02a5c3000975\", "
       "\"resultCode\": 0, \"isInitiator\": 1, \"rxBeam\": {\"antenna\": 2, \"sector\": 3}, \"txBeam\": {\"antenna\": 4, "
       "\"sector\": 5}, \"snr\": -0.38, \"remoteSnr\": 2.00, \"localRssi\": -80, \"version\": 1, \"rxSectorMetrics\": "
       "[{\"sectorNumber\": 7, \"rssi\": -10, \"snr\": 1.13}, {\"sectorNumber\": 8, \"rssi\": -20, \"snr\": -1.00}]}"},
      {"event id=13 payload=0A0B0C0D0E0F010000000000F8FF0800C400000000000000",
       "-->BF-IND\n   peerStaAddress: 0a:0b:0c:0d:0e:0f\n    resultCode: 1\n    isInitiator: 0\n    rxBeam:\n"
       "        antenna: 0\n        sector: 0\n    txBeam:\n        antenna: 0\n        sector: 0\n    snr: -1.00\n"
       "    remoteSnr: 1.00\n    localRssi: -60\n    version: 0\n",
       "{\"type\": \"BeamformingComplete\", \"timeReceivedMs\": T, \"peerSTAAddress\": \"0a0b0c0d0e0f\", "
       "\"resultCode\": 1, \"isInitiator\": 0, \"rxBeam\": {\"antenna\": 0, \"sector\": 0}, \"txBeam\": {\"antenna\": 0, "
       "\"sector\": 0}, \"snr\": -1.00, \"remoteSnr\": 1.00, \"localRssi\": -60, \"version\": 0, \"rxSectorMetrics\": []}"},
      {"event id=20 payload=000023020" "3F6" "0102B43C" "DD060109F658" "78563412" "DE0501" "78563412",
       "-->LINK-REPORT\n    Status: 0\n    Rx Antenna: 1\n    Tx Antenna: 2\n    RCPI: 180\n    RSNI: 60\n    Tpc:\n"
       "        eId: 35\n        transmitPwr: 3\n        linkMargin: -10\n    dmgLinkMarginElement:\n        eId: 221\n"
       "        activity: 1\n        mcs: 9\n        linkMargin: -10\n        snr: 88\n    dmgLinkAdaptationAck: \n"
       "        eId: 222\n        activity: 1\n",
       ""},
      {"event id=21", "-->LINK-MEAS-COMPLETE\n", ""},
      {"event id=22 payload=02A5C300097501080900000000",
       "-->LINK-STATUS\n    Peer: 02:a5:c3:00:09:75\n    Connection Status: 1\n    Tx MCS: 8\n    RX MCS: 9\n",
       "{\"type\": \"LinkStatusNotification\", \"timeReceivedMs\": T, \"peerMacAddress\": \"02a5c3000975\", "
       "\"connectionStatus\": 1, \"txMcs\": 8, \"rxMcs\": 9}"},
      {"event id=24", "-->DEVICE-RESET\n", ""},
      {"event id=28 payload=000000000302", "-->DBSC STATE: FROM 2 TO 3\n",
       "{\"type\": \"DbscStateChangeNotification\", \"timeReceivedMs\": T, \"currentState\": 3, \"previousState\": 2}"},
      {"event id=28 payload=0100000001020304",
       "-->DBSC SECTOR: \n    FROM \n        antenna: 3\n        sector: 4\n    TO \n        antenna: 1\n"
       "        sector: 2\n",
       "{\"type\": \"DbscSectorChangeNotification\", \"timeReceivedMs\": T, \"currentRxBeam\": {\"antenna\": 1, "
       "\"sector\": 2}, \"previousRxBeam\": {\"antenna\": 3, \"sector\": 4}}"},
      {"event id=28 payload=020000000105" "06C4FDFF0708",
       "-->DBSC SCAN:\n    beaconReceived: 1\n    peerTxSectorNumber: 5\n    currentRxSectorNumber: 6\n    rssi: -60\n"
       "    snr: -0.38\n    bestPeerTxSectorNumber: 7\n    bestRxSectorNumber: 8\n",
       "{\"type\": \"DbscScanReportNotification\", \"timeReceivedMs\": T, \"bBeaconReceived\": 1, "
       "\"peerTxSectorNumber\": 5, \"currentRxSectorNumber\": 6, \"rssi\": -60, \"snr\": -0.38, "
       "\"bestPeerTxSectorNumber\": 7, \"bestRxSectorNumber\": 8}"},
      {dhi(0x0102030405060708, 9, 4, 5, 1, 2, {0xAA, 0xBB, 0xCC}), kDhiText,
       "{\"type\": \"DeviceHostInterfaceV2\", \"timeReceived\": 72623859790382856, \"sequence\": 9, \"classId\": 4, "
       "\"serviceId\": 5, \"operationId\": 1, \"version\": 2, \"payload\": \"qrvM\"}"},
      // One byte short of an aiming report, then a whole one.
      {dhi(5, 10, 2, 1, 3, 1, aimingPayload(476)),
       "-->DeviceHostInterfaceV2:\n    timeReceived: 5\n    classId: 2\n    serviceId: 1\n    operationId: 3\n"
       "    version: 1\n\n",
       "*"},
      {dhi(6, 11, 2, 1, 3, 1, aimingPayload(477)),
       "-->DeviceHostInterfaceV2:\n    timeReceived: 6\n    classId: 2\n    serviceId: 1\n    operationId: 3\n"
       "    version: 1\n\n",
       "*"},
      // Last, so that its output tells that everything before it arrived.
      {dhi(0x0102030405060708, 9, 4, 5, 1, 2, {0xAA, 0xBB, 0xCC}), kDhiText,
       "{\"type\": \"DeviceHostInterfaceV2\", \"timeReceived\": 72623859790382856, \"sequence\": 9, \"classId\": 4, "
       "\"serviceId\": 5, \"operationId\": 1, \"version\": 2, \"payload\": \"qrvM\"}"},
  };
  return list;
}

const char *kAimingLine =
    "{\"timestamp\":T,\"mac\":\"02:A5:C3:00:09:75\",\"tx_beam\": {\"ant\":1,\"sect\":12,\"snr\":-0.38,\"rssi\":-60},"
    "\"sectors\":[{\"ant\":1,\"sect\":5,\"rssi\":-10,\"snr\":2.00,\"gain\":3},"
    "{\"ant\":2,\"sect\":6,\"rssi\":-20,\"snr\":-1.00,\"gain\":-2}]}";

// The line with its wall-clock value replaced by "T", checked to be recent.
std::string withoutClock(const std::string &a_line) {
  static const std::regex clock("(\"timeReceivedMs\": |\"timestamp\":)([0-9]+)");
  std::smatch match;
  if (!std::regex_search(a_line, match, clock)) return a_line;
  long long ms = std::stoll(match[2]);
  long long now = static_cast<long long>(time(nullptr)) * 1000;
  if (ms < now - 600000 || ms > now + 600000) return "clock far off: " + a_line;
  return std::regex_replace(a_line, clock, "$1T");
}

// Keys of a JSON object in their order, nested objects and arrays included.
void keys(json_t *a_value, std::string &a_out) {
  if (json_is_object(a_value)) {
    a_out += "{";
    for (void *it = json_object_iter(a_value); it != nullptr; it = json_object_iter_next(a_value, it)) {
      a_out += std::string(json_object_iter_key(it)) + " ";
      keys(json_object_iter_value(it), a_out);
    }
    a_out += "}";
  } else if (json_is_array(a_value)) {
    a_out += "[";
    for (size_t i = 0; i < json_array_size(a_value); ++i) keys(json_array_get(a_value, i), a_out);
    a_out += "]";
  }
}

// Parses a line with jansson; its keys in order, or the parse error.
std::string parsedKeys(const std::string &a_line) {
  json_error_t error;
  json_t *value = json_loads(a_line.c_str(), JSON_REJECT_DUPLICATES, &error);
  if (value == nullptr) return std::string("parse error: ") + error.text + " in " + a_line;
  std::string out;
  keys(value, out);
  json_decref(value);
  return out;
}

class TvxVendorCtlEventTest : public TvxVendorCtlSimTest {
protected:
  void inject() {
    for (const Event &e : events()) control(e.request);
  }
  void expectStopped(TvxVendorCtlProcess &a_process, int a_signal, const char *a_name) {
    a_process.signal(a_signal);
    TvxVendorCtlResult result = a_process.wait();
    EXPECT_EQ(result.status, 0) << a_name;
    EXPECT_NE(result.out.find(std::string("Received ") + a_name + "\nEvents done after "), std::string::npos)
        << a_name << ": " << result.out;
    EXPECT_NE(result.out.find("Total event count: "), std::string::npos) << result.out;
  }
};

TEST_F(TvxVendorCtlEventTest, ListensAsTextJsonAimingAndRecording) {
  const std::string recording = m_directory + "/events.bin";
  TvxVendorCtlProcess text(m_directory), json(m_directory), aiming(m_directory), recorder(m_directory);
  long members = m_sim.counter("members");
  text.start({"-i", "tvx0", "-e", "600"});
  json.start({"-i", "tvx0", "-e", "600", "-j", "-f", "99"});  // -j followed by another option
  aiming.start({"-i", "tvx0", "-e", "600", "-a"});
  recorder.start({"-i", "tvx0", "-e", "600", "-o", recording});
  ASSERT_TRUE(joined(members, 4));
  inject();

  std::string expectedText;
  std::vector<std::string> expectedJson;
  for (const Event &e : events()) {
    expectedText += e.text;
    if (!e.json.empty()) expectedJson.push_back(e.json);
  }
  ASSERT_TRUE(tvxWaitUntil([&] { return text.out().size() >= expectedText.size(); })) << text.out();
  ASSERT_TRUE(tvxWaitUntil([&] { return lines(json.out()).size() >= expectedJson.size(); })) << json.out();
  ASSERT_TRUE(tvxWaitUntil([&] { return count(aiming.out(), "\n") >= 1; })) << aiming.out();
  // Four recorded messages: two of one chunk, two of nine.
  ASSERT_TRUE(tvxWaitUntil([&] { return tvxReadFile(recording).size() == 64 + 20 * 64; }));

  EXPECT_EQ(text.out(), expectedText);
  std::vector<std::string> jsonLines = lines(json.out());
  ASSERT_EQ(jsonLines.size(), expectedJson.size()) << json.out();
  for (size_t i = 0; i < jsonLines.size(); ++i) {
    EXPECT_EQ(parsedKeys(jsonLines[i]).rfind("{type ", 0), 0u) << parsedKeys(jsonLines[i]);
    if (expectedJson[i] != "*") {
      EXPECT_EQ(withoutClock(jsonLines[i]), expectedJson[i]);
    }
  }
  EXPECT_EQ(parsedKeys(jsonLines[0]),
            "{type timeReceivedMs peerSTAAddress resultCode isInitiator rxBeam {antenna sector }txBeam {antenna "
            "sector }snr remoteSnr localRssi version rxSectorMetrics [{sectorNumber rssi snr }{sectorNumber rssi snr "
            "}]}");

  expectStopped(text, SIGINT, "SIGINT");
  expectStopped(json, SIGTERM, "SIGTERM");
  expectStopped(recorder, SIGHUP, "SIGHUP");
  aiming.signal(SIGINT);
  TvxVendorCtlResult aimed = aiming.wait();
  std::vector<std::string> aimedLines = lines(aimed.out);
  ASSERT_GE(aimedLines.size(), 2u) << aimed.out;
  EXPECT_EQ(withoutClock(aimedLines[0]), kAimingLine);
  EXPECT_EQ(parsedKeys(aimedLines[0]), "{timestamp mac tx_beam {ant sect snr rssi }sectors [{ant sect rssi snr gain }"
                                       "{ant sect rssi snr gain }]}");
  EXPECT_EQ(aimedLines[1], "Received SIGINT");

  // The recording replays to what the live text listener printed for the
  // DeviceHostInterfaceV2 events, and to the same JSON lines.
  std::string dhiText;
  std::vector<std::string> dhiJson;
  for (const Event &e : events())
    if (e.text.rfind("-->DeviceHostInterfaceV2:", 0) == 0) dhiText += e.text;
  for (const std::string &line : jsonLines)
    if (line.find("\"DeviceHostInterfaceV2\"") != std::string::npos) dhiJson.push_back(line);
  TvxVendorCtlResult replay = run({"-r", recording});
  EXPECT_EQ(replay.status, 0);
  EXPECT_EQ(replay.out, dhiText);
  EXPECT_EQ(replay.err, "");
  replay = run({"-j", "-r", recording});
  EXPECT_EQ(replay.status, 0);
  EXPECT_EQ(lines(replay.out), dhiJson);
  replay = run({"-a", "-r", recording, "-f", "254"});
  EXPECT_EQ(replay.status, 0);
  EXPECT_EQ(replay.err, "Warning: Filters not supported when reading from binary file.\n");
  EXPECT_EQ(withoutClock(replay.out), std::string(kAimingLine) + "\n");
}

TEST_F(TvxVendorCtlEventTest, DroppedIdsNeverReachTheListener) {
  long members = m_sim.counter("members");
  TvxVendorCtlProcess process(m_directory);
  process.start({"-i", "tvx0", "-e", "600", "-f", "2", "-f", "24"});
  ASSERT_TRUE(joined(members));
  control("event id=2");
  control("event id=24");
  control("event id=21");
  // Events arrive in order: when 21 is out, 2 and 24 were handled before it.
  ASSERT_TRUE(tvxWaitUntil([&] { return process.out().find("-->LINK-MEAS-COMPLETE\n") != std::string::npos; }));
  EXPECT_EQ(process.out(), "-->LINK-MEAS-COMPLETE\n");
  expectStopped(process, SIGINT, "SIGINT");
}

TEST_F(TvxVendorCtlEventTest, ARecordingThatCannotBeWrittenSaysSo) {
  long members = m_sim.counter("members");
  TvxVendorCtlProcess process(m_directory);
  process.start({"-i", "tvx0", "-e", "600", "-o", "/dev/full"});
  ASSERT_TRUE(joined(members));
  control(events()[11].request);
  const std::string failure = "Error: Unable to write to file /dev/full\n";
  ASSERT_TRUE(tvxWaitUntil([&] { return process.err() == failure + failure; })) << process.err();
  // Listening goes on to the end; the lost recording makes the run fail.
  process.signal(SIGINT);
  TvxVendorCtlResult result = process.wait();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Received SIGINT\nEvents done after "), std::string::npos) << result.out;
}

// A signal that comes while the interface is opened and listening starts,
// once the handlers are in place, still ends the wait: it was forgotten
// when the run marked itself running after starting to listen. Each start
// is interrupted as soon as its handler is installed.
TEST_F(TvxVendorCtlEventTest, ASignalWhileListeningStartsEndsTheRun) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    TvxVendorCtlProcess process(m_directory);
    process.start({"-i", "tvx0", "-e", "600"});
    auto handled = [&] {
      std::ifstream status("/proc/" + std::to_string(process.pid()) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
      return 0ull;
    };
    ASSERT_TRUE(tvxWaitUntil([&] { return handled() != 0; }));
    process.signal(SIGINT);
    TvxVendorCtlResult result = process.wait(std::chrono::seconds(20));
    EXPECT_EQ(result.status, 0) << "attempt " << attempt << ": " << result.out << result.err;
    EXPECT_NE(result.out.find("Received SIGINT\nEvents done after "), std::string::npos) << result.out;
  }
}

TEST_F(TvxVendorCtlEventTest, ListeningEndsAfterTheWaitTime) {
  TvxVendorCtlResult result = run({"-i", "tvx0", "-e", "1"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Events done after 1 seconds\nTotal event count: 0\nTotal event bytes: 0\nEvent payload bytes: 0\n"
            "Dispatched event count: 0\n\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(TvxVendorCtlEventTest, TcpPeerGetsWholeLinesAndAClosedPeerDoesNotStopTheRun) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  long members = m_sim.counter("members");
  TvxVendorCtlProcess process(m_directory);
  process.start({"-i", "tvx0", "-e", "600", "-j", "127.0.0.1:" + port});
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  close(server);
  ASSERT_TRUE(joined(members));
  const std::string status = "event id=22 payload=02A5C300097501080900000000";
  for (int i = 0; i < 3; ++i) control(status);
  std::string received;
  timeval limit{20, 0};
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  while (count(received, "\n") < 3) {
    char buffer[4096];
    ssize_t n = recv(peer, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << received;
    received.append(buffer, static_cast<size_t>(n));
  }
  std::vector<std::string> got = lines(received);
  ASSERT_EQ(got.size(), 3u) << received;
  for (const std::string &line : got) {
    EXPECT_EQ(withoutClock(line), events()[6].json);
    EXPECT_EQ(parsedKeys(line), "{type timeReceivedMs peerMacAddress connectionStatus txMcs rxMcs }");
  }

  // The peer goes away at once (reset): every later write fails, the run goes on.
  linger reset{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(peer);
  for (int i = 0; i < 3; ++i) control(status);
  ASSERT_TRUE(tvxWaitUntil([&] { return count(process.err(), "Error: Socket write failed:") >= 3; }))
      << process.err();
  std::regex failure("Error: Socket write failed: request [0-9]+ bytes written -1 errno (104|32)");
  for (const std::string &line : lines(process.err())) EXPECT_TRUE(std::regex_match(line, failure)) << line;
  control("event id=22 payload=02A5C300097501080900000000");
  ASSERT_TRUE(tvxWaitUntil([&] { return count(process.err(), "Error: Socket write failed:") >= 4; }));
  expectStopped(process, SIGTERM, "SIGTERM");
}


// A driver that goes away takes its interface with it: listening ends
// within a second, once, and the run fails.
TEST_F(TvxVendorCtlEventTest, ADriverThatDisappearsEndsTheRun) {
  long members = m_sim.counter("members");
  TvxVendorCtlProcess process(m_directory);
  process.start({"-i", "tvx0", "-e", "600"});
  ASSERT_TRUE(joined(members));
  control("event id=2");
  ASSERT_TRUE(tvxWaitUntil([&] { return process.out() == "-->START-COMPLETE\n"; })) << process.out();
  m_sim.kill();
  ASSERT_EQ(system("ip link del tvx0"), 0);
  TvxVendorCtlResult result = process.wait();
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.err, "Error: Listening on tvx0 ended: no more events can arrive\n");
  EXPECT_NE(result.out.find("Error: No more events from tvx0: the interface is gone\n"
                            "Error: Error polling for events: No device open\n"
                            "Events done after "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(count(result.out, "Error: "), 2u) << result.out;
}

// A recording of a_count aiming reports (DeviceHostInterfaceV2).
std::string writeRecording(const std::string &a_path, size_t a_count) {
  auto header = STvxVendorNotificationFileHeader::Bytes();
  std::string file(header.begin(), header.end());
  std::vector<uint8_t> record;
  const std::string request = dhi(6, 11, 2, 1, 3, 1, aimingPayload(477));
  const std::string hexRecord = request.substr(request.find("payload=") + 8);
  for (size_t i = 0; i < hexRecord.size(); i += 2)
    record.push_back(static_cast<uint8_t>(std::stoi(hexRecord.substr(i, 2), nullptr, 16)));
  for (size_t i = 0; i < a_count; ++i) TvxVendorEventFileAppendMessage(record.data(), record.size(), file);
  std::ofstream(a_path, std::ios::binary) << file;
  return a_path;
}

// Standard output that cannot be written, in each output form, live and
// replayed: the run stops and fails with a message on standard error.
TEST_F(TvxVendorCtlEventTest, UnwritableStandardOutputFailsTheRun) {
  const std::string recording = writeRecording(m_directory + "/aim.bin", 3);
  struct Target {
    const char *name;
    const char *message;
    bool pipe;  // a pipe whose reader is gone, else /dev/full
  };
  const Target targets[] = {{"/dev/full", "Error: Unable to write to standard output: No space left on device\n", false},
                            {"closed pipe", "Error: Unable to write to standard output: Broken pipe\n", true}};
  const std::vector<std::vector<std::string>> modes{{}, {"-j"}, {"-a"}};
  auto output = [](const Target &a_target) {
    int fds[2];
    if (!a_target.pipe) return open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    close(fds[0]);
    return fds[1];
  };
  // Replayed.
  for (const Target &target : targets)
    for (const auto &mode : modes) {
      SCOPED_TRACE(std::string(target.name) + " replay " + (mode.empty() ? "text" : mode[0]));
      int fd = output(target);
      ASSERT_GE(fd, 0);
      TvxVendorCtlProcess process(m_directory);
      std::vector<std::string> arguments = mode;
      arguments.insert(arguments.end(), {"-r", recording});
      process.start(arguments, fd);
      close(fd);
      TvxVendorCtlResult result = process.wait();
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, target.message);
    }
  // Live, all at once.
  std::vector<std::unique_ptr<TvxVendorCtlProcess>> processes;
  long members = m_sim.counter("members");
  for (const Target &target : targets)
    for (const auto &mode : modes) {
      int fd = output(target);
      ASSERT_GE(fd, 0);
      processes.push_back(std::make_unique<TvxVendorCtlProcess>(m_directory));
      std::vector<std::string> arguments = mode;
      arguments.insert(arguments.end(), {"-i", "tvx0", "-e", "600"});
      processes.back()->start(arguments, fd);
      close(fd);
    }
  ASSERT_TRUE(joined(members, static_cast<long>(processes.size())));
  control(dhi(6, 11, 2, 1, 3, 1, aimingPayload(477)));
  for (size_t i = 0; i < processes.size(); ++i) {
    SCOPED_TRACE(std::string(targets[i / modes.size()].name) + " live " +
                 (modes[i % modes.size()].empty() ? "text" : modes[i % modes.size()][0]));
    TvxVendorCtlResult result = processes[i]->wait();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, targets[i / modes.size()].message);
  }
}

// The outputs of the other modes: the help and the command lines on
// standard output, a recording on a file system that fills up (a tmpfs of
// one page in a mount namespace of its own). Each fails with status 1 and a
// message naming the output.
TEST_F(TvxVendorCtlEventTest, EveryOutputThatCannotBeWrittenFailsTheRun) {
  const std::string recording = writeRecording(m_directory + "/many.bin", 200);
  struct Case {
    const char *name;
    std::vector<std::string> arguments;
    const char *target;  // "full", "pipe" (closed) for standard output, else a file system that fills up
    std::string message;
  };
  const std::string full = "Error: Unable to write to standard output: No space left on device\n";
  const std::string broken = "Error: Unable to write to standard output: Broken pipe\n";
  const std::vector<Case> cases{
      {"help", {"-h"}, "full", full},
      {"help", {"-h"}, "pipe", broken},
      {"commands", {"-i", "tvx0", "-f", "24", "-s", "pm", "1", "-s", "fel", "1"}, "full", full},
      {"commands", {"-i", "tvx0", "-f", "24", "-s", "pm", "1", "-s", "fel", "1"}, "pipe", broken},
      {"recording a replay", {"-r", recording, "-o"}, "tmpfs", "Error: Unable to write to file "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.target);
    if (std::string(c.target) == "tmpfs") {
      const std::string mount = m_directory + "/small";
      ASSERT_EQ(mkdir(mount.c_str(), 0755), 0);
      // A replay needs no driver, so no shim is preloaded (a sanitized
      // vendorctl refuses a library loaded before its runtime).
      std::string command =
          "unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs " + mount + " && exec " + TVX_VENDORCTL_BINARY;
      for (const std::string &a : c.arguments) command += " " + a;
      command += " " + mount + "/events.bin' >/dev/null 2>" + m_directory + "/err";
      int status = system(command.c_str());
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      const std::string err = tvxReadFile(m_directory + "/err");
      EXPECT_EQ(err.rfind(c.message + mount + "/events.bin\n", 0), 0u) << err;
      continue;
    }
    int fds[2];
    int fd = -1;
    if (std::string(c.target) == "full") {
      fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (pipe2(fds, O_CLOEXEC) == 0) {
      close(fds[0]);
      fd = fds[1];
    }
    ASSERT_GE(fd, 0);
    TvxVendorCtlProcess process(m_directory);
    process.start(c.arguments, fd);
    close(fd);
    TvxVendorCtlResult result = process.wait();
    EXPECT_EQ(result.status, 1);
    // Its last word; a queue that the failure stopped says so before it.
    EXPECT_TRUE(result.err.ends_with(c.message)) << result.err;
  }
}

// Every mode of the usage text and of the command table, with standard
// output on /dev/full and on a pipe whose reader is gone (SIGPIPE ignored
// and at its default when the run starts): each run fails with status 1 and
// names standard output.
TEST_F(TvxVendorCtlEventTest, EveryModeFailsOnUnwritableStandardOutput) {
  control("crashlog type=1 text=assert in task 4 at 0x80001001");
  const std::string recording = writeRecording(m_directory + "/aim.bin", 3);
  struct Mode {
    std::vector<std::string> arguments;
    bool live;  // listens until an event arrives
  };
  std::vector<Mode> modes{
      {{"-h"}, false},
      {{"-r", recording}, false},
      {{"-r", recording, "-j"}, false},
      {{"-r", recording, "-a"}, false},
      {{"-i", "tvx0", "-e", "600"}, true},
      {{"-i", "tvx0", "-e", "600", "-j"}, true},
      {{"-i", "tvx0", "-e", "600", "-a"}, true},
  };
  const std::string kMac = "02A5C3000975";
  const std::vector<std::vector<std::string>> commands{
      {"aba", kMac, "1", "64"}, {"qba", kMac, "1"}, {"dba", kMac, "1"}, {"lm", kMac, "3", "4"},
      {"qmib", "61-7f-1-1"}, {"smib", "18-2-1-f", "010F"}, {"aim1", "0"}, {"aim2", "5"}, {"aim3", "4", kMac},
      {"fel", "0"}, {"pm", "1"}, {"rs"}, {"fgl", "1", "2"}, {"dbsc_en", "3", kMac}, {"dbsc_dis", "3", kMac},
      {"dbsc", "1"}, {"notif", "show"}};
  for (const std::vector<std::string> &command : commands) {
    std::vector<std::string> arguments{"-i", "tvx0", "-f", "20", "-f", "21", "-f", "24", "-s"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    modes.push_back({arguments, false});
  }
  // The recording and the TCP peer: their summary at the end of the wait
  // goes to standard output. The peer is a socket that only listens.
  const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(peer, 64), 0);
  ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr *>(&address), &length), 0);
  modes.push_back({{"-i", "tvx0", "-e", "1", "-o", m_directory + "/events.bin"}, false});
  modes.push_back({{"-i", "tvx0", "-e", "1", "-j", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))}, false});
  auto describe = [](const std::vector<std::string> &a_arguments) {
    std::string text;
    for (const std::string &a : a_arguments) text += " " + a;
    return text;
  };
  // The last pass runs the modes that end by themselves once more with the
  // check of standard output switched off: it must find failed runs.
  size_t tried = 0, failed = 0, mutationFound = 0;
  for (const char *target : {"full", "pipe, SIGPIPE ignored", "pipe, SIGPIPE default", "full, no-stdout-check"}) {
    const std::string name = target;
    const bool mutated = name.ends_with("no-stdout-check");
    if (mutated) {
      ASSERT_EQ(setenv("VENDORCTL_TEST_SWITCH", "no-stdout-check", 1), 0);
    }
    const std::string message = std::string("Error: Unable to write to standard output: ") +
                                (name.starts_with("full") ? "No space left on device" : "Broken pipe") + "\n";
    auto check = [&](const TvxVendorCtlResult &a_result, const Mode &a_mode) {
      const bool held = a_result.status == 1 && a_result.err.ends_with(message);
      if (mutated) {
        mutationFound += !held;
        return;
      }
      ++tried;
      if (held) return;
      ++failed;
      ADD_FAILURE() << name << describe(a_mode.arguments) << ": status " << a_result.status << "\n" << a_result.err;
    };
    struct sigaction previous{};
    struct sigaction pipeAction{};
    pipeAction.sa_handler = name.ends_with("ignored") ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &pipeAction, &previous);
    // The modes that end by themselves together, then the listeners
    // together: they all get the one event.
    std::vector<std::pair<std::unique_ptr<TvxVendorCtlProcess>, const Mode *>> started;
    for (bool live : {false, true}) {
      if (live && mutated) break;  // without the check they would listen on
      for (const Mode &mode : modes) {
        if (mode.live != live) continue;
        int fd = -1;
        if (name.starts_with("full")) {
          fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        } else if (int fds[2]; pipe2(fds, O_CLOEXEC) == 0) {
          close(fds[0]);
          fd = fds[1];
        }
        ASSERT_GE(fd, 0);
        auto process = std::make_unique<TvxVendorCtlProcess>(m_directory);
        process->start(mode.arguments, fd);
        close(fd);
        started.emplace_back(std::move(process), &mode);
      }
      if (live) break;
      for (auto &[process, mode] : started) check(process->wait(), *mode);
      started.clear();
    }
    sigaction(SIGPIPE, &previous, nullptr);
    if (mutated) {
      unsetenv("VENDORCTL_TEST_SWITCH");
      continue;
    }
    // The event is sent until every listener has ended: one whose output
    // failed before it joined the group ends without it, and one that joined
    // late needs another copy.
    auto ended = [](pid_t a_pid) {
      const std::string stat = tvxReadFile("/proc/" + std::to_string(a_pid) + "/stat");
      const size_t close = stat.rfind(')');
      return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool allEnded = false;
    while (!allEnded && std::chrono::steady_clock::now() < limit) {
      control(dhi(6, 11, 2, 1, 3, 1, aimingPayload(477)));
      allEnded = tvxWaitUntil(
          [&] {
            for (auto &entry : started)
              if (!ended(entry.first->pid())) return false;
            return true;
          },
          std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(allEnded) << name;
    for (auto &[process, mode] : started) check(process->wait(), *mode);
  }
  close(peer);
  printf("contract: vendorctl stdout: modes %zu tried %zu failed %zu\n", modes.size(), tried, failed);
  printf("mutation: contracts: vendorctl no-stdout-check found %zu failures\n", mutationFound);
  fflush(stdout);
  EXPECT_GT(mutationFound, 0u);
}

// SIGINT while a long replay is held up by its reader: the replay stops
// after the event being written; what was written is the replay's own
// output, byte for byte.
TEST_F(TvxVendorCtlEventTest, SigintStopsAReplay) {
  const std::string recording = writeRecording(m_directory + "/many.bin", 5000);
  TvxVendorCtlResult whole = run({"-r", recording});
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(count(whole.out, "-->DeviceHostInterfaceV2:"), 5000u);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  TvxVendorCtlProcess process(m_directory);
  process.start({"-r", recording}, fds[1]);
  close(fds[1]);
  // The pipe fills up and the replay waits for its reader.
  ASSERT_TRUE(tvxWaitUntil([&] {
    int queued = 0;
    return ioctl(fds[0], FIONREAD, &queued) == 0 && queued >= 60000;
  }));
  process.signal(SIGINT);
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  TvxVendorCtlResult result = process.wait();
  EXPECT_EQ(result.status, 0);
  size_t at = out.find("Received SIGINT\n");
  ASSERT_NE(at, std::string::npos) << out.size();
  std::string events = out.substr(0, at) + out.substr(at + 16);
  EXPECT_LT(events.size(), whole.out.size() / 2);
  EXPECT_EQ(whole.out.compare(0, events.size(), events), 0);
  EXPECT_EQ(events.size() % (whole.out.size() / 5000), 0u);  // whole events only
}

// A listener held up (stopped) while the driver sends a burst: the driver
// does not wait for it, what did not fit its receive buffer is lost, and
// the run counts exactly that in one line and in its statistics.
TEST_F(TvxVendorCtlEventTest, EventsLostToAnOverrunAreCounted) {
  long members = m_sim.counter("members");
  TvxVendorCtlProcess process(m_directory);
  process.start({"-i", "tvx0", "-e", "600"});
  ASSERT_TRUE(joined(members));
  process.signal(SIGSTOP);
  ASSERT_TRUE(tvxWaitUntil([&] { return process.stopped(); }));
  constexpr long kBurst = 3000;
  control("event id=22 payload=02A5C300097501080900000000 count=" + std::to_string(kBurst));
  ASSERT_TRUE(tvxWaitUntil([&] { return m_sim.counter("events_sent") + m_sim.counter("events_dropped") == kBurst; }));
  const long dropped = m_sim.counter("events_dropped");
  ASSERT_GT(dropped, 0);
  process.signal(SIGCONT);
  ASSERT_TRUE(tvxWaitUntil([&] { return count(process.out(), "-->LINK-STATUS\n") == size_t(kBurst - dropped); }));
  process.signal(SIGINT);
  TvxVendorCtlResult result = process.wait();
  EXPECT_EQ(result.status, 0);
  const std::string lost = std::to_string(dropped);
  EXPECT_EQ(count(result.out, "Error: Events lost: " + lost + " (receive buffer overrun); receive buffer 131072 bytes\n"),
            1u)
      << result.out;
  EXPECT_NE(result.out.find("Dispatched event count: " + std::to_string(kBurst - dropped) + "\nError: Lost events: " +
                            lost + "\n"),
            std::string::npos)
      << result.out.substr(result.out.size() - 300);
  EXPECT_EQ(count(result.out, "Error: "), 2u);
}

// A TCP peer that takes the connection and never reads: each send waits a
// bounded time and fails, and the run ends when asked although the
// listener is in the middle of a send.
TEST_F(TvxVendorCtlEventTest, TcpPeerThatStopsReadingDoesNotHoldTheRun) {
  // Small socket buffers in this namespace fill after a few lines.
  std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 4096 4096";
  std::ofstream("/proc/sys/net/ipv4/tcp_rmem") << "4096 4096 4096";
  int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&address), &length), 0);
  long members = m_sim.counter("members");
  TvxVendorCtlProcess process(m_directory);
  process.start({"-i", "tvx0", "-e", "600", "-j", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  close(server);
  ASSERT_TRUE(joined(members));
  control("event id=22 payload=02A5C300097501080900000000 count=2000 rate=0");
  // A send that found no room within its time limit (EAGAIN).
  ASSERT_TRUE(tvxWaitUntil([&] { return process.err().find(" errno 11\n") != std::string::npos; },
                           std::chrono::seconds(60)))
      << process.err();
  process.signal(SIGTERM);
  TvxVendorCtlResult result = process.wait();
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Received SIGTERM\nEvents done after "), std::string::npos) << result.out;
  close(peer);
}

}  // namespace
