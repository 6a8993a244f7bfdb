// One run's work against one radio module: listing and connecting to
// modules, running the single action the command line asked for, and keeping
// the result code and message that the program reports.
//
// Every operation returns its result code (0 = success) and also keeps it
// with its message. The operations on a module need a connection made by
// connect(); without one they fail with their own result code.
#pragma once

#include "STvxAddressRange.h"
#include "STvxFileRequest.h"
#include "TvxDeviceDescription.h"
#include "TvxCdcAssist.h"
#include "TvxImageLib.h"
#include "TvxManagedConfig.h"
#include "TvxMibAddress.h"
#include "TvxUserInput.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

class TvxOutputFile;

class TvxCommandSession {
public:
  // The library and the user input are borrowed. Reports go to a_out, the
  // few messages of an action's own to a_err.
  TvxCommandSession(TvxImageLib &a_library, TvxUserInput &a_userInput,
                    const TvxManagedConfig &a_managedConfig, std::ostream &a_out = std::cout,
                    std::ostream &a_err = std::cerr);
  virtual ~TvxCommandSession() = default;
  TvxCommandSession(const TvxCommandSession &) = delete;
  TvxCommandSession &operator=(const TvxCommandSession &) = delete;

  int resultCode() const { return m_resultCode; }
  const std::string &resultMessage() const { return m_resultMessage; }

  // Prints the modules present ("-l").
  int listDevices();
  // Converts a binary settings database file to XML on the output ("-xf").
  // Needs no module.
  int convertPdbFileToXml(const std::string &a_file);

  // Asked between the steps of switching a managed module into CDC mode and
  // while waiting for its port: true stops the switch, and what it changed
  // is undone.
  void setStopCheck(TvxCdcAssist::StopCheck a_check) { m_cdcAssist.setStopCheck(std::move(a_check)); }

  bool connect(const TvxDeviceDescription &a_device);
  int disconnect(const TvxDeviceDescription &a_device);
  bool connected() const { return m_connected; }

  // The actions, one per run.
  int deviceInfo();                                   // "-t"
  int motpAvailable();                                // "-nq"
  int securityBitQuery();                             // "-kq"
  int securityBitLock();                              // "-kl"; fails when the lock fails
  int printMemory(const STvxAddressRange &a_range, const std::string &a_file);  // "-q"
  int eraseMemory(const STvxAddressRange &a_range, bool a_reset);               // "-e"
  int writeFile(uint32_t a_address, const std::string &a_file, bool a_reset);    // "-wf"
  int queryMib(const TvxMibArgument &a_mib);                                     // "-m"
  int setMib(const TvxMibArgument &a_mib, const std::vector<uint8_t> &a_value);  // "-s"
  int addMib(const TvxMibArgument &a_mib, const std::vector<uint8_t> &a_value);  // "-a"
  int deleteMib(const TvxMibArgument &a_mib);                                    // "-x"
  // "-xo", "-xc", "-xn": the requested databases in the order OTP, Config, MOTP.
  int outputDatabaseXml(const STvxAreaRequests &a_requests);
  // "-bi", "-bo", "-bc", "-bn": all requested backups are attempted.
  int backup(const STvxAreaRequests &a_requests);
  // "-i", "-o", "-n", "-c" in that order, stopping at the first failure,
  // then the reset when asked for.
  int flash(const std::string &a_folder, const STvxAreaRequests &a_requests, bool a_reset);

protected:
  // Keeps the code with its message from the result table.
  int setResult(int a_code);
  // Keeps the code with an operation's own text.
  int setResult(int a_code, const std::string &a_message);

private:
  // Keeps the code with its table message and logs the library's code.
  int failWithLibrary(int a_code, int a_libraryCode, const char *a_action);
  // One backup into its file; a failure keeps a_code (and is the session's
  // result), a success prints the byte count, a_saved and the file name.
  int backupInto(const STvxFileRequest &a_request, int a_kind, int a_code, const std::string &a_saved);
  // Keeps a_code with the text that names the output that could not be
  // written.
  int outputFailed(TvxOutputFile &a_file, int a_code);
  // Tells on the error output which data beside a failed erase may be lost.
  void reportUnrestored();
  // The serial number and product id that a module in its boot loader keeps
  // in its OTP database.
  bool readBootloaderIdentity(const TvxDeviceDescription &a_device, std::string &a_productId,
                              std::string &a_serialNumber);
  // False (with the "Unsupported database Id" text kept under a_code) when
  // the address's selector names no database.
  bool databaseOf(const TvxMibArgument &a_mib, int a_code);
  // "-t" step 6: a board text MIB of the OTP, printed when it can be read.
  void printBoardText(const char *a_label, uint8_t a_entry);
  // One MIB edit: the field must exist (and, for a set, have the value's
  // length) before the library writes the database back.
  int editMib(const TvxMibArgument &a_mib, const std::vector<uint8_t> *a_value, bool a_add);

  TvxImageLib &m_library;
  // The questions of the device actions use it.
  [[maybe_unused]] TvxUserInput &m_userInput;
  // Switches a module without a serial port of its own into CDC mode.
  TvxCdcAssist m_cdcAssist;
  std::ostream &m_out;
  std::ostream &m_err;
  int m_resultCode = 0;
  std::string m_resultMessage;
  bool m_connected = false;
  TvxDeviceDescription m_device;
  bool m_manualCdc = false;  // CDC was switched on for this run and is undone at disconnect
};
