/*
 * Handles a session's connection to a module and the queries that need no flash writes: listing
 * modules, connecting, disconnecting, converting a PDB file, and the "-t", "-nq", "-kq" and "-kl"
 * reports. Every public operation ends by storing a code and message through setResult. disconnect
 * returns that stored code as the run's result. Image library failures go through failWithLibrary,
 * which logs the library's code and lists any flash ranges an erase left unrestored. connect
 * stores m_device, which reportUnrestored, deviceInfo and disconnect read later. A CDC switch that
 * connect makes is undone in disconnect.
 */
#include "TvxCommandSession.h"

#include "TvxPdbXmlDocument.h"

#include "TvxLog.h"
#include "TvxOptionTable.h"
#include "TvxOutputFile.h"
#include "TvxResultCodes.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace {

// Board texts of the OTP read by "-t": stored as characters up to a NUL.
constexpr uint8_t TVX_BOARD_CLASS = 0x60, TVX_BOARD_GROUP = 3, TVX_BOARD_ROW = 1;
// Entry ids within class 0x60, group 3, row 1 of the OTP, passed to printBoardText for the board
// id and eco level lines.
constexpr uint8_t TVX_BOARD_ID_ENTRY = 8, TVX_BOARD_ECO_ENTRY = 9;

// Kept by disconnect when releasing the interface fails and no earlier failure has already set the
// result.
constexpr const char *TVX_HOST_NOT_RESTORED =
    "The interface added to the wireless daemon for this run could not be removed";

// Zero-padded uppercase hex at least a_digits wide: hex(0x1A, 4) gives "001A". A value needing
// more digits is printed in full, and the 16-byte buffer holds the eight digits of any 32-bit
// unsigned.
std::string hex(unsigned a_value, int a_digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", a_digits, a_value);
  return text;
}

}  // namespace

// The result starts as OK with the table's message, so a session that runs no action reports
// success.
TvxCommandSession::TvxCommandSession(TvxImageLib &a_library, TvxUserInput &a_userInput,
                                     const TvxManagedConfig &a_managedConfig,
                                     std::ostream &a_out, std::ostream &a_err)
    : m_library(a_library),
      m_userInput(a_userInput),
      m_cdcAssist(a_managedConfig),
      m_out(a_out),
      m_err(a_err),
      m_resultMessage(tvxResultMessage(TVX_RESULT_OK)) {}

// Looks the message up in the result table for a_code.
int TvxCommandSession::setResult(int a_code) { return setResult(a_code, tvxResultMessage(a_code)); }

int TvxCommandSession::setResult(int a_code, const std::string &a_message) {
  m_resultCode = a_code;
  m_resultMessage = a_message;
  return a_code;
}

// Only a_code and its table message are kept as the result; the library's own code appears just in
// the log. Unrestored ranges are reported before the result is set.
int TvxCommandSession::failWithLibrary(int a_code, int a_libraryCode, const char *a_action) {
  TVX_LOG_ERROR("%s failed with image library code %d", a_action, a_libraryCode);
  reportUnrestored();
  return setResult(a_code);
}

// Each range names its rescue file and the command that writes it back.
void TvxCommandSession::reportUnrestored() {
  // Each command has the form "modflash <port option> <device name> <write-file option>
  // 0x<address> <rescue file>", with the address as eight hex digits: a range at 0xE1000 gives
  // "0x000E1000". The device name is the one stored by connect.
  for (const STvxFlashRange &range : m_library.unrestoredRanges()) {
    const std::string command = "modflash " + std::string(tvxOptionName(TVX_OPT_PORT)) + " " +
                                m_device.displayName() + " " + tvxOptionName(TVX_OPT_WRITE_FILE) + " 0x" +
                                hex(range.address, 8) + " " + tvxRescueFileName(range);
    TVX_LOG_ERROR("Write the bytes at 0x%08X back with: %s", range.address, command.c_str());
    m_err << "ERROR: " << range.length << " bytes at 0x" << hex(range.address, 8) << " ("
          << TvxImageLib::sectionsIn(range)
          << ") beside the erased range were erased with it and could not be written back: "
             "they may be lost; they are saved in " << tvxRescueFileName(range)
          << " in the current directory; write them back with: " << command << std::endl;
  }
}

bool TvxCommandSession::readBootloaderIdentity(const TvxDeviceDescription &a_device,
                                               std::string &a_productId,
                                               std::string &a_serialNumber) {
  // Without a tty path the module cannot be asked. The caller logs the same elevated-privileges
  // hint for this case and for a failed query.
  if (a_device.ttyPath().empty()) return false;
  STvxDeviceInformation info;
  // A query that succeeds but has no product id also counts as unavailable, and then neither
  // output is touched.
  if (m_library.deviceInformation(a_device.ttyPath(), info) != TVX_LIB_OK || !info.productIdKnown)
    return false;
  // Formats the product id as four hex digits, so 0x2A3 becomes "02A3".
  a_productId = hex(info.productId, 4);
  a_serialNumber = info.serialNumber;
  return true;
}

// The listing is built in a string stream and written in one go. A failed device query writes
// nothing and gives TVX_RESULT_SYSTEM_RESOURCES.
int TvxCommandSession::listDevices() {
  std::vector<TvxDeviceDescription> devices;
  if (m_library.deviceList(devices) != TVX_LIB_OK) return setResult(TVX_RESULT_SYSTEM_RESOURCES);

  std::ostringstream listing;
  if (devices.empty()) listing << "No devices detected." << "\n";
  else listing << "Detected Devices:" << "\n";
  int number = 0;
  for (const TvxDeviceDescription &device : devices) {
    // For a boot loader, the PID column shows the description's id, then a comma and the OTP id.
    // The serial number then comes only from the OTP and stays empty when that read fails.
    std::string productId = device.productId();
    std::string serialNumber;
    if (device.isBootloader()) {
      std::string otpProductId;
      if (readBootloaderIdentity(device, otpProductId, serialNumber))
        productId += "," + otpProductId;
      else
        TVX_LOG_ERROR("Bootloader SerialNumber and PID not available. Run with elevated privileges.");
    } else {
      serialNumber = device.serialNumber();
    }
    // Numbering starts at 1. setw(6) pads the five-character " PID:" on the right to six
    // characters.
    listing << "(" << ++number << ") " << device.displayName() << std::left << std::setw(6)
            << " PID:" << productId << " SN: " << serialNumber << "\n";
    if (!device.netName().empty())
      listing << "    Network: \"" << device.netName() << "\" " << "\n";
  }
  m_out << listing.str() << std::flush;
  return setResult(TVX_RESULT_OK);
}

// The PDB library logs why a file cannot be converted. An output that
// cannot be written is no fault of the input.
int TvxCommandSession::convertPdbFileToXml(const std::string &a_file) {
  // Built with no file name and m_out as its stream. The converted XML is only committed after a
  // successful conversion.
  TvxOutputFile output("", m_out);
  switch (tvxConvertPdbFileToXml(a_file, output.stream())) {
    case TvxPdbFileToXmlResult::Success:
      // A conversion that succeeds still fails when the output cannot be committed, and the
      // output's own failure text is kept.
      if (!output.commit()) return setResult(TVX_RESULT_PDB_XML_FAILED, output.failure());
      return setResult(TVX_RESULT_OK);
    case TvxPdbFileToXmlResult::InvalidFile:
      return setResult(TVX_RESULT_INVALID_FILE);
    case TvxPdbFileToXmlResult::OutputFailed:
      return outputFailed(output, TVX_RESULT_PDB_XML_FAILED);
    // NotAPdb, and any result not listed in the switch, ends at TVX_RESULT_PDB_INVALID.
    case TvxPdbFileToXmlResult::NotAPdb:
      break;
  }
  return setResult(TVX_RESULT_PDB_INVALID);
}

// m_connected is cleared first, so any failed connect leaves the session unconnected. The local
// copy is replaced by the CDC-activated description when one is needed.
bool TvxCommandSession::connect(const TvxDeviceDescription &a_device) {
  m_connected = false;
  TvxDeviceDescription device = a_device;
  if (a_device.ttyPath().empty()) {
    // A module that the host's wireless stack drives offers its serial port
    // once switched into CDC mode.
    if (!m_cdcAssist.activate(a_device, device)) {
      const std::string text =
          tvxResultMessage(TVX_RESULT_CONNECT_FAILED) + a_device.displayName() + ".";
      TVX_LOG_INFO("%s", text.c_str());
      setResult(TVX_RESULT_CONNECT_FAILED, text);
      return false;
    }
    // Set before open, so disconnect undoes the CDC switch even when open then fails. m_device is
    // stored here for the same reason.
    m_manualCdc = true;
    m_device = device;
  } else {
    TVX_LOG_INFO("Device %s has CDC available %s, skipping host requirement",
                 a_device.displayName().c_str(), a_device.ttyPath().c_str());
  }
  std::string name;
  uint32_t sizeKb = 0;
  // The port opened is the tty path of the activated description when CDC was switched on,
  // otherwise the module's own path.
  const int status = m_library.open(device.ttyPath(), name, sizeKb);
  if (status != TVX_LIB_OK) {
    const std::string text = tvxResultMessage(TVX_RESULT_CONNECT_FAILED) + device.ttyPath() + ".";
    TVX_LOG_INFO("%s", text.c_str());
    setResult(TVX_RESULT_CONNECT_FAILED, text);
    return false;
  }
  TVX_LOG_INFO("Device \"%s\" is selected", device.displayName().c_str());
  TVX_LOG_INFO("Device flash size: %d [Kb]", static_cast<int>(sizeKb));
  // Gives "Net: <name> Dev: <path>", with the space only when both parts are present.
  std::string where;
  if (!device.netName().empty()) where.append("Net: ").append(device.netName());
  if (!device.ttyPath().empty()) {
    if (!where.empty()) where += ' ';
    where.append("Dev: ").append(device.ttyPath());
  }
  m_out << m_library.agentName() << " " << where << "\n"
        << "Flash Size: " << sizeKb << " [Kb]" << std::endl;
  // On the path that needs no CDC, m_device is stored only here, after the port has opened.
  m_device = device;
  m_connected = true;
  return true;
}

// The parameter is unused; the reset acts on m_device. finalReset runs only when connect switched
// CDC on. release runs on every disconnect.
int TvxCommandSession::disconnect(const TvxDeviceDescription &) {
  if (m_manualCdc) {
    TVX_LOG_INFO("Reset manual CDC activation");
    m_cdcAssist.finalReset(m_library, m_device);
    m_manualCdc = false;
  }
  // An interface added to the wireless daemon for this run goes again; one
  // that stays fails a run that had succeeded.
  if (!m_cdcAssist.release() && m_resultCode == TVX_RESULT_OK)
    setResult(TVX_RESULT_CONNECT_FAILED, TVX_HOST_NOT_RESTORED);
  // The returned code is the run's final result, including a release failure.
  m_connected = false;
  return m_resultCode;
}

// Reads an OTP MIB into a 256-byte buffer. A failed read prints nothing and changes no result.
void TvxCommandSession::printBoardText(const char *a_label, uint8_t a_entry) {
  uint8_t value[256];
  uint32_t length = 0;
  const TvxMibAddress mib{TVX_BOARD_CLASS, TVX_BOARD_GROUP, TVX_BOARD_ROW, a_entry};
  if (m_library.queryMib(TVX_KIND_OTP, mib, value, sizeof value, length) != TVX_LIB_OK) return;
  std::string text;
  // Copies up to the reported length or the first NUL: the bytes 'A', 'B', 0, 'C' with length 4
  // give "AB".
  for (uint32_t i = 0; i < length && value[i] != 0; ++i) text += static_cast<char>(value[i]);
  m_out << "    " << a_label << text << "\n";
}

// The report lines follow a fixed order: BbId, then the serial number, PID and radio, then the two
// board texts. A failure stops the report after what was already printed.
int TvxCommandSession::deviceInfo() {
  m_out << "\n" << "Device Info:" << "\n";
  uint32_t hwVariant = 0, productVariant = 0;
  // getVariant returns only a bool, so TVX_LIB_DEVICE_FAILURE is logged in place of a library
  // code. Flushing first shows the partial report before the error.
  if (!m_library.getVariant(hwVariant, productVariant)) {
    m_out << std::flush;
    return failWithLibrary(TVX_RESULT_VARIANT_UNAVAILABLE, TVX_LIB_DEVICE_FAILURE, "Variant query");
  }
  char bbId[8];
  // The last two decimal digits of productVariant: 1234 gives "34", printed as "4634" when
  // hwVariant is non-zero and as "4034" otherwise.
  std::snprintf(bbId, sizeof bbId, "%02u", productVariant % 100);
  m_out << "    BbId:          " << (hwVariant != 0 ? "46" : "40") << bbId << "\n";

  STvxDeviceInformation info;
  const int status = m_library.deviceInformation(m_device.ttyPath(), info);
  if (status != TVX_LIB_OK) {
    m_out << std::flush;
    return failWithLibrary(TVX_RESULT_PRODUCT_INFO_FAILED, status, "Device information");
  }
  // A MOTP serial number is compared only when it is present. A mismatch stops the report before
  // the serial number is printed.
  if (!info.motpSerialNumber.empty() && info.motpSerialNumber != info.serialNumber) {
    TVX_LOG_ERROR("OTP serial number \"%s\" and MOTP serial number \"%s\" differ",
                  info.serialNumber.c_str(), info.motpSerialNumber.c_str());
    m_out << std::flush;
    return setResult(TVX_RESULT_SERIAL_MISMATCH);
  }
  m_out << "    SN:            " << info.serialNumber << "\n"
        << "    PID:           " << hex(info.productId, 4) << "\n"
        << "    Radio:         " << (info.radioTypeKnown ? hex(info.radioType, 2) : "") << "\n";
  printBoardText("BoardIdV2:     ", TVX_BOARD_ID_ENTRY);
  printBoardText("BoardEcoLevel: ", TVX_BOARD_ECO_ENTRY);
  m_out << std::flush;
  return setResult(TVX_RESULT_OK);
}

// Always succeeds; it only reports what the library says.
int TvxCommandSession::motpAvailable() {
  const bool available = m_library.motpAvailable();
  m_out << "\n" << "MOTP available:" << (available ? " Yes" : " No") << std::endl;
  return setResult(TVX_RESULT_OK);
}

// The query returns only a bool, so its failure is logged with TVX_LIB_DEVICE_FAILURE.
int TvxCommandSession::securityBitQuery() {
  bool locked = false;
  if (!m_library.securityBitLockQuery(locked))
    return failWithLibrary(TVX_RESULT_SECURITY_BIT_FAILED, TVX_LIB_DEVICE_FAILURE,
                           "Security Bit lock query");
  m_out << "\n" << "Security Bit memory locked:" << (locked ? " Yes" : " No") << std::endl;
  return setResult(TVX_RESULT_OK);
}

// Whatever the outcome, the line is printed before the result is set.
int TvxCommandSession::securityBitLock() {
  const bool locked = m_library.securityBitLock();
  m_out << "\n" << "Locking the Security Bit memory:" << (locked ? " OK" : " Failed") << std::endl;
  return setResult(locked ? TVX_RESULT_OK : TVX_RESULT_SECURITY_BIT_FAILED);
}
