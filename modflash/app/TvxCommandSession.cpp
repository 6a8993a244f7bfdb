#include "TvxCommandSession.h"

#include "TvxPdbXmlDocument.h"

#include "TvxLog.h"
#include "TvxResultCodes.h"

#include <fstream>
#include <initializer_list>
#include <iomanip>
#include <sstream>

TvxCommandSession::TvxCommandSession(TvxImageLib &a_library, TvxUserInput &a_userInput,
                                     const TvxManagedConfig &a_managedConfig,
                                     std::ostream &a_out)
    : m_library(a_library),
      m_userInput(a_userInput),
      m_managedConfig(a_managedConfig),
      m_out(a_out),
      m_resultMessage(tvxResultMessage(TVX_RESULT_OK)) {}

int TvxCommandSession::setResult(int a_code) { return setResult(a_code, tvxResultMessage(a_code)); }

int TvxCommandSession::setResult(int a_code, const std::string &a_message) {
  m_resultCode = a_code;
  m_resultMessage = a_message;
  return a_code;
}

int TvxCommandSession::failWithoutModule(int a_code, const char *a_action) {
  TVX_LOG_ERROR("%s: no connection to a radio module", a_action);
  return setResult(a_code);
}

bool TvxCommandSession::readBootloaderIdentity(const TvxDeviceDescription &, std::string &,
                                               std::string &) {
  // Reading the OTP database needs a connection through the serial agents.
  return false;
}

int TvxCommandSession::listDevices() {
  std::vector<TvxDeviceDescription> devices;
  if (m_library.deviceList(devices) != TVX_LIB_OK) return setResult(TVX_RESULT_SYSTEM_RESOURCES);

  std::ostringstream listing;
  if (devices.empty()) listing << "No devices detected." << "\n";
  else listing << "Detected Devices:" << "\n";
  int number = 0;
  for (const TvxDeviceDescription &device : devices) {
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
    listing << "(" << ++number << ") " << device.displayName() << std::left << std::setw(6)
            << " PID:" << productId << " SN: " << serialNumber << "\n";
    if (!device.netName().empty())
      listing << "    Network: \"" << device.netName() << "\" " << "\n";
  }
  m_out << listing.str() << std::flush;
  return setResult(TVX_RESULT_OK);
}

// The PDB library logs why a file cannot be converted.
int TvxCommandSession::convertPdbFileToXml(const std::string &a_file) {
  switch (tvxConvertPdbFileToXml(a_file, m_out)) {
    case TvxPdbFileToXmlResult::Success:
      return setResult(TVX_RESULT_OK);
    case TvxPdbFileToXmlResult::InvalidFile:
      return setResult(TVX_RESULT_INVALID_FILE);
    case TvxPdbFileToXmlResult::NotAPdb:
      break;
  }
  return setResult(TVX_RESULT_PDB_INVALID);
}

bool TvxCommandSession::connect(const TvxDeviceDescription &a_device) {
  m_connected = false;
  if (a_device.ttyPath().empty()) {
    // A module without a serial port of its own is switched into CDC mode by
    // the host communication library, which this program does not carry yet.
    const std::string text =
        tvxResultMessage(TVX_RESULT_CONNECT_FAILED) + a_device.displayName() + ".";
    TVX_LOG_INFO("%s", text.c_str());
    setResult(TVX_RESULT_CONNECT_FAILED, text);
    return false;
  }
  TVX_LOG_INFO("Device %s has CDC available %s, skipping host requirement",
               a_device.displayName().c_str(), a_device.ttyPath().c_str());
  // Opening the module's port goes through the serial agents of the image
  // library; without them no connection can be made.
  const std::string text = tvxResultMessage(TVX_RESULT_CONNECT_FAILED) + a_device.ttyPath() + ".";
  TVX_LOG_INFO("%s", text.c_str());
  setResult(TVX_RESULT_CONNECT_FAILED, text);
  return false;
}

int TvxCommandSession::disconnect(const TvxDeviceDescription &) {
  if (m_manualCdc) {
    TVX_LOG_INFO("Reset manual CDC activation");
    m_manualCdc = false;
  }
  m_connected = false;
  return m_resultCode;
}

int TvxCommandSession::deviceInfo() {
  return failWithoutModule(TVX_RESULT_PRODUCT_INFO_FAILED, "Device info");
}

int TvxCommandSession::motpAvailable() {
  return failWithoutModule(TVX_RESULT_SECURITY_BIT_FAILED, "MOTP check");
}

int TvxCommandSession::securityBitQuery() {
  return failWithoutModule(TVX_RESULT_SECURITY_BIT_FAILED, "Security Bit lock query");
}

int TvxCommandSession::securityBitLock() {
  return failWithoutModule(TVX_RESULT_SECURITY_BIT_FAILED, "Security Bit lock");
}

int TvxCommandSession::printMemory(const STvxAddressRange &, const std::string &) {
  return failWithoutModule(TVX_RESULT_DEBUG_COMMAND_FAILED, "Print memory");
}

int TvxCommandSession::eraseMemory(const STvxAddressRange &, bool) {
  return failWithoutModule(TVX_RESULT_DEBUG_COMMAND_FAILED, "Erase memory");
}

int TvxCommandSession::queryMib(const STvxMibAddress &) {
  return failWithoutModule(TVX_RESULT_QUERY_MIB_FAILED, "Query MIB");
}

int TvxCommandSession::setMib(const STvxMibAddress &, const std::vector<uint8_t> &) {
  return failWithoutModule(TVX_RESULT_SET_MIB_FAILED, "Set MIB");
}

int TvxCommandSession::addMib(const STvxMibAddress &, const std::vector<uint8_t> &) {
  return failWithoutModule(TVX_RESULT_ADD_MIB_FAILED, "Add MIB");
}

int TvxCommandSession::deleteMib(const STvxMibAddress &) {
  return failWithoutModule(TVX_RESULT_DELETE_MIB_FAILED, "Delete MIB");
}

int TvxCommandSession::outputDatabaseXml(const STvxAreaRequests &a_requests) {
  if (!a_requests.anyDatabase()) return setResult(TVX_RESULT_OK);
  return failWithoutModule(TVX_RESULT_PDB_XML_FAILED, "Database XML output");
}

int TvxCommandSession::backup(const STvxAreaRequests &a_requests) {
  setResult(TVX_RESULT_OK);
  if (a_requests.image.requested)
    failWithoutModule(TVX_RESULT_BACKUP_IMAGE_FAILED, "Image backup");
  for (const STvxFileRequest *database : {&a_requests.otp, &a_requests.config, &a_requests.motp})
    if (database->requested) failWithoutModule(TVX_RESULT_PDB_XML_FAILED, "Database backup");
  return m_resultCode;
}

int TvxCommandSession::flash(const std::string &, const STvxAreaRequests &a_requests,
                             bool a_reset) {
  setResult(TVX_RESULT_OK);
  const std::pair<const STvxFileRequest *, int> parts[] = {
      {&a_requests.image, TVX_RESULT_FLASH_IMAGE_FAILED},
      {&a_requests.otp, TVX_RESULT_WRITE_OTP_FAILED},
      {&a_requests.motp, TVX_RESULT_WRITE_MOTP_FAILED},
      {&a_requests.config, TVX_RESULT_WRITE_CONFIG_FAILED}};
  for (const auto &[request, failure] : parts)
    if (request->requested) return failWithoutModule(failure, "Flash");
  if (a_reset) return failWithoutModule(TVX_RESULT_RESET_FAILED, "Reset");
  return m_resultCode;
}
