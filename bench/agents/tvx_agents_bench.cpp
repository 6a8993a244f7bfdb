// Throughput of the agents on the simulated module: 1 MiB written and read
// back through each agent, compared with a minimal client that sends the very
// same command stream (replayed from the module's command log) and reads the
// answers one byte per read (as the protocol requires to stop at the prompt)
// or in bulk. Prints payload bytes per second and the ratios.
#include "TvxAgent.h"
#include "TvxLog.h"
#include "TvxSerialDevice.h"
#include "TvxSimProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Each figure divides this by the elapsed time, so it counts payload bytes, not command or answer
// bytes.
constexpr size_t TVX_PAYLOAD = 1024 * 1024;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a_start) {
  return std::chrono::duration<double>(Clock::now() - a_start).count();
}

// Payload bytes per second of one run, for writing and for reading.
struct Figures {
  double write = 0;
  double read = 0;
};

// Logged command lines, sorted by the mode's erase, write and read prefixes.
struct Stream {
  std::vector<std::string> erase, write, read;
};

// The agent's run; the module logs every command it receives.
bool runAgent(const std::string &a_root, Figures &a_figures) {
  TvxSerialDevice serial({a_root + "/bus/usb/devices", a_root + "/dev"});
  if (serial.open(a_root + "/dev/ttyACM0", 115200) != 0) return false;
  auto agent = TvxAgent::create(serial);
  if (!agent || agent->connect() != 0) return false;
  std::vector<uint8_t> data(TVX_PAYLOAD), back(TVX_PAYLOAD);
  // A pattern derived from each position, so shifted or wrong data read back makes back differ
  // from data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  // Erasing stays outside the timed part; only writing and reading are timed.
  if (agent->erase(TVX_MEMORY_MAIN_FLASH, 0, TVX_PAYLOAD) != 0) return false;
  auto start = Clock::now();
  if (agent->write(TVX_MEMORY_MAIN_FLASH, 0, data.data(), data.size()) != 0) return false;
  a_figures.write = TVX_PAYLOAD / seconds(start);
  start = Clock::now();
  if (agent->read(TVX_MEMORY_MAIN_FLASH, 0, back.data(), back.size()) != 0) return false;
  a_figures.read = TVX_PAYLOAD / seconds(start);
  agent->prepareForReset();
  return back == data;
}

Stream loadStream(const std::string &a_log, bool a_bootloader) {
  const std::string erase = a_bootloader ? "sw b 0 4 D8" : "erase b";
  const std::string write = a_bootloader ? "sw b 0 00" : "mw b";
  const std::string read = a_bootloader ? "sr b 0 4 3" : "mr b";
  Stream stream;
  std::ifstream in(a_log);
  for (std::string line; std::getline(in, line);) {
    // rfind(prefix, 0) == 0 tests for a prefix; lines that match no prefix are dropped.
    if (line.rfind(erase, 0) == 0) stream.erase.push_back(line);
    if (line.rfind(write, 0) == 0) stream.write.push_back(line);
    if (line.rfind(read, 0) == 0) stream.read.push_back(line);
  }
  return stream;
}

// Sends each command and reads its answer up to the prompt; returns the
// answer bytes received, or 0 on a failure.
size_t replay(int a_fd, const std::vector<std::string> &a_commands, char a_terminator, bool a_bulk) {
  size_t received = 0;
  std::vector<char> buffer(4096);
  for (const std::string &command : a_commands) {
    std::string line = command + a_terminator;
    if (write(a_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 0;
    // The answer ends at '>'. In byte mode every byte is checked. In bulk mode only the last byte
    // of each read is checked.
    for (bool prompt = false; !prompt;) {
      ssize_t got = read(a_fd, buffer.data(), a_bulk ? buffer.size() : 1);
      // With VMIN 0, a timeout makes read return 0, which fails the whole replay.
      if (got <= 0) return 0;
      received += static_cast<size_t>(got);
      prompt = buffer[static_cast<size_t>(got) - 1] == '>';
    }
  }
  // An empty command list also gives 0, which runClient takes as a failure.
  return received;
}

bool runClient(const std::string &a_tty, const Stream &a_stream, char a_terminator, bool a_bulk,
               Figures &a_figures) {
  int fd = open(a_tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  // VTIME counts tenths of a second, so 150 waits up to 15 s for each read; with VMIN 0, read
  // returns whatever has arrived.
  tio.c_cc[VTIME] = 150;
  tio.c_cc[VMIN] = 0;
  tcsetattr(fd, TCSANOW, &tio);
  // Erase commands always go in bulk and untimed, so the flash is erased before the write commands
  // are replayed.
  bool ok = replay(fd, a_stream.erase, a_terminator, true) != 0;
  auto start = Clock::now();
  ok = ok && replay(fd, a_stream.write, a_terminator, a_bulk) != 0;
  // Computed even after a failure. For example, 1 MiB in 2 s gives 524288 B/s.
  a_figures.write = TVX_PAYLOAD / seconds(start);
  start = Clock::now();
  ok = ok && replay(fd, a_stream.read, a_terminator, a_bulk) != 0;
  a_figures.read = TVX_PAYLOAD / seconds(start);
  close(fd);
  return ok;
}

bool benchMode(bool a_bootloader) {
  char pattern[] = "/tmp/tvx-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  std::string root = pattern;
  TvxSimProcess module;
  std::string error;
  bool ok = module.start({"--mode", a_bootloader ? "bootloader" : "umac", "--flash-size-kb", "2048",
                          "--log", root + "/commands.log", "--usb-root", root},
                         error);
  Figures agent, byteClient, bulkClient;
  Stream stream;
  ok = ok && runAgent(root, agent);
  // The log is complete only after the agent's run, so the clients replay exactly what the agent
  // sent.
  if (ok) stream = loadStream(root + "/commands.log", a_bootloader);
  char terminator = a_bootloader ? '\r' : '\n';
  ok = ok && runClient(module.slavePath(), stream, terminator, false, byteClient);
  ok = ok && runClient(module.slavePath(), stream, terminator, true, bulkClient);
  // The module is stopped and the folder removed before ok is checked, so a failed run leaves
  // neither behind.
  module.stop();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (!ok) {
    fprintf(stderr, "%s run failed %s\n", a_bootloader ? "boot loader" : "UMAC", error.c_str());
    return false;
  }
  const char *name = a_bootloader ? "Bootloader" : "UMAC";
  printf("%-10s commands: %zu write, %zu read\n", name, stream.write.size(), stream.read.size());
  // A ratio above 1 means the agent moved the payload faster: 200000 and 100000 B/s print 2.00.
  for (auto [what, a, b, c] : {std::tuple{"write", agent.write, byteClient.write, bulkClient.write},
                               std::tuple{"read", agent.read, byteClient.read, bulkClient.read}}) {
    printf("%-10s %-5s agent %9.0f B/s | byte-per-read client %9.0f B/s (agent/client %.2f) | "
           "bulk-read client %9.0f B/s (agent/bulk %.2f)\n",
           name, what, a, b, a / b, c, a / c);
  }
  return true;
}

}  // namespace

int main() {
  TvxLog::setVerbosity(0);
  bool ok = benchMode(true);
  // benchMode(false) is evaluated before ok, so the UMAC mode runs even when the boot loader mode
  // failed.
  ok = benchMode(false) && ok;
  return ok ? 0 : 1;
}
