// The flash actions of the command session: print, erase, XML output,
// backups and flashing.
#include "TvxCommandSession.h"

#include "TvxLog.h"
#include "TvxOutputFile.h"
#include "STvxFlashRange.h"

#include <cstdio>
#include <filesystem>
#include "TvxResultCodes.h"

namespace {

struct STvxDatabasePart {
  const STvxFileRequest STvxAreaRequests::*request;
  int kind;
  const char *name;  // in "<n> bytes of <name> image saved to <file>"
};

// The databases in the order OTP, Config, MOTP.
constexpr STvxDatabasePart TVX_DATABASE_PARTS[] = {
    {&STvxAreaRequests::otp, TVX_KIND_OTP, "OTP "},
    {&STvxAreaRequests::config, TVX_KIND_CONFIG, "Config "},
    {&STvxAreaRequests::motp, TVX_KIND_MOTP, "MOTP "},
};

}  // namespace

// Output files appear only when complete (TvxOutputFile): a failed read
// leaves none. Standard output is checked as the files are.
int TvxCommandSession::printMemory(const STvxAddressRange &a_range, const std::string &a_file) {
  TvxOutputFile file(a_file, m_out);
  if (!file.open()) return setResult(TVX_RESULT_INVALID_FILE, file.failure());
  const int status = m_library.printRange(a_range.start, a_range.length, file.stream());
  if (status == TVX_LIB_OUTPUT_FILE_ERROR) return outputFailed(file, TVX_RESULT_DEBUG_COMMAND_FAILED);
  if (status != TVX_LIB_OK) return failWithLibrary(TVX_RESULT_DEBUG_COMMAND_FAILED, status, "Print memory");
  if (!file.commit()) return setResult(TVX_RESULT_DEBUG_COMMAND_FAILED, file.failure());
  return setResult(TVX_RESULT_OK);
}

int TvxCommandSession::outputFailed(TvxOutputFile &a_file, int a_code) {
  // A stream in error is never committed: this only tells what failed.
  if (a_file.commit() || a_file.failure().empty()) return setResult(a_code);
  return setResult(a_code, a_file.failure());
}

int TvxCommandSession::eraseMemory(const STvxAddressRange &a_range, bool a_reset) {
  const int status = m_library.eraseRange(a_range.start, a_range.length);
  if (status != TVX_LIB_OK) return failWithLibrary(TVX_RESULT_DEBUG_COMMAND_FAILED, status, "Erase memory");
  if (a_reset && m_library.reset() != TVX_LIB_OK) {
    m_err << "ERROR: Issue reset failed" << std::endl;
    return setResult(TVX_RESULT_RESET_FAILED);
  }
  return setResult(TVX_RESULT_OK);
}

int TvxCommandSession::writeFile(uint32_t a_address, const std::string &a_file, bool a_reset) {
  uint32_t written = 0;
  const int status = m_library.writeFile(a_address, a_file, written, true);
  if (status == TVX_LIB_FILE_MISSING || status == TVX_LIB_FILES_NOT_LOADED) {
    TVX_LOG_ERROR("Write of %s at 0x%08X failed with image library code %d", a_file.c_str(), a_address,
                  status);
    return setResult(TVX_RESULT_INVALID_FILE);
  }
  if (status != TVX_LIB_OK) return failWithLibrary(TVX_RESULT_DEBUG_COMMAND_FAILED, status, "Write file");
  // A rescue file written back where it came from (its name tells the
  // address and length) has done its work: the bytes are on the flash again
  // and verified. Left in place, it would hold up a later erase once its
  // range is written with other bytes.
  const std::string base = std::filesystem::path(a_file).filename().string();
  if (base == tvxRescueFileName({a_address, written})) {
    if (std::remove(a_file.c_str()) == 0) TVX_LOG_INFO("The rescue file %s is written back and removed", a_file.c_str());
    else TVX_LOG_WARNING("The rescue file %s is written back but cannot be removed", a_file.c_str());
  }
  if (a_reset && m_library.reset() != TVX_LIB_OK) {
    m_err << "ERROR: Issue reset failed" << std::endl;
    return setResult(TVX_RESULT_RESET_FAILED);
  }
  return setResult(TVX_RESULT_OK);
}

int TvxCommandSession::outputDatabaseXml(const STvxAreaRequests &a_requests) {
  setResult(TVX_RESULT_OK);
  for (const STvxDatabasePart &part : TVX_DATABASE_PARTS) {
    const STvxFileRequest &request = a_requests.*part.request;
    if (!request.requested) continue;
    TvxOutputFile file(request.file, m_out);
    if (!file.open()) return setResult(TVX_RESULT_INVALID_FILE, file.failure());
    const int status = m_library.writeDatabaseXml(part.kind, file.stream());
    if (status == TVX_LIB_OUTPUT_FILE_ERROR) return outputFailed(file, TVX_RESULT_PDB_XML_FAILED);
    if (status != TVX_LIB_OK) return failWithLibrary(TVX_RESULT_PDB_XML_FAILED, status, "Database XML output");
    if (!file.commit()) return setResult(TVX_RESULT_PDB_XML_FAILED, file.failure());
  }
  return m_resultCode;
}

// A backup goes through its output file: a failed read leaves the older
// backup of that name as it was.
int TvxCommandSession::backupInto(const STvxFileRequest &a_request, int a_kind, int a_code,
                                  const std::string &a_saved) {
  if (a_request.file.empty()) return setResult(TVX_RESULT_INVALID_FILE);
  TvxOutputFile file(a_request.file);
  if (!file.open()) return setResult(a_code, file.failure());
  uint32_t bytes = 0;
  const int status = a_kind == TVX_KIND_FIRMWARE ? m_library.backupImage(file.stream(), bytes)
                                                 : m_library.backupDatabase(a_kind, file.stream(), bytes);
  if (status == TVX_LIB_OUTPUT_FILE_ERROR) return outputFailed(file, a_code);
  if (status != TVX_LIB_OK)
    return failWithLibrary(a_code, status, a_kind == TVX_KIND_FIRMWARE ? "Image backup" : "Database backup");
  if (!file.commit()) return setResult(a_code, file.failure());
  m_out << bytes << a_saved << a_request.file << std::endl;
  return TVX_RESULT_OK;
}

int TvxCommandSession::backup(const STvxAreaRequests &a_requests) {
  setResult(TVX_RESULT_OK);
  if (a_requests.image.requested)
    backupInto(a_requests.image, TVX_KIND_FIRMWARE, TVX_RESULT_BACKUP_IMAGE_FAILED,
               " bytes of firmware image saved to ");
  for (const STvxDatabasePart &part : TVX_DATABASE_PARTS) {
    const STvxFileRequest &request = a_requests.*part.request;
    if (request.requested)
      backupInto(request, part.kind, TVX_RESULT_PDB_XML_FAILED,
                 std::string(" bytes of ") + part.name + "image saved to ");
  }
  return m_resultCode;
}

int TvxCommandSession::flash(const std::string &a_folder, const STvxAreaRequests &a_requests,
                             bool a_reset) {
  setResult(TVX_RESULT_OK);
  uint32_t written = 0;
  if (a_requests.image.requested) {
    const int status = m_library.flashImage(a_folder, a_requests.image.file, written, true);
    if (status != TVX_LIB_OK) return failWithLibrary(TVX_RESULT_FLASH_IMAGE_FAILED, status, "Flash image");
  }
  const std::pair<const STvxFileRequest *, std::pair<int, int>> databases[] = {
      {&a_requests.otp, {TVX_KIND_OTP, TVX_RESULT_WRITE_OTP_FAILED}},
      {&a_requests.motp, {TVX_KIND_MOTP, TVX_RESULT_WRITE_MOTP_FAILED}},
      {&a_requests.config, {TVX_KIND_CONFIG, TVX_RESULT_WRITE_CONFIG_FAILED}}};
  for (const auto &[request, part] : databases) {
    if (!request->requested) continue;
    std::vector<std::string> files;
    if (!request->file.empty()) files.push_back(request->file);
    const int status = m_library.flashDatabases(part.first, a_folder, files, written, true);
    if (status != TVX_LIB_OK) return failWithLibrary(part.second, status, "Flash database");
  }
  if (a_reset) {
    const int status = m_library.reset();
    if (status != TVX_LIB_OK) return failWithLibrary(TVX_RESULT_RESET_FAILED, status, "Reset");
  }
  return m_resultCode;
}
