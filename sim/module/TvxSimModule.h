// One simulated radio module: its flash, Security Bit memory and MIBs, the
// boot loader or UMAC personality, its faults, its serial port (a
// pseudo-terminal) and its entry in a fake USB tree.
#pragma once

#include "TvxSimBootloader.h"
#include "TvxSimFaults.h"
#include "TvxSimFlash.h"
#include "TvxSimMibStore.h"
#include "TvxSimPtyServer.h"
#include "TvxSimSecurityBits.h"
#include "TvxSimUmac.h"
#include "TvxSimUsbTree.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct STvxSimConfig {
  enum class Mode { Bootloader, Umac };
  Mode mode = Mode::Bootloader;
  std::string flashPath;        // "" keeps the flash in a temporary file
  uint32_t flashSizeKb = 0;     // 0: the file's size, else 1024
  uint32_t jedecId = 0;         // 0: a chip of the flash size
  std::string securityBitPath;  // "" keeps it in memory
  bool securityBitLocked = false;
  std::string variant = "TVX4601";
  // MIB address and value bytes as hex ("" removes the MIB).
  std::vector<std::pair<std::string, std::string>> mibs;
  std::vector<std::string> faults;
  std::string commandLog;
  std::optional<STvxSimUsbIdentity> usb;
};

class TvxSimModule {
public:
  // Sets up everything; false with a message on failure.
  bool start(const STvxSimConfig &a_config, std::string &a_error);
  // Serves the port until a_stopFd becomes readable.
  bool run(int a_stopFd) { return m_server->run(a_stopFd); }
  const std::string &slavePath() const { return m_server->slavePath(); }
  const TvxSimUsbTree &usbTree() const { return m_usbTree; }
  // Takes the module's entry out of the fake USB tree.
  void unplug() { m_usbTree.remove(); }

  // The JEDEC id of a typical chip of that size.
  static uint32_t defaultJedecId(uint32_t a_sizeBytes);
  // MIB 12-7-1-7 bytes for a "TVX" + four digit variant ("4601" -> 01 46).
  static std::optional<std::vector<uint8_t>> variantMib(const std::string &a_variant);

private:
  bool setUpMibs(const STvxSimConfig &a_config, std::string &a_error);

  TvxSimFlash m_flash;
  TvxSimSecurityBits m_securityBits;
  TvxSimMibStore m_mibs;
  TvxSimFaults m_faults;
  std::unique_ptr<TvxSimProtocol> m_protocol;
  std::unique_ptr<TvxSimPtyServer> m_server;
  TvxSimUsbTree m_usbTree;
};
