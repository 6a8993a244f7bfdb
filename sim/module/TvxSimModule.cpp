/*
 * Builds one simulated module from an STvxSimConfig and owns every part of it. start sets the
 * parts up in dependency order: flash and Security Bit memory first, then MIBs and fault rules.
 * Next comes the boot loader or UMAC protocol over those stores, then the pty server over the
 * protocol and faults. The USB entry comes last, since it needs the server's slave path. The first
 * failing step stops start with its message in a_error.
 */
#include "TvxSimModule.h"

#include "TvxSimText.h"

namespace {

constexpr const char *TVX_VARIANT_MIB = "12-7-1-7";
constexpr const char *TVX_CALIBRATION_MIB = "11-42-1-9";
const std::vector<uint8_t> TVX_DEFAULT_CALIBRATION = {0x03, 0x00, 0x00, 0x00};

}  // namespace

uint32_t TvxSimModule::defaultJedecId(uint32_t a_sizeBytes) {
  // The four known sizes get fixed ids. Any other size gets 0xEF4000 plus the rounded-up log2 of
  // the size, so 4 MB (2^22) gives 0xEF4016.
  switch (a_sizeBytes) {
  case 256 * 1024: return 0x1F6501;
  case 512 * 1024: return 0x202013;
  case 1024 * 1024: return 0xEF4014;
  case 2048 * 1024: return 0xC22815;
  default: break;
  }
  uint32_t exponent = 0;
  while ((uint64_t{1} << exponent) < a_sizeBytes) ++exponent;
  return 0xEF4000 | exponent;
}

std::optional<std::vector<uint8_t>> TvxSimModule::variantMib(const std::string &a_variant) {
  // Only "TVX" plus four characters is accepted. The hex value is stored low byte first, so
  // "TVX4601" yields 01 46.
  if (a_variant.size() != 7 || a_variant.compare(0, 3, "TVX") != 0) return std::nullopt;
  auto value = tvxsim::parseHex(a_variant.substr(3), 4);
  if (!value) return std::nullopt;
  return std::vector<uint8_t>{static_cast<uint8_t>(*value), static_cast<uint8_t>(*value >> 8)};
}

bool TvxSimModule::setUpMibs(const STvxSimConfig &a_config, std::string &a_error) {
  // The defaults are defined before the configured MIBs so that a configured entry can replace or
  // remove them.
  if (auto variant = variantMib(a_config.variant)) m_mibs.define(TVX_VARIANT_MIB, *variant);
  m_mibs.define(TVX_CALIBRATION_MIB, TVX_DEFAULT_CALIBRATION);
  for (const auto &[address, hex] : a_config.mibs) {
    if (hex.empty()) {
      m_mibs.remove(address);
      continue;
    }
    std::vector<uint8_t> bytes;
    // Hex is taken two characters at a time, so "0A1B" gives 0A 1B. An odd length such as "ABC" is
    // refused at the first pair.
    for (size_t i = 0; i < hex.size(); i += 2) {
      auto byte = tvxsim::parseHex(hex.substr(i, 2), 2);
      if (!byte || hex.size() % 2 != 0) {
        a_error = "MIB value must be hex bytes: " + hex;
        return false;
      }
      bytes.push_back(static_cast<uint8_t>(*byte));
    }
    if (!m_mibs.define(address, bytes)) {
      a_error = "bad MIB address " + address;
      return false;
    }
  }
  m_mibs.markStartUp();
  return true;
}

bool TvxSimModule::start(const STvxSimConfig &a_config, std::string &a_error) {
  if (!m_flash.open(a_config.flashPath, a_config.flashSizeKb * 1024, a_error)) return false;
  if (!m_securityBits.open(a_config.securityBitPath, a_error)) return false;
  m_securityBits.setLocked(a_config.securityBitLocked);
  if (!setUpMibs(a_config, a_error)) return false;
  for (const std::string &rule : a_config.faults)
    if (!m_faults.add(rule, a_error)) return false;

  // The id follows the opened flash size, not the configured one, so a size taken from an existing
  // file counts too.
  uint32_t jedecId = a_config.jedecId != 0 ? a_config.jedecId : defaultJedecId(m_flash.size());
  bool bootloader = a_config.mode == STvxSimConfig::Mode::Bootloader;
  if (bootloader)
    m_protocol = std::make_unique<TvxSimBootloader>(m_flash, jedecId, a_config.variant);
  else
    m_protocol = std::make_unique<TvxSimUmac>(m_flash, m_securityBits, m_mibs, jedecId, a_config.variant);
  // A module switched into CDC mode for a session leaves it at its reset.
  if (!bootloader && a_config.usb && a_config.usb->cdcOff)
    static_cast<TvxSimUmac &>(*m_protocol).setResetHook([this] { m_usbTree.showSerial(false); });

  // The server holds references to m_protocol and m_faults. Both are declared before m_server, so
  // they are destroyed after it.
  m_server = std::make_unique<TvxSimPtyServer>(*m_protocol, m_faults);
  if (!m_server->open(a_error)) return false;
  if (!a_config.commandLog.empty() && !m_server->openCommandLog(a_config.commandLog, a_error))
    return false;
  if (a_config.usb) {
    STvxSimUsbIdentity identity = *a_config.usb;
    // Without an explicit product id, the boot loader shows F001 and the UMAC F002.
    if (identity.product.empty()) identity.product = bootloader ? "F001" : "F002";
    if (!m_usbTree.create(identity, m_server->slavePath(), a_error)) return false;
  }
  return true;
}
