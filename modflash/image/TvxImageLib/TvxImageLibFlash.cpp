// Flashing, erasing and backing up sections.
#include "TvxDefaultDbFiles.h"
#include "TvxFileLoader.h"
#include "TvxFlashDataProvider.h"
#include "TvxFlashEraser.h"
#include "TvxFlashValidatingReceiver.h"
#include "TvxImageLibImpl.h"
#include "TvxInterruptGuard.h"
#include "TvxLog.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>

namespace {

// At most two database files may be given, matching the default header and body pair.
constexpr size_t TVX_MAX_DB_FILES = 2;

// Wall-clock seconds with nanosecond fraction. It is used only for the elapsed times printed in
// verbose output.
double now() {
  timespec time{};
  clock_gettime(CLOCK_REALTIME, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Elapsed seconds, single precision, right-aligned in 9 columns.
void printSeconds(std::ostream &a_out, double a_start) {
  a_out << std::setw(9) << static_cast<float>(now() - a_start);
}

// An empty folder leaves the name as it is; for example, "fw" and "a.bin" give "fw/a.bin".
std::string joined(const std::string &a_folder, const std::string &a_name) {
  return a_folder.empty() ? a_name : a_folder + "/" + a_name;
}

// A signal is honoured before a write erases anything. Once the erase is
// made the write goes on to its end: the bytes are in memory (for a MIB edit
// nowhere else), and a section left erased or half written is worse than a
// run that ends a little later. A second signal still ends the process.
bool interruptedBeforeErase() {
  if (!TvxInterruptGuard::interrupted()) return false;
  TVX_LOG_ERROR("Interrupted: nothing more is erased or written");
  return true;
}

// The error_code overload reports any filesystem error as "does not exist" instead of throwing.
bool exists(const std::string &a_path) {
  std::error_code error;
  return std::filesystem::exists(a_path, error);
}

}  // namespace

// Flashes a single firmware image. The file is checked before the connection, so a missing file is
// reported even when no module is open.
int TvxImageLib::flashImage(const std::string &a_folder, const std::string &a_file,
                            uint32_t &a_written, bool a_verbose) {
  a_written = 0;
  if (a_file.empty()) return TVX_LIB_FILE_MISSING;
  dropDatabases();
  TVX_LOG_DEBUG("IMAGE LIB flash: flash image default ");
  if (!a_folder.empty()) TVX_LOG_DEBUG("               from folder %s", a_folder.c_str());
  else TVX_LOG_DEBUG("               from base image name %s", a_file.c_str());
  const std::string path = joined(a_folder, a_file);
  if (!exists(path)) {
    TVX_LOG_ERROR("Image file %s not found", path.c_str());
    return TVX_LIB_FILE_MISSING;
  }
  if (!isOpen()) return TVX_LIB_NOT_CONNECTED;
  if (a_verbose) *m_impl->m_out << "Flash file " << 0 << ": " << path << std::endl;
  return flashFiles(TVX_KIND_FIRMWARE, {path}, a_written, a_verbose);
}

int TvxImageLib::flashDatabases(int a_kind, const std::string &a_folder,
                                const std::vector<std::string> &a_files,
                                uint32_t &a_written, bool a_verbose) {
  a_written = 0;
  // The file count is checked before the kind, so three files give TVX_LIB_TOO_MANY_DB_FILES even
  // for an invalid kind.
  if (a_files.size() > TVX_MAX_DB_FILES) return TVX_LIB_TOO_MANY_DB_FILES;
  if (a_kind < 0 || a_kind >= TVX_DATABASE_KIND_COUNT) return TVX_LIB_UNKNOWN_DB_KIND;
  dropDatabases();
  TVX_LOG_DEBUG("IMAGE LIB DB flash: folder = %s", a_folder.c_str());
  if (!a_folder.empty()) TVX_LOG_DEBUG("           Override folder to %s", a_folder.c_str());
  std::vector<std::string> names = a_files;
  if (!names.empty()) {
    TVX_LOG_DEBUG("           By section names");
    for (size_t i = 0; i < names.size(); ++i)
      TVX_LOG_DEBUG("        Section name %u %s", static_cast<unsigned>(i), names[i].c_str());
  } else {
    // With no explicit files, the kind's default header and body names are used, in that order.
    names = {TVX_DEFAULT_DB_FILES[a_kind].header, TVX_DEFAULT_DB_FILES[a_kind].body};
  }
  std::vector<std::string> paths;
  // Every missing file is logged before returning, not only the first.
  bool missing = false;
  for (const std::string &name : names) {
    paths.push_back(joined(a_folder, name));
    if (!exists(paths.back())) {
      TVX_LOG_ERROR("PDB file %s not found", paths.back().c_str());
      missing = true;
    }
  }
  if (missing) return TVX_LIB_FILE_MISSING;
  if (!isOpen()) return TVX_LIB_NOT_CONNECTED;
  if (a_verbose)
    for (size_t i = 0; i < paths.size(); ++i)
      *m_impl->m_out << "Flash file " << i << ": " << paths[i] << std::endl;
  return flashFiles(a_kind, paths, a_written, a_verbose);
}

int TvxImageLib::flashFiles(int a_kind, const std::vector<std::string> &a_paths,
                            uint32_t &a_written, bool a_verbose) {
  std::vector<uint8_t> buffer;
  // The section's maximum size is the load limit, so files too large for the section fail here
  // with TVX_LIB_FILES_NOT_LOADED.
  if (!tvxLoadFiles(a_paths, TvxFlashLayout::maximumSize(sectionOf(a_kind)), buffer, *m_impl->m_out))
    return TVX_LIB_FILES_NOT_LOADED;
  return flashBuffer(a_kind, buffer.data(), buffer.size(), a_written, a_verbose);
}

// Writes a buffer over a whole section. The steps run in order: validate the section, check the
// connection, check the length, drop the caches, then honour a pending signal. Only after all of
// these does receiver.open erase the section. No signal is checked after the erase.
int TvxImageLib::flashBuffer(int a_kind, const uint8_t *a_bytes, size_t a_length,
                             uint32_t &a_written, bool a_verbose) {
  a_written = 0;
  const int section = sectionOf(a_kind);
  if (section < 0) {
    TVX_LOG_ERROR("PDB section %d is invalid", a_kind);
    return TVX_LIB_INVALID_SECTION;
  }
  if (!isOpen()) return TVX_LIB_NOT_CONNECTED;
  // The receiver takes a 32-bit length, so larger buffers are refused before anything is erased.
  if (a_length > UINT32_MAX) return TVX_LIB_RECEIVER_OPEN_FAILED;
  dropDatabases();
  if (interruptedBeforeErase()) return TVX_LIB_INTERRUPTED;
  TvxFlashValidatingReceiver receiver(section);
  const double start = now();
  // The open result is handed on rather than checked here, so writeOpened still records unrestored
  // ranges and prints the erase time when the erase failed.
  const bool opened = receiver.open(*m_impl->m_agent, static_cast<uint32_t>(a_length));
  return writeOpened(receiver, opened, start, a_kind,
                     std::string("of ") + TvxFlashLayout::sectionName(section), a_bytes, a_length,
                     a_written, a_verbose);
}

// Writes a file's bytes at a raw flash address. The whole flash size is the load limit, and the
// range is checked before any erase. Kind -1 is what the progress listener receives for this
// write.
int TvxImageLib::writeFile(uint32_t a_address, const std::string &a_path,
                           uint32_t &a_written, bool a_verbose) {
  a_written = 0;
  if (!exists(a_path)) {
    TVX_LOG_ERROR("File %s not found", a_path.c_str());
    return TVX_LIB_FILE_MISSING;
  }
  if (!isOpen()) return TVX_LIB_NOT_CONNECTED;
  std::vector<uint8_t> buffer;
  if (!tvxLoadFiles({a_path}, flashBytes(), buffer, *m_impl->m_out)) return TVX_LIB_FILES_NOT_LOADED;
  if (!insideFlash(a_address, static_cast<uint32_t>(buffer.size()))) return TVX_LIB_RANGE_OUTSIDE_FLASH;
  dropDatabases();
  if (interruptedBeforeErase()) return TVX_LIB_INTERRUPTED;
  TvxFlashValidatingReceiver receiver;
  const double start = now();
  const bool opened =
      receiver.openRange(*m_impl->m_agent, a_address, static_cast<uint32_t>(buffer.size()), flashBytes());
  char target[32];
  std::snprintf(target, sizeof target, "at 0x%08X", a_address);
  return writeOpened(receiver, opened, start, -1, target, buffer.data(), buffer.size(), a_written,
                     a_verbose);
}

// Records the erase's unrestored ranges, then writes the bytes in TVX_FLASH_BLOCK pieces,
// reporting progress after each piece. For example, 2.5 blocks give three writes, the last of half
// a block. a_written tracks the bytes accepted, so after a failed block it tells how far the write
// got.
int TvxImageLib::writeOpened(TvxFlashValidatingReceiver &a_receiver, bool a_opened,
                             double a_start, int a_kind, const std::string &a_target,
                             const uint8_t *a_bytes, size_t a_length,
                             uint32_t &a_written, bool a_verbose) {
  noteUnrestored(a_receiver.unrestored());
  if (a_verbose) {
    printSeconds(*m_impl->m_out, a_start);
    *m_impl->m_out << "s Erased flash" << std::endl;
  }
  if (!a_opened) return TVX_LIB_RECEIVER_OPEN_FAILED;

  const double start = now();
  // The listener first sees the total with 0 done. For an empty buffer the loop is skipped and
  // this is the only report.
  report(a_kind, TVX_PROGRESS_WRITING, a_length, 0);
  for (size_t done = 0; done < a_length;) {
    const size_t count = std::min<size_t>(TVX_FLASH_BLOCK, a_length - done);
    if (!a_receiver.write(a_bytes + done, count)) {
      TVX_LOG_ERROR("Failed writing block %s at offset %u", a_target.c_str(), static_cast<unsigned>(done));
      return TVX_LIB_BLOCK_WRITE_FAILED;
    }
    done += count;
    a_written = static_cast<uint32_t>(done);
    report(a_kind, TVX_PROGRESS_WRITING, a_length, done);
  }
  if (a_verbose) {
    printSeconds(*m_impl->m_out, start);
    *m_impl->m_out << "s Wrote " << a_length << " bytes " << a_target << " to flash" << std::endl;
  }
  return TVX_LIB_OK;
}

int TvxImageLib::backupImage(std::ostream &a_out, uint32_t &a_bytes) {
  return backupSection(TVX_KIND_FIRMWARE, a_out, a_bytes);
}

int TvxImageLib::backupDatabase(int a_kind, std::ostream &a_out, uint32_t &a_bytes) {
  if (a_kind < 0 || a_kind >= TVX_DATABASE_KIND_COUNT) return TVX_LIB_UNKNOWN_DB_KIND;
  return backupSection(a_kind, a_out, a_bytes);
}

// Copies a section to a_out block by block, stopping before a block when a signal is pending. It
// succeeds only when the bytes copied equal the provider's section size. On any failure a_bytes
// stays 0, but the blocks already written remain in a_out.
int TvxImageLib::backupSection(int a_kind, std::ostream &a_out, uint32_t &a_bytes) {
  a_bytes = 0;
  const int section = sectionOf(a_kind);
  if (!isOpen()) return TVX_LIB_NOT_CONNECTED;
  TvxFlashDataProvider provider(section);
  if (!provider.open(*m_impl->m_agent)) {
    TVX_LOG_ERROR("Failure opening data provider");
    return TVX_LIB_DEVICE_FAILURE;
  }
  std::vector<uint8_t> block(TVX_FLASH_BLOCK);
  const uint32_t total = provider.sectionSize();
  report(a_kind, TVX_PROGRESS_READING, total, 0);
  uint32_t copied = 0;
  while (provider.good()) {
    if (TvxInterruptGuard::interrupted()) return TVX_LIB_INTERRUPTED;
    const size_t got = provider.read(block.data(), block.size());
    // A read that returns nothing ends the loop; a short section is then caught by the size
    // comparison below.
    if (got == 0) break;
    if (!a_out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(got)))
      return TVX_LIB_OUTPUT_FILE_ERROR;
    copied += static_cast<uint32_t>(got);
    report(a_kind, TVX_PROGRESS_READING, total, copied);
  }
  if (copied != total) {
    TVX_LOG_ERROR("Failure interacting with device");
    return TVX_LIB_DEVICE_FAILURE;
  }
  a_bytes = copied;
  return TVX_LIB_OK;
}

// Erases a raw range inside the flash. Unrestored ranges are recorded and the caches are dropped
// whether or not the erase succeeded.
int TvxImageLib::eraseRange(uint32_t a_start, uint32_t a_length) {
  if (!isOpen()) return TVX_LIB_NOT_CONNECTED;
  if (!insideFlash(a_start, a_length)) return TVX_LIB_RANGE_OUTSIDE_FLASH;
  if (interruptedBeforeErase()) return TVX_LIB_INTERRUPTED;
  // Only the range is cleared: the rest of its erase blocks is kept.
  TvxFlashEraser eraser(*m_impl->m_agent, flashBytes());
  const int status = eraser.erase(TVX_MEMORY_MAIN_FLASH, a_start, a_length, {a_start, a_length});
  noteUnrestored(eraser.unrestored());
  dropDatabases();
  if (status != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Erase of 0x%X bytes at 0x%08X failed (%d)", a_length, a_start, status);
    return TVX_LIB_ERASE_FAILED;
  }
  return TVX_LIB_OK;
}

// Erases the OTP, Config or firmware section; MOTP is refused. The size comes from the section
// header. An unknown size fails, and any other non-valid result (erased or invalid) erases the
// section's maximum size. The fourth argument is the section's whole maximum extent, where
// eraseRange passes only its own range.
int TvxImageLib::eraseSection(int a_kind, uint32_t &a_erased) {
  a_erased = 0;
  if (a_kind != TVX_KIND_OTP && a_kind != TVX_KIND_CONFIG && a_kind != TVX_KIND_FIRMWARE)
    return TVX_LIB_UNKNOWN_ERASE_SECTION;
  if (!isOpen()) return TVX_LIB_NOT_CONNECTED;
  const int section = sectionOf(a_kind);
  uint32_t address = 0, headerSize = 0, size = 0;
  const int result =
      TvxFlashLayout::determineSectionSize(*m_impl->m_agent, section, address, headerSize, size);
  if (result == TVX_SECTION_SIZE_UNKNOWN) {
    TVX_LOG_ERROR("Erase fail: Section size for section %d could not be determined", section);
    return TVX_LIB_ERASE_FAILED;
  }
  if (result != TVX_SECTION_SIZE_VALID) {
    size = TvxFlashLayout::maximumSize(section);
    TVX_LOG_DEBUG("Erase Section: %d is erased or invalid (%d). Erase full section size %08X", section,
                  result, size);
  }
  TvxFlashEraser eraser(*m_impl->m_agent, flashBytes());
  const int status = eraser.erase(TvxFlashLayout::memoryKind(section), address, size,
                                  {address, TvxFlashLayout::maximumSize(section)});
  noteUnrestored(eraser.unrestored());
  dropDatabases();
  if (status != TVX_AGENT_OK) return TVX_LIB_ERASE_FAILED;
  // The erased size is reported only on success.
  a_erased = size;
  return TVX_LIB_OK;
}

// Returns 0 when there is no layout. The 64-bit product avoids overflow; for example, 4194304 KB
// times 1024 is 4 GiB, past uint32_t.
uint64_t TvxImageLib::flashBytes() const {
  return m_impl->m_layout ? uint64_t{m_impl->m_layout->flashSizeKb()} * 1024 : 0;
}

// Without a layout every range is accepted. The end is summed in 64 bits, so a wrapping range
// cannot hide an overrun. For example, start 0x000FF000 with length 0x2000 on a 1024 KB flash
// gives 0x101000, which is past 0x100000, so the range is refused.
bool TvxImageLib::insideFlash(uint32_t a_start, uint32_t a_length) const {
  if (!m_impl->m_layout || uint64_t{a_start} + a_length <= flashBytes()) return true;
  TVX_LOG_ERROR("The range 0x%08X:0x%X reaches past the end of the %u KB flash (0x%08llX); "
                "nothing is sent to the module", a_start, a_length, m_impl->m_layout->flashSizeKb(),
                static_cast<unsigned long long>(flashBytes()));
  return false;
}

// Replaces the previous list, so an erase that kept everything clears it.
void TvxImageLib::noteUnrestored(const std::vector<STvxFlashRange> &a_ranges) {
  m_impl->m_unrestored = a_ranges;
  for (const STvxFlashRange &range : a_ranges)
    TVX_LOG_ERROR("%u bytes at 0x%08X (%s) kept across an erase could not be written back; they "
                  "are saved in %s in the current directory",
                  range.length, range.address, TvxFlashLayout::sectionsIn(range).c_str(),
                  tvxRescueFileName(range).c_str());
}
