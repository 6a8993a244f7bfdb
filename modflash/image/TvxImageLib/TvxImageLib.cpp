// The facade itself: start and stop, the connection and the module queries.
#include "TvxImageLibImpl.h"

#include "TvxLog.h"
#include "TvxPdbHeader.h"

#include <cstring>
#include <utility>

namespace {

constexpr const char *TVX_IMAGE_LIB_NAME = "libtvximage";
constexpr const char *TVX_IMAGE_LIB_VERSION = "0.0.0";

// Used only when a port is named; openOnlyDevice takes no speed.
constexpr unsigned TVX_PORT_SPEED = 115200;
constexpr size_t TVX_QUERY_ANSWER_SIZE = 512;

// Maps the status of opening the only module to a library code. Open uses it only when no port was
// named; every status other than these two becomes a generic port open failure.
int openFailure(int a_serialStatus) {
  switch (a_serialStatus) {
    case TvxSerialDevice::TVX_SERIAL_MORE_THAN_ONE:
      return TVX_LIB_MULTIPLE_DEVICES;
    case TvxSerialDevice::TVX_SERIAL_NO_TTY:
      return TVX_LIB_DEVICE_WITHOUT_PORT;
    default:
      return TVX_LIB_PORT_OPEN_FAILED;
  }
}

}  // namespace

TvxImageLib::TvxImageLib(std::unique_ptr<TvxDeviceLister> a_lister, STvxUsbScanPaths a_paths)
    : m_impl(std::make_unique<TvxImageLibImpl>()) {
  m_impl->m_lister = std::move(a_lister);
  m_impl->m_paths = std::move(a_paths);
}

// stop closes any open connection, so destroying the library still sends prepareForReset to a
// connected agent.
TvxImageLib::~TvxImageLib() { stop(); }

bool TvxImageLib::isStarted() const { return m_impl->m_started; }
uint32_t TvxImageLib::flashSizeOverrideKb() const { return m_impl->m_flashSizeOverrideKb; }
void TvxImageLib::setVerbosity(int a_level) { TvxLog::setVerbosity(a_level); }
void TvxImageLib::setOutput(std::ostream &a_out) { m_impl->m_out = &a_out; }
void TvxImageLib::setProgressListener(TvxProgressListener a_listener) {
  m_impl->m_progress = std::move(a_listener);
}
// Open sets the layout only after the agent connected, and drops the agent when no layout is
// found, so both being present means a full open.
bool TvxImageLib::isOpen() const { return m_impl->m_agent && m_impl->m_layout; }
std::string TvxImageLib::agentName() const { return m_impl->m_agent ? m_impl->m_agent->name() : ""; }
std::vector<STvxFlashRange> TvxImageLib::unrestoredRanges() const { return m_impl->m_unrestored; }
std::string TvxImageLib::sectionsIn(const STvxFlashRange &a_range) {
  return TvxFlashLayout::sectionsIn(a_range);
}

// __DATE__ and __TIME__ are the compile date and time of this file.
std::string TvxImageLib::versionText() {
  return std::string(TVX_IMAGE_LIB_NAME) + ": " + TVX_IMAGE_LIB_VERSION + " " + __DATE__ +
         " " + __TIME__ + " build";
}

void TvxImageLib::report(int a_kind, int a_direction, uint64_t a_total, uint64_t a_done) const {
  if (m_impl->m_progress) m_impl->m_progress(a_kind, a_direction, a_total, a_done);
}

// The override is kept both here and in TvxAgent's static setting. A serial device made by an
// earlier start is reused.
int TvxImageLib::start(uint32_t a_flashSizeOverrideKb) {
  if (a_flashSizeOverrideKb != 0)
    TVX_LOG_INFO("Setting user specified flash size %u", a_flashSizeOverrideKb);
  m_impl->m_flashSizeOverrideKb = a_flashSizeOverrideKb;
  TvxAgent::setFlashSizeOverrideKb(a_flashSizeOverrideKb);
  if (!m_impl->m_serial) m_impl->m_serial = std::make_unique<TvxSerialDevice>(m_impl->m_paths);
  m_impl->m_started = true;
  return TVX_LIB_OK;
}

// close runs only when an agent or an open port exists. The static override is set back to 0 so
// that detection applies again.
int TvxImageLib::stop() {
  if (m_impl->m_agent || (m_impl->m_serial && m_impl->m_serial->isOpen())) close();
  m_impl->m_serial.reset();
  m_impl->m_devices.clear();
  m_impl->m_flashSizeOverrideKb = 0;
  TvxAgent::setFlashSizeOverrideKb(0);
  m_impl->m_started = false;
  return TVX_LIB_OK;
}

// Without a lister the list comes back empty. The result is TVX_LIB_OK even when the scan met an
// error.
int TvxImageLib::deviceList(std::vector<TvxDeviceDescription> &a_devices) {
  m_impl->m_devices.clear();
  if (m_impl->m_lister && !m_impl->m_lister->listDevices(m_impl->m_devices))
    TVX_LOG_WARNING("Device discovery met an error; %zu device(s) listed", m_impl->m_devices.size());
  a_devices = m_impl->m_devices;
  return TVX_LIB_OK;
}

std::string TvxImageLib::portName() const {
  return m_impl->m_port.empty() ? "NO-DEV" : m_impl->m_port;
}

int TvxImageLib::open(const std::string &a_port, std::string &a_deviceName,
                      uint32_t &a_flashSizeKb) {
  // open before start (or after stop) has no serial device and fails at once.
  if (!m_impl->m_serial) return TVX_LIB_NOT_CONNECTED;
  if (m_impl->m_agent || m_impl->m_serial->isOpen()) close();
  // A new connection starts with no record of unrestored ranges from the previous one.
  m_impl->m_unrestored.clear();
  const int status =
      a_port.empty() ? m_impl->m_serial->openOnlyDevice() : m_impl->m_serial->open(a_port, TVX_PORT_SPEED);
  if (status != TvxSerialDevice::TVX_SERIAL_OK) {
    TVX_LOG_ERROR("Unable to open port %s (%d)", a_port.empty() ? "of the only module" : a_port.c_str(),
                  status);
    // A named port that fails to open always gives TVX_LIB_PORT_OPEN_FAILED; only the only-module
    // path tells multiple modules or a missing port apart.
    return a_port.empty() ? openFailure(status) : TVX_LIB_PORT_OPEN_FAILED;
  }
  const TvxDeviceDescription *current = m_impl->m_serial->currentDevice();
  // With no port given, the port becomes the tty path of the module found. If there is no current
  // device it stays empty, and portName shows "NO-DEV".
  m_impl->m_port = a_port.empty() && current ? current->ttyPath() : a_port;
  TVX_LOG_DEBUG("LIB_OPEN %s", m_impl->m_port.c_str());
  m_impl->m_agent = TvxAgent::create(*m_impl->m_serial);
  const int agentStatus = m_impl->m_agent ? m_impl->m_agent->connect() : TVX_AGENT_FAILURE;
  if (agentStatus != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Agent failed to connect to %s (%d)", m_impl->m_port.c_str(), agentStatus);
    // A connect that failed after switching calibrations off leaves them on.
    if (m_impl->m_agent) m_impl->m_agent->prepareForReset();
    m_impl->m_agent.reset();
    m_impl->m_serial->close();
    return TVX_LIB_AGENT_CONNECT_FAILED;
  }
  // The layout needs the connected agent, for example to learn the flash size.
  m_impl->m_layout = TvxFlashLayout::createForAgent(*m_impl->m_agent);
  if (!m_impl->m_layout) {
    TVX_LOG_ERROR("No flash layout for the module on %s", m_impl->m_port.c_str());
    m_impl->m_agent->prepareForReset();
    m_impl->m_agent.reset();
    m_impl->m_serial->close();
    return TVX_LIB_NO_LAYOUT;
  }
  a_deviceName = m_impl->m_port;
  a_flashSizeKb = m_impl->m_layout->flashSizeKb();
  return TVX_LIB_OK;
}

int TvxImageLib::close() {
  TVX_LOG_DEBUG("LIB_CLOSE");
  // The cached databases and the layout are dropped first. The agent is told to prepare for reset
  // while the port is still open, and then the port is closed.
  dropDatabases();
  m_impl->m_layout.reset();
  if (m_impl->m_agent) {
    m_impl->m_agent->prepareForReset();
    m_impl->m_agent.reset();
  }
  TVX_LOG_DEBUG(" close %s", portName().c_str());
  if (m_impl->m_serial) m_impl->m_serial->close();
  m_impl->m_port.clear();
  return TVX_LIB_OK;
}

bool TvxImageLib::getVariant(uint32_t &a_hwVariant, uint32_t &a_productVariant) {
  return m_impl->m_agent && m_impl->m_agent->getVariant(a_hwVariant, a_productVariant);
}

int TvxImageLib::reset() {
  TVX_LOG_DEBUG("Issuing reset to port %s", portName().c_str());
  // Without an agent the result is TVX_LIB_NOT_CONNECTED; a command the agent rejects gives
  // TVX_LIB_DEVICE_FAILURE.
  if (!m_impl->m_agent || m_impl->m_agent->sendCommand("reset") != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Attempted reset has failed!");
    return m_impl->m_agent ? TVX_LIB_DEVICE_FAILURE : TVX_LIB_NOT_CONNECTED;
  }
  m_impl->m_agent->setResetIssued();
  // Whatever was read from the module may change with its restart.
  dropDatabases();
  return TVX_LIB_OK;
}

bool TvxImageLib::securityBitLockQuery(bool &a_locked) {
  if (!m_impl->m_agent || !m_impl->m_agent->supportsSecurityBit()) {
    TVX_LOG_ERROR("Security Bit memory is not accessible through this agent");
    return false;
  }
  char answer[TVX_QUERY_ANSWER_SIZE];
  size_t length = 0;
  if (m_impl->m_agent->sendCommand("secbitlock q", answer, sizeof answer, length) != TVX_AGENT_OK)
    return false;
  const std::string text(answer, length);
  // Only these two exact answers, newlines included, are accepted. On any other answer a_locked is
  // left unchanged.
  if (text == "\nLocked\n") a_locked = true;
  else if (text == "\nUnlocked\n") a_locked = false;
  else {
    TVX_LOG_ERROR("Unexpected Security Bit lock answer (len %u)", static_cast<unsigned>(length));
    return false;
  }
  return true;
}

// Never locks: it only prints the notice to the verbose output and returns false.
bool TvxImageLib::securityBitLock() {
  *m_impl->m_out << "totu Locking Security Bit temporary unavailable" << std::endl;
  return false;
}

// The Security Bit memory holds an MOTP when it starts with an MOTP
// signature of either header version (0x3DB, 0x13DB).
bool TvxImageLib::motpAvailable() {
  if (!m_impl->m_agent || !m_impl->m_agent->supportsSecurityBit()) return false;
  uint8_t mark[4];
  if (m_impl->m_agent->read(TVX_MEMORY_SECURITY_BIT, 0, mark, sizeof mark) != TVX_AGENT_OK) return false;
  // The four bytes form a little-endian word: DB 03 00 00 gives 0x3DB.
  const uint32_t signature = static_cast<uint32_t>(mark[0] | mark[1] << 8 | mark[2] << 16) |
                             static_cast<uint32_t>(mark[3]) << 24;
  unsigned index = 0;
  const int version = TvxPdbHeader::signatureVersion(signature);
  // The signature must name the MOTP database and be of header version 0 or 1; an unrecognised
  // signature fails databaseIndex.
  return TvxPdbHeader::databaseIndex(signature, index) && index == TVX_KIND_MOTP &&
         (version == 0 || version == 1);
}

int TvxImageLib::versionQuery(std::string &a_version) {
  if (!m_impl->m_agent) return TVX_LIB_NOT_CONNECTED;
  char answer[TVX_QUERY_ANSWER_SIZE];
  size_t length = 0;
  if (m_impl->m_agent->sendCommand("version", answer, sizeof answer, length) != TVX_AGENT_OK)
    return TVX_LIB_DEVICE_FAILURE;
  // The answer is kept exactly as received, including any line breaks.
  a_version.assign(answer, length);
  return TVX_LIB_OK;
}

// The firmware kind maps to its section as well, although the database cache covers only the three
// database kinds.
int TvxImageLib::sectionOf(int a_kind) {
  switch (a_kind) {
    case TVX_KIND_OTP:
      return TVX_SECTION_OTP;
    case TVX_KIND_CONFIG:
      return TVX_SECTION_CONFIG;
    case TVX_KIND_MOTP:
      return TVX_SECTION_MOTP;
    case TVX_KIND_FIRMWARE:
      return TVX_SECTION_FIRMWARE;
    default:
      return -1;
  }
}

// Each cached record is released, so the next database() call reads that database from the module
// again.
void TvxImageLib::dropDatabases() {
  for (auto &record : m_impl->m_databases) record.reset();
}
