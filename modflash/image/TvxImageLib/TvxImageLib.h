// The image library: everything the command session does with a radio module
// goes through this facade. Its state lives in the private implementation
// (TvxImageLibImpl.h); the operations are spread over files by subject:
// connection and module queries (TvxImageLib.cpp), flashing, erasing and
// backups (TvxImageLibFlash.cpp), databases and MIBs (TvxImageLibDatabase.cpp),
// printing (TvxImageLibPrint.cpp) and signature checks (TvxImageLibVerify.cpp).
//
// The library owns the serial device (from start to stop), and from open to
// close the agent, the flash layout and a cache of the three databases read
// from the module; the cache is dropped whenever any section is written or
// erased. Flash writes go through the validating receiver (erase, write in
// blocks of 8192 bytes, each read back and compared), reads through the
// flash section provider.
#pragma once

#include "STvxFlashRange.h"
#include "TvxDeviceDescription.h"
#include "TvxDeviceDetect.h"
#include "TvxDeviceLister.h"
#include "TvxImageLibCodes.h"
#include "TvxMibAddress.h"

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

class TvxDataProvider;
class TvxFlashValidatingReceiver;
class TvxPdbEntry;
class TvxPdbRecord;

// Called with (library kind, direction, total bytes, bytes done).
using TvxProgressListener = std::function<void(int, int, uint64_t, uint64_t)>;

// What device information reads from the module's databases.
struct STvxDeviceInformation {
  std::string serialNumber;      // OTP 60-1-1-2, UTF-16 on the module
  uint16_t productId = 0;        // OTP 60-2-1-6
  bool productIdKnown = false;
  std::string motpSerialNumber;  // MOTP 60-9-1-1 (empty without Security Bit access)
  uint8_t radioType = 0;         // Config 62-1-1-1
  bool radioTypeKnown = false;
};

class TvxImageLib {
public:
  static constexpr uint32_t TVX_FLASH_BLOCK = 8192;

  // The lister is where the device list comes from (USB discovery in the
  // program, an in-memory list in tests); the scan paths are where the
  // serial device finds the modules' ports.
  explicit TvxImageLib(std::unique_ptr<TvxDeviceLister> a_lister, STvxUsbScanPaths a_paths = {});
  virtual ~TvxImageLib();
  TvxImageLib(const TvxImageLib &) = delete;
  TvxImageLib &operator=(const TvxImageLib &) = delete;

  // Starts the library (creates the serial device). A non-zero size (KB)
  // replaces flash size detection.
  int start(uint32_t a_flashSizeOverrideKb);
  // Closes any connection and releases what start set up.
  int stop();
  bool isStarted() const;
  // 0 while the flash size is detected from the module.
  uint32_t flashSizeOverrideKb() const;

  void setVerbosity(int a_level);
  // Verbose reports ("Flash file 0: ...", timings) go here (standard output
  // by default).
  void setOutput(std::ostream &a_out);
  void setProgressListener(TvxProgressListener a_listener);

  // Fills a_devices with the modules present now. A scan that met an error
  // is logged; the modules it did find are still listed.
  int deviceList(std::vector<TvxDeviceDescription> &a_devices);

  // Connection: opens the port (the only module's when a_port is empty),
  // creates and greets the agent and computes the layout.
  int open(const std::string &a_port, std::string &a_deviceName, uint32_t &a_flashSizeKb);
  int close();
  bool isOpen() const;
  // "Bootloader" or "UMAC"; "" while not open.
  std::string agentName() const;
  bool getVariant(uint32_t &a_hwVariant, uint32_t &a_productVariant);

  // Flashing.
  int flashImage(const std::string &a_folder, const std::string &a_file, uint32_t &a_written,
                 bool a_verbose);
  // With no names the kind's default header and body files are loaded.
  int flashDatabases(int a_kind, const std::string &a_folder, const std::vector<std::string> &a_files,
                     uint32_t &a_written, bool a_verbose);
  int flashBuffer(int a_kind, const uint8_t *a_bytes, size_t a_length, uint32_t &a_written,
                  bool a_verbose);

  // Signature check of an image (not part of flashing).
  int verifyImageFile(const std::string &a_folder, const std::string &a_file, uint32_t &a_signature);
  int verifyBuffer(const uint8_t *a_bytes, size_t a_length, uint32_t &a_signature);

  // Backups copy the whole current section, header included, to the
  // stream (TVX_LIB_OUTPUT_FILE_ERROR when it cannot take them); the caller
  // keeps what a failed backup wrote from its file.
  int backupImage(std::ostream &a_out, uint32_t &a_bytes);
  int backupDatabase(int a_kind, std::ostream &a_out, uint32_t &a_bytes);

  // Erases clear only what was asked for: the bytes that share an erase
  // block with the section or range are kept (read, erased, written back,
  // verified). Ranges that reach past the flash's end are refused
  // (TVX_LIB_RANGE_OUTSIDE_FLASH) before anything is sent.
  int eraseSection(int a_kind, uint32_t &a_erased);
  int eraseRange(uint32_t a_start, uint32_t a_length);
  int printRange(uint32_t a_start, uint32_t a_length, std::ostream &a_out);
  // Writes the bytes of a file at a_address of the main flash as the flash
  // writes do (the range erased, its blocks' other bytes kept, each block
  // read back); a rescue file goes back where it came from. A range that
  // reaches past the flash's end is refused before anything is sent.
  int writeFile(uint32_t a_address, const std::string &a_path, uint32_t &a_written, bool a_verbose);
  // Data beside the target that the last erase (of a flash, an edit or an
  // erase) cleared and could not write back because the module failed: it
  // may be lost and must be flashed again. Empty after every good erase.
  std::vector<STvxFlashRange> unrestoredRanges() const;
  // The names of the sections a range overlaps ("Firmware, OTP").
  static std::string sectionsIn(const STvxFlashRange &a_range);

  int reset();
  bool securityBitLockQuery(bool &a_locked);
  bool securityBitLock();
  bool motpAvailable();
  int versionQuery(std::string &a_version);

  // Databases (kinds 0 OTP, 1 Config, 2 MOTP), read from the module once
  // and cached.
  int queryMibLength(int a_kind, const TvxMibAddress &a_mib, uint32_t &a_length);
  int queryMib(int a_kind, const TvxMibAddress &a_mib, uint8_t *a_buffer, size_t a_capacity,
               uint32_t &a_length);
  // Edits write the whole database back (verbose: with timing lines).
  int setMib(int a_kind, const TvxMibAddress &a_mib, const std::vector<uint8_t> &a_value);
  int addMib(int a_kind, const TvxMibAddress &a_mib, const std::vector<uint8_t> &a_value);
  int deleteMib(int a_kind, const TvxMibAddress &a_mib);
  int writeDatabaseXml(int a_kind, std::ostream &a_out);

  // Opens a_port for the time of the call when no connection is open.
  int deviceInformation(const std::string &a_port, STvxDeviceInformation &a_info);

  // "libtvximage: 0.0.0 <build date> <build time> build"
  static std::string versionText();

private:
  class TvxImageLibImpl;

  // The flash section a library kind lives in; -1 for unknown kinds.
  static int sectionOf(int a_kind);
  int backupSection(int a_kind, std::ostream &a_out, uint32_t &a_bytes);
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
  void report(int a_kind, int a_direction, uint64_t a_total, uint64_t a_done) const;
  std::string portName() const;
  // The flash size in bytes (0 without a layout).
  uint64_t flashBytes() const;
  // False (logged) when the range reaches past the flash's end.
  bool insideFlash(uint32_t a_start, uint32_t a_length) const;
  // Keeps (and logs) what the last erase could not restore.
  void noteUnrestored(const std::vector<STvxFlashRange> &a_ranges);

  std::unique_ptr<TvxImageLibImpl> m_impl;
};
