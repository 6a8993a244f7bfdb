// Test program: discovery, serial port and agent at their production paths,
// run inside the module namespace by the end-to-end tests.
//   tvx_agent_probe list               one line per radio module
//   tvx_agent_probe info               open the only module, connect, size, variant
//   tvx_agent_probe read ADDR LEN      connect and print the bytes in hex
// The log goes to standard output at debug level. Exit status: 0, or the
// serial open error + 10, or the agent status + 20.
#include "TvxAgent.h"
#include "TvxDeviceDetect.h"
#include "TvxLog.h"
#include "TvxSerialDevice.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int list() {
  TvxDeviceDetect detect;
  TvxDeviceList devices;
  bool ok = detect.discover(TvxDeviceDetect::TVX_SCAN_RADIO_MODULES, std::nullopt, std::nullopt, devices);
  for (const auto &d : devices)
    printf("DEVICE net=%s tty=%s vendor=%s product=%s serial=%s\n", d->netName().c_str(),
           d->ttyPath().c_str(), d->vendorId().c_str(), d->productId().c_str(), d->serialNumber().c_str());
  return ok ? 0 : 1;
}

int connectAndRun(int a_argc, char **a_argv) {
  TvxSerialDevice serial;
  int status = serial.openOnlyDevice();
  if (status != 0) return 10 + status;
  std::unique_ptr<TvxAgent> agent = TvxAgent::create(serial);
  if (!agent) return 19;
  status = agent->connect();
  if (status != 0) return 20 + status;
  uint32_t sizeKb = 0, hw = 0, prod = 0;
  bool hasSize = agent->flashSizeKb(sizeKb);
  printf("AGENT %s size=%u\n", agent->name(), hasSize ? sizeKb : 0);
  if (std::string(a_argv[1]) == "info") {
    bool variant = agent->getVariant(hw, prod);
    printf("VARIANT ok=%d hw=%u prod=%u\n", variant ? 1 : 0, hw, prod);
  } else if (a_argc == 4) {
    std::vector<uint8_t> bytes(strtoul(a_argv[3], nullptr, 0));
    status = agent->read(TVX_MEMORY_MAIN_FLASH, static_cast<uint32_t>(strtoul(a_argv[2], nullptr, 0)),
                         bytes.data(), bytes.size());
    if (status != 0) return 20 + status;
    printf("DATA ");
    for (uint8_t b : bytes) printf("%02X", b);
    printf("\n");
  }
  agent->prepareForReset();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  TvxLog::setVerbosity(3);
  if (argc >= 2 && std::string(argv[1]) == "list") return list();
  if (argc >= 2 && (std::string(argv[1]) == "info" || std::string(argv[1]) == "read"))
    return connectAndRun(argc, argv);
  fprintf(stderr, "usage: tvx_agent_probe list | info | read ADDR LEN\n");
  return 2;
}
