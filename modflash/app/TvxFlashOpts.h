// The command line of modflash, parsed into one record.
//
// Options that take an argument consume the next word only when there is one
// and it does not begin with "-". "-q" and "-e" share one range: whichever of
// the two comes first is in force and the other is dropped, range included.
// At most one of "-m", "-s", "-a" and "-x" may be given. "-wf" takes an
// address and a file name, both required.
#pragma once

#include "STvxAddressRange.h"
#include "STvxFileRequest.h"
#include "TvxManagedConfig.h"
#include "TvxMibAddress.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

class TvxFlashOpts {
public:
  // The vector must outlive this record: "-p" borrows its argument.
  TvxFlashOpts(int a_argc, const char *const *a_argv);
  virtual ~TvxFlashOpts() = default;
  TvxFlashOpts(const TvxFlashOpts &) = delete;
  TvxFlashOpts &operator=(const TvxFlashOpts &) = delete;

  // Fills the record from the arguments. Parse errors that have a message of
  // their own print it (the range format and the "Only one of" rule on a_out,
  // "-w" on a_err); the caller reports the invalid command line.
  bool parse(std::ostream &a_out = std::cout, std::ostream &a_err = std::cerr);

  void printUsage(std::ostream &a_out = std::cout) const;
  void printExamples(std::ostream &a_out = std::cout) const;
  void printVersion(std::ostream &a_out = std::cout) const;

  // Argument 0 as typed.
  const char *programName() const;

  // "-p": nullptr when not given.
  const char *devicePort() const { return m_devicePort; }
  const std::string &folder() const { return m_folder; }
  // "-i", "-o", "-c", "-n".
  const STvxAreaRequests &flashRequests() const { return m_flash; }
  // "-bi", "-bo", "-bc", "-bn".
  const STvxAreaRequests &backupRequests() const { return m_backup; }
  // "-xo", "-xc", "-xn".
  const STvxAreaRequests &xmlRequests() const { return m_xml; }
  // "-xf".
  const STvxFileRequest &xmlFromFile() const { return m_xmlFromFile; }

  bool printMemory() const { return m_printMemory; }
  bool eraseMemory() const { return m_eraseMemory; }
  const STvxAddressRange &range() const { return m_range; }
  // Output file of "-q"; empty for standard output.
  const std::string &printFile() const { return m_printFile; }
  // "-wf": the file's bytes written at the address of the main flash.
  const STvxFileRequest &writeFile() const { return m_writeFile; }
  uint32_t writeAddress() const { return m_writeAddress; }

  bool queryMib() const { return m_queryMib; }
  bool setMib() const { return m_setMib; }
  bool addMib() const { return m_addMib; }
  bool deleteMib() const { return m_deleteMib; }
  int mibEditCount() const { return m_mibEditCount; }
  const TvxMibArgument &mib() const { return m_mib; }
  const std::vector<uint8_t> &mibValue() const { return m_mibValue; }

  bool reset() const { return m_reset; }
  bool version() const { return m_version; }
  bool help() const { return m_help; }
  bool suppressPrompts() const { return m_suppressPrompts; }
  bool deviceInfo() const { return m_deviceInfo; }
  bool motpCheck() const { return m_motpCheck; }
  bool securityBitQuery() const { return m_securityBitQuery; }
  bool securityBitLock() const { return m_securityBitLock; }
  bool listDevices() const { return m_listDevices; }
  int verbosity() const { return m_verbosity; }
  // "-si" in KB; 0 lets the flash size be detected.
  uint32_t flashSizeKb() const { return m_flashSizeKb; }
  const TvxManagedConfig &managedConfig() const { return m_managedConfig; }

private:
  void clear();
  bool parseOption(int a_option, std::ostream &a_out, std::ostream &a_err);
  bool parseFileOption(int a_option);
  bool parseRangeOption(int a_option, std::ostream &a_out);
  bool parseWriteFileOption();
  bool parseMibOption(int a_option, std::ostream &a_out);
  bool parseValueOption(int a_option, std::ostream &a_err);
  bool parseFlagOption(int a_option);

  // The next argument when there is one and it does not begin with "-";
  // nullptr otherwise. Taking it advances the cursor.
  const char *takeArgument();

  int m_argc;
  const char *const *m_argv;
  int m_cursor = 0;

  std::string m_folder;
  STvxAreaRequests m_flash;
  STvxAreaRequests m_backup;
  STvxAreaRequests m_xml;
  STvxFileRequest m_xmlFromFile;
  const char *m_devicePort = nullptr;

  bool m_printMemory = false;
  bool m_eraseMemory = false;
  STvxAddressRange m_range;
  std::string m_printFile;
  STvxFileRequest m_writeFile;
  uint32_t m_writeAddress = 0;

  bool m_queryMib = false;
  bool m_setMib = false;
  bool m_addMib = false;
  bool m_deleteMib = false;
  int m_mibEditCount = 0;
  TvxMibArgument m_mib;
  std::vector<uint8_t> m_mibValue;

  bool m_reset = false;
  bool m_version = false;
  bool m_help = false;
  int m_verbosity = 0;
  TvxManagedConfig m_managedConfig;
  bool m_suppressPrompts = false;
  bool m_deviceInfo = false;
  bool m_motpCheck = false;
  bool m_securityBitQuery = false;
  bool m_securityBitLock = false;
  bool m_listDevices = false;
  uint32_t m_flashSizeKb = 0;
};
