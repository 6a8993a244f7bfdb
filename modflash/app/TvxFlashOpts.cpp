/*
 * Turns the argument vector into one options record. parse resets every field and walks the words
 * from index 1, looking each up in the option table. Each option number goes to a handler that
 * takes its own arguments through takeArgument, which moves the shared cursor so the loop resumes
 * after them. A word that is not an option, an unknown option or a failing handler makes parse
 * return false. The one-mib-edit rule is checked only after the last word.
 */
#include "TvxFlashOpts.h"

#include "TvxArgumentReaders.h"
#include "TvxFlashHelp.h"
#include "TvxMibAddress.h"
#include "TvxOptionTable.h"

#include <cstring>
#include <limits>

namespace {

constexpr const char *TVX_RANGE_FORMAT_ERROR =
    "ERROR: Format of the address 0x<start_address>:0x<len> is incorrect";

// The request field that a file option of the given number fills.
STvxFileRequest *fileRequestOf(int a_option, STvxAreaRequests &a_flash,
                               STvxAreaRequests &a_backup, STvxAreaRequests &a_xml,
                               STvxFileRequest &a_xmlFromFile) {
  // Returns nullptr for every option that is not a file option; parseOption relies on that to tell
  // file options from flags.
  switch (a_option) {
    case TVX_OPT_IMAGE: return &a_flash.image;
    case TVX_OPT_CONFIG: return &a_flash.config;
    case TVX_OPT_OTP: return &a_flash.otp;
    case TVX_OPT_MOTP: return &a_flash.motp;
    case TVX_OPT_BACKUP_IMAGE: return &a_backup.image;
    case TVX_OPT_BACKUP_OTP: return &a_backup.otp;
    case TVX_OPT_BACKUP_CONFIG: return &a_backup.config;
    case TVX_OPT_BACKUP_MOTP: return &a_backup.motp;
    case TVX_OPT_XML_OTP: return &a_xml.otp;
    case TVX_OPT_XML_CONFIG: return &a_xml.config;
    case TVX_OPT_XML_MOTP: return &a_xml.motp;
    case TVX_OPT_XML_FILE: return &a_xmlFromFile;
    default: return nullptr;
  }
}

// The backups need their file name; the other file options may go without.
bool fileRequired(int a_option) {
  // Every option numbered from TVX_OPT_BACKUP_IMAGE to TVX_OPT_BACKUP_MOTP counts as a backup, so
  // those option numbers must stay contiguous in the table.
  return a_option >= TVX_OPT_BACKUP_IMAGE && a_option <= TVX_OPT_BACKUP_MOTP;
}

}  // namespace

TvxFlashOpts::TvxFlashOpts(int a_argc, const char *const *a_argv)
    : m_argc(a_argv == nullptr ? 0 : a_argc), m_argv(a_argv) {}

const char *TvxFlashOpts::programName() const {
  return (m_argc > 0 && m_argv[0] != nullptr) ? m_argv[0] : "modflash";
}

void TvxFlashOpts::clear() {
  m_cursor = 0;
  m_folder.clear();
  m_flash = STvxAreaRequests();
  m_backup = STvxAreaRequests();
  m_xml = STvxAreaRequests();
  m_xmlFromFile = STvxFileRequest();
  m_devicePort = nullptr;
  m_printMemory = m_eraseMemory = false;
  m_range = STvxAddressRange();
  m_printFile.clear();
  m_writeFile = STvxFileRequest();
  m_writeAddress = 0;
  m_queryMib = m_setMib = m_addMib = m_deleteMib = false;
  m_mibEditCount = 0;
  m_mib = TvxMibArgument();
  m_mibValue.clear();
  m_reset = m_version = m_help = false;
  m_verbosity = 0;
  m_managedConfig = TvxManagedConfig();
  m_suppressPrompts = m_deviceInfo = m_motpCheck = false;
  m_securityBitQuery = m_securityBitLock = m_listDevices = false;
  m_flashSizeKb = 0;
}

const char *TvxFlashOpts::takeArgument() {
  // Guards the read past the last word: with {"modflash", "-i"} the cursor is 1, and 2 >= 2
  // returns nullptr. Any word starting with "-", a negative number included, is never taken as an
  // argument.
  if (m_cursor + 1 >= m_argc) return nullptr;
  const char *next = m_argv[m_cursor + 1];
  if (next == nullptr || next[0] == '-') return nullptr;
  ++m_cursor;
  return next;
}

bool TvxFlashOpts::parse(std::ostream &a_out, std::ostream &a_err) {
  clear();
  // The program name alone, with no option, is an invalid command line.
  if (m_argc < 2) return false;
  // Handlers advance m_cursor past the words they take. For "-wf 0x100 a.bin -r", the handler
  // takes words 2 and 3, and the increment lands on "-r" at 4.
  for (m_cursor = 1; m_cursor < m_argc; ++m_cursor) {
    const char *arg = m_argv[m_cursor];
    // A lone "-", or a bare word that no option took, fails the whole line.
    if (arg == nullptr || std::strlen(arg) < 2 || arg[0] != '-') return false;
    const int option = tvxOptionFind(arg);
    if (option < 0 || !parseOption(option, a_out, a_err)) return false;
  }
  // The counter counts every mib option, "-x" and repeats included, so "-m A -m B" fails here too.
  if (m_mibEditCount > 1) {
    a_out << "Only one of " << tvxOptionName(TVX_OPT_ADD_MIB) << ", "
          << tvxOptionName(TVX_OPT_SET_MIB) << " or " << tvxOptionName(TVX_OPT_QUERY_MIB)
          << " can be submitted at a time." << std::endl;
    return false;
  }
  return true;
}

bool TvxFlashOpts::parseOption(int a_option, std::ostream &a_out, std::ostream &a_err) {
  switch (a_option) {
    case TVX_OPT_PRINT:
    case TVX_OPT_ERASE:
      return parseRangeOption(a_option, a_out);
    case TVX_OPT_WRITE_FILE:
      return parseWriteFileOption();
    case TVX_OPT_QUERY_MIB:
    case TVX_OPT_SET_MIB:
    case TVX_OPT_ADD_MIB:
    case TVX_OPT_DELETE_MIB:
      return parseMibOption(a_option, a_out);
    case TVX_OPT_PORT:
    case TVX_OPT_FOLDER:
    case TVX_OPT_VERBOSITY:
    case TVX_OPT_MANAGED:
    case TVX_OPT_FLASH_SIZE:
      return parseValueOption(a_option, a_err);
    default:
      if (fileRequestOf(a_option, m_flash, m_backup, m_xml, m_xmlFromFile) != nullptr)
        return parseFileOption(a_option);
      return parseFlagOption(a_option);
  }
}

bool TvxFlashOpts::parseFileOption(int a_option) {
  STvxFileRequest *request = fileRequestOf(a_option, m_flash, m_backup, m_xml, m_xmlFromFile);
  const char *file = takeArgument();
  // A non-backup file option without a name is still recorded as requested, with an empty file
  // name.
  if (file == nullptr && fileRequired(a_option)) return false;
  request->requested = true;
  request->file = file == nullptr ? "" : file;
  return true;
}

bool TvxFlashOpts::parseRangeOption(int a_option, std::ostream &a_out) {
  const char *text = takeArgument();
  if (text == nullptr) return false;
  STvxAddressRange range;
  if (!tvxReadRange(text, range)) {
    a_out << TVX_RANGE_FORMAT_ERROR << std::endl;
    return false;
  }
  // Only "-q" takes an optional output file after its range, as in "-q 0x0:0x100 out.bin".
  const char *file = a_option == TVX_OPT_PRINT ? takeArgument() : nullptr;

  // The first of "-q" and "-e" stays in force; the one dropped leaves the
  // range and output file of the other untouched.
  bool inForce;
  if (a_option == TVX_OPT_PRINT) {
    // For "-e R1 -q R2", the erase sets m_eraseMemory and range R1; "-q" then finds inForce false
    // and leaves R1 and m_printFile alone. A repeat of the option in force, as in "-q R1 -q R2",
    // replaces the range with R2.
    inForce = m_printMemory = !m_eraseMemory;
    if (inForce) m_printFile = file == nullptr ? "" : file;
  } else {
    inForce = m_eraseMemory = !m_printMemory;
  }
  if (inForce) m_range = range;
  return true;
}

bool TvxFlashOpts::parseWriteFileOption() {
  const char *address = takeArgument();
  // The address is hex, up to the uint32_t maximum; a file name must follow it.
  if (address == nullptr || !tvxReadHex(address, std::numeric_limits<uint32_t>::max(), m_writeAddress)) return false;
  const char *file = takeArgument();
  if (file == nullptr) return false;
  m_writeFile = {true, file};
  return true;
}

// The address is read by the settings database's own reader, so that a
// refused address is reported with its reason ("class id cannot be 0").
bool TvxFlashOpts::parseMibOption(int a_option, std::ostream &a_out) {
  // Counted before the argument is checked, so even a failing mib option counts toward the limit.
  ++m_mibEditCount;
  const char *address = takeArgument();
  if (address == nullptr) return false;
  std::string error;
  if (!tvxParseMibArgument(address, m_mib, error)) {
    a_out << "ERROR: " << error << std::endl;
    return false;
  }
  // Query and delete end here; set and add also need a value word after the address.
  switch (a_option) {
    case TVX_OPT_QUERY_MIB: m_queryMib = true; return true;
    case TVX_OPT_DELETE_MIB: m_deleteMib = true; return true;
    case TVX_OPT_SET_MIB: m_setMib = true; break;
    default: m_addMib = true; break;
  }
  const char *value = takeArgument();
  // The value must be a hex byte string; a missing or unreadable value fails parsing.
  return value != nullptr && tvxReadHexBytes(value, m_mibValue);
}

bool TvxFlashOpts::parseValueOption(int a_option, std::ostream &a_err) {
  const char *value = takeArgument();
  if (value == nullptr) return false;
  uint32_t number = 0;
  switch (a_option) {
    case TVX_OPT_PORT:
      // Stores the pointer into the argument vector itself, not a copy.
      m_devicePort = value;
      return true;
    case TVX_OPT_FOLDER:
      m_folder = value;
      return true;
    case TVX_OPT_MANAGED:
      // The managed-configuration reader reports its own errors on a_err.
      return m_managedConfig.parse(value, a_err);
    case TVX_OPT_VERBOSITY:
      // The INT_MAX limit keeps the cast to int lossless.
      if (!tvxReadDecimal(value, std::numeric_limits<int>::max(), number)) return false;
      m_verbosity = static_cast<int>(number);
      return true;
    default:  // TVX_OPT_FLASH_SIZE
      // A size of 0 leaves the flash size to be detected.
      if (!tvxReadDecimal(value, std::numeric_limits<uint32_t>::max(), number)) return false;
      m_flashSizeKb = number;
      return true;
  }
}

bool TvxFlashOpts::parseFlagOption(int a_option) {
  switch (a_option) {
    case TVX_OPT_VERSION: m_version = true; return true;
    case TVX_OPT_HELP: m_help = true; return true;
    case TVX_OPT_RESET: m_reset = true; return true;
    case TVX_OPT_LIST: m_listDevices = true; return true;
    case TVX_OPT_NO_PROMPTS: m_suppressPrompts = true; return true;
    case TVX_OPT_DEVICE_INFO: m_deviceInfo = true; return true;
    case TVX_OPT_MOTP_CHECK: m_motpCheck = true; return true;
    case TVX_OPT_SECBIT_QUERY: m_securityBitQuery = true; return true;
    case TVX_OPT_SECBIT_LOCK: m_securityBitLock = true; return true;
    // An option found in the table but handled by no branch fails parsing.
    default: return false;
  }
}

void TvxFlashOpts::printUsage(std::ostream &a_out) const {
  // The help texts are printed with argument 0, or the fallback name.
  TvxFlashHelp::printUsage(a_out, programName());
}

void TvxFlashOpts::printExamples(std::ostream &a_out) const {
  TvxFlashHelp::printExamples(a_out, programName());
}

void TvxFlashOpts::printVersion(std::ostream &a_out) const {
  TvxFlashHelp::printVersion(a_out, programName());
}
