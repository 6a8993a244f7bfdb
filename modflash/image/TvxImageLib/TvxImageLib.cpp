#include "TvxImageLib.h"

#include "TvxImageLibImpl.h"
#include "TvxLog.h"

#include <utility>

namespace {
constexpr const char *TVX_IMAGE_LIB_NAME = "libtvximage";
constexpr const char *TVX_IMAGE_LIB_VERSION = "0.0.0";
}  // namespace

// Forwards to the implementation, or answers TVX_LIB_NO_IMPLEMENTATION.
#define TVX_FORWARD(call) return m_impl ? m_impl->call : TVX_LIB_NO_IMPLEMENTATION

TvxImageLib::TvxImageLib(std::unique_ptr<TvxDeviceLister> a_lister, STvxUsbScanPaths a_paths)
    : m_impl(std::make_unique<TvxImageLibImpl>(std::move(a_lister), std::move(a_paths))) {}

TvxImageLib::~TvxImageLib() = default;

int TvxImageLib::start(uint32_t a_flashSizeOverrideKb) { TVX_FORWARD(start(a_flashSizeOverrideKb)); }
int TvxImageLib::stop() { TVX_FORWARD(stop()); }
bool TvxImageLib::isStarted() const { return m_impl && m_impl->isStarted(); }
uint32_t TvxImageLib::flashSizeOverrideKb() const { return m_impl ? m_impl->flashSizeOverrideKb() : 0; }
void TvxImageLib::setVerbosity(int a_level) { TvxLog::setVerbosity(a_level); }
void TvxImageLib::setOutput(std::ostream &a_out) {
  if (m_impl) m_impl->setOutput(a_out);
}
void TvxImageLib::setProgressListener(TvxProgressListener a_listener) {
  if (m_impl) m_impl->setProgressListener(std::move(a_listener));
}

int TvxImageLib::deviceList(std::vector<TvxDeviceDescription> &a_devices) {
  a_devices.clear();
  TVX_FORWARD(deviceList(a_devices));
}

int TvxImageLib::open(const std::string &a_port, std::string &a_deviceName, uint32_t &a_flashSizeKb) {
  TVX_FORWARD(open(a_port, a_deviceName, a_flashSizeKb));
}
int TvxImageLib::close() { TVX_FORWARD(close()); }
bool TvxImageLib::isOpen() const { return m_impl && m_impl->isOpen(); }
std::string TvxImageLib::agentName() const { return m_impl ? m_impl->agentName() : ""; }
bool TvxImageLib::getVariant(uint32_t &a_hwVariant, uint32_t &a_productVariant) {
  return m_impl && m_impl->getVariant(a_hwVariant, a_productVariant);
}

int TvxImageLib::flashImage(const std::string &a_folder, const std::string &a_file,
                            uint32_t &a_written, bool a_verbose) {
  TVX_FORWARD(flashImage(a_folder, a_file, a_written, a_verbose));
}
int TvxImageLib::flashDatabases(int a_kind, const std::string &a_folder,
                                const std::vector<std::string> &a_files, uint32_t &a_written,
                                bool a_verbose) {
  TVX_FORWARD(flashDatabases(a_kind, a_folder, a_files, a_written, a_verbose));
}
int TvxImageLib::flashBuffer(int a_kind, const uint8_t *a_bytes, size_t a_length,
                             uint32_t &a_written, bool a_verbose) {
  TVX_FORWARD(flashBuffer(a_kind, a_bytes, a_length, a_written, a_verbose));
}
int TvxImageLib::verifyImageFile(const std::string &a_folder, const std::string &a_file,
                                 uint32_t &a_signature) {
  TVX_FORWARD(verifyImageFile(a_folder, a_file, a_signature));
}
int TvxImageLib::verifyBuffer(const uint8_t *a_bytes, size_t a_length, uint32_t &a_signature) {
  TVX_FORWARD(verifyBuffer(a_bytes, a_length, a_signature));
}
int TvxImageLib::backupImage(const std::string &a_path, uint32_t &a_bytes) {
  TVX_FORWARD(backupSection(TVX_KIND_FIRMWARE, a_path, a_bytes));
}
int TvxImageLib::backupDatabase(int a_kind, const std::string &a_path, uint32_t &a_bytes) {
  if (a_kind < 0 || a_kind >= TVX_DATABASE_KIND_COUNT) return TVX_LIB_UNKNOWN_DB_KIND;
  TVX_FORWARD(backupSection(a_kind, a_path, a_bytes));
}
int TvxImageLib::eraseSection(int a_kind, uint32_t &a_erased) { TVX_FORWARD(eraseSection(a_kind, a_erased)); }
int TvxImageLib::eraseRange(uint32_t a_start, uint32_t a_length) { TVX_FORWARD(eraseRange(a_start, a_length)); }
std::vector<STvxFlashRange> TvxImageLib::unrestoredRanges() const {
  return m_impl ? m_impl->unrestored() : std::vector<STvxFlashRange>{};
}
std::string TvxImageLib::sectionsIn(const STvxFlashRange &a_range) {
  return TvxFlashLayout::sectionsIn(a_range);
}
int TvxImageLib::writeFile(uint32_t a_address, const std::string &a_path, uint32_t &a_written,
                           bool a_verbose) {
  TVX_FORWARD(writeFile(a_address, a_path, a_written, a_verbose));
}
int TvxImageLib::printRange(uint32_t a_start, uint32_t a_length, std::ostream &a_out) {
  TVX_FORWARD(printRange(a_start, a_length, a_out));
}
int TvxImageLib::reset() { TVX_FORWARD(reset()); }
bool TvxImageLib::securityBitLockQuery(bool &a_locked) {
  return m_impl && m_impl->securityBitLockQuery(a_locked);
}
bool TvxImageLib::securityBitLock() { return m_impl && m_impl->securityBitLock(); }
bool TvxImageLib::motpAvailable() { return m_impl && m_impl->motpAvailable(); }
int TvxImageLib::versionQuery(std::string &a_version) { TVX_FORWARD(versionQuery(a_version)); }

int TvxImageLib::queryMibLength(int a_kind, const TvxMibAddress &a_mib, uint32_t &a_length) {
  TVX_FORWARD(queryMibLength(a_kind, a_mib, a_length));
}
int TvxImageLib::queryMib(int a_kind, const TvxMibAddress &a_mib, uint8_t *a_buffer,
                          size_t a_capacity, uint32_t &a_length) {
  TVX_FORWARD(queryMib(a_kind, a_mib, a_buffer, a_capacity, a_length));
}
int TvxImageLib::setMib(int a_kind, const TvxMibAddress &a_mib, const std::vector<uint8_t> &a_value) {
  TVX_FORWARD(setMib(a_kind, a_mib, a_value));
}
int TvxImageLib::addMib(int a_kind, const TvxMibAddress &a_mib, const std::vector<uint8_t> &a_value) {
  TVX_FORWARD(addMib(a_kind, a_mib, a_value));
}
int TvxImageLib::deleteMib(int a_kind, const TvxMibAddress &a_mib) { TVX_FORWARD(deleteMib(a_kind, a_mib)); }
int TvxImageLib::writeDatabaseXml(int a_kind, std::ostream &a_out) {
  TVX_FORWARD(writeDatabaseXml(a_kind, a_out));
}
int TvxImageLib::deviceInformation(const std::string &a_port, STvxDeviceInformation &a_info) {
  TVX_FORWARD(deviceInformation(a_port, a_info));
}

std::string TvxImageLib::versionText() {
  return std::string(TVX_IMAGE_LIB_NAME) + ": " + TVX_IMAGE_LIB_VERSION + " " + __DATE__ +
         " " + __TIME__ + " build";
}
