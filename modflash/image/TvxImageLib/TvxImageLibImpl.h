// Private state of the image library (not part of its interface). The
// operations are spread over files by subject: connection and module
// queries (TvxImageLibImpl.cpp), flashing, erasing and backups
// (TvxImageLibFlash.cpp), databases and MIBs (TvxImageLibDatabase.cpp),
// printing (TvxImageLibPrint.cpp) and signature checks (TvxImageLibVerify.cpp).
#pragma once

#include "TvxAgent.h"
#include "TvxFlashLayout.h"
#include "TvxFlashValidatingReceiver.h"
#include "TvxImageLib.h"
#include "TvxPdbRecord.h"
#include "TvxSerialDevice.h"

#include <array>

class TvxImageLib::TvxImageLibImpl {
public:
  TvxImageLibImpl(std::unique_ptr<TvxDeviceLister> a_lister, STvxUsbScanPaths a_paths);
  virtual ~TvxImageLibImpl();

  int start(uint32_t a_flashSizeOverrideKb);
  int stop();
  bool isStarted() const { return m_started; }
  uint32_t flashSizeOverrideKb() const { return m_flashSizeOverrideKb; }
  void setOutput(std::ostream &a_out) { m_out = &a_out; }
  void setProgressListener(TvxProgressListener a_listener) { m_progress = std::move(a_listener); }
  int deviceList(std::vector<TvxDeviceDescription> &a_devices);

  int open(const std::string &a_port, std::string &a_deviceName, uint32_t &a_flashSizeKb);
  int close();
  bool isOpen() const { return m_agent && m_layout; }
  std::string agentName() const { return m_agent ? m_agent->name() : ""; }
  bool getVariant(uint32_t &a_hwVariant, uint32_t &a_productVariant);

  int flashImage(const std::string &a_folder, const std::string &a_file, uint32_t &a_written,
                 bool a_verbose);
  int flashDatabases(int a_kind, const std::string &a_folder, const std::vector<std::string> &a_files,
                     uint32_t &a_written, bool a_verbose);
  int flashBuffer(int a_kind, const uint8_t *a_bytes, size_t a_length, uint32_t &a_written,
                  bool a_verbose);
  int verifyImageFile(const std::string &a_folder, const std::string &a_file, uint32_t &a_signature);
  int verifyBuffer(const uint8_t *a_bytes, size_t a_length, uint32_t &a_signature);
  int backupSection(int a_kind, const std::string &a_path, uint32_t &a_bytes);
  int eraseSection(int a_kind, uint32_t &a_erased);
  int eraseRange(uint32_t a_start, uint32_t a_length);
  int printRange(uint32_t a_start, uint32_t a_length, std::ostream &a_out);
  int writeFile(uint32_t a_address, const std::string &a_path, uint32_t &a_written, bool a_verbose);

  int reset();
  bool securityBitLockQuery(bool &a_locked);
  bool securityBitLock();
  bool motpAvailable();
  int versionQuery(std::string &a_version);

  int queryMibLength(int a_kind, const TvxMibAddress &a_mib, uint32_t &a_length);
  int queryMib(int a_kind, const TvxMibAddress &a_mib, uint8_t *a_buffer, size_t a_capacity,
               uint32_t &a_length);
  int setMib(int a_kind, const TvxMibAddress &a_mib, const std::vector<uint8_t> &a_value);
  int addMib(int a_kind, const TvxMibAddress &a_mib, const std::vector<uint8_t> &a_value);
  int deleteMib(int a_kind, const TvxMibAddress &a_mib);
  int writeDatabaseXml(int a_kind, std::ostream &a_out);
  int deviceInformation(const std::string &a_port, STvxDeviceInformation &a_info);

  const std::vector<STvxFlashRange> &unrestored() const { return m_unrestored; }

  // The flash section a library kind lives in; -1 for unknown kinds.
  static int sectionOf(int a_kind);

private:
  int verifyProvider(TvxDataProvider &a_provider, uint32_t &a_signature);
  void dropDatabases();
  // The database of a kind, from the cache or read from the module.
  int database(int a_kind, TvxPdbRecord *&a_record);
  // The entry of a MIB in the database of a kind.
  int findMib(int a_kind, const TvxMibAddress &a_mib, const TvxPdbEntry *&a_entry);
  // The same for the MIB edits: only OTP and Config, on an open module.
  int editableDatabase(int a_kind, TvxPdbRecord *&a_record);
  // Serialises an edited database and writes it back.
  int writeBack(int a_kind, TvxPdbRecord &a_record, int a_failure, const char *a_message);
  // Loads the files (in order) into one buffer and flashes it as the kind.
  int flashFiles(int a_kind, const std::vector<std::string> &a_paths, uint32_t &a_written,
                 bool a_verbose);
  // Writes the bytes through a receiver whose open (begun at a_start, its
  // result a_opened) erased their place; a_target names it in the lines.
  int writeOpened(TvxFlashValidatingReceiver &a_receiver, bool a_opened, double a_start, int a_kind,
                  const std::string &a_target, const uint8_t *a_bytes, size_t a_length,
                  uint32_t &a_written, bool a_verbose);
  void report(int a_kind, int a_direction, uint64_t a_total, uint64_t a_done) const {
    if (m_progress) m_progress(a_kind, a_direction, a_total, a_done);
  }
  std::string portName() const;
  // The flash size in bytes (0 without a layout).
  uint64_t flashBytes() const;
  // False (logged) when the range reaches past the flash's end.
  bool insideFlash(uint32_t a_start, uint32_t a_length) const;
  // Keeps (and logs) what the last erase could not restore.
  void noteUnrestored(const std::vector<STvxFlashRange> &a_ranges);

  std::unique_ptr<TvxDeviceLister> m_lister;
  STvxUsbScanPaths m_paths;
  std::vector<TvxDeviceDescription> m_devices;  // the last list handed out
  uint32_t m_flashSizeOverrideKb = 0;
  bool m_started = false;
  std::ostream *m_out = &std::cout;
  TvxProgressListener m_progress;

  std::unique_ptr<TvxSerialDevice> m_serial;
  std::unique_ptr<TvxAgent> m_agent;
  std::unique_ptr<TvxFlashLayout> m_layout;
  std::string m_port;
  std::array<std::unique_ptr<TvxPdbRecord>, TVX_DATABASE_KIND_COUNT> m_databases;
  std::vector<STvxFlashRange> m_unrestored;
};
