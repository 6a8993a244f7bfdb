#include "TvxFlashEraser.h"

#include "TvxAgent.h"
#include "TvxLog.h"
#include "TvxTestSwitch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t TVX_ERASED = 0xFF;
// Erased gaps shorter than this stay inside a run written back: programming
// 0xFF changes nothing and costs less than another command.
constexpr size_t TVX_RUN_GAP = 32;

struct STvxKeptRun {
  STvxFlashRange range;
  std::vector<uint8_t> bytes;
};

// The runs of a kept piece that are not erased.
void collectRuns(uint32_t a_address, const std::vector<uint8_t> &a_bytes, std::vector<STvxKeptRun> &a_runs) {
  size_t at = 0;
  while (at < a_bytes.size()) {
    while (at < a_bytes.size() && a_bytes[at] == TVX_ERASED) ++at;
    if (at == a_bytes.size()) break;
    size_t end = at, gap = 0;
    for (size_t i = at; i < a_bytes.size() && gap < TVX_RUN_GAP; ++i) {
      if (a_bytes[i] == TVX_ERASED) {
        ++gap;
      } else {
        gap = 0;
        end = i + 1;
      }
    }
    STvxKeptRun run;
    run.range = {a_address + static_cast<uint32_t>(at), static_cast<uint32_t>(end - at)};
    run.bytes.assign(a_bytes.begin() + static_cast<long>(at), a_bytes.begin() + static_cast<long>(end));
    a_runs.push_back(std::move(run));
    at = end;
  }
}

// Up to a_limit bytes of the file; false when it cannot be read.
bool readHeld(const std::string &a_name, size_t a_limit, std::vector<uint8_t> &a_held) {
  const int fd = open(a_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  a_held.assign(a_limit, 0);
  size_t got = 0;
  bool good = true;
  for (ssize_t n; got < a_held.size() && (n = read(fd, a_held.data() + got, a_held.size() - got)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      good = false;
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  a_held.resize(got);
  return good;
}

// Whether the flash's bytes may be what writing the rescue file back left:
// programming only clears bits, so a write-back that stopped early leaves
// every bit that the file has set still set. Bytes with a bit cleared that
// the file has set were written by something else after it (a flash of the
// section the file belongs to): the file is then stale.
bool mayBeItsWriteBack(const std::vector<uint8_t> &a_held, const std::vector<uint8_t> &a_flash) {
  if (a_held.size() != a_flash.size()) return true;
  for (size_t i = 0; i < a_held.size(); ++i)
    if ((a_flash[i] & a_held[i]) != a_held[i]) return false;
  return true;
}

// Moves a stale rescue file to "<name>.stale" (or ".stale-2", ...), never
// over another file; false when no free name is found or the move fails.
bool setAside(const std::string &a_name, std::string &a_aside) {
  for (int number = 1; number <= 100; ++number) {
    a_aside = a_name + ".stale";
    if (number > 1) a_aside.append("-").append(std::to_string(number));
    if (link(a_name.c_str(), a_aside.c_str()) == 0) return unlink(a_name.c_str()) == 0;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Writes the run's bytes to its rescue file, durably. False (logged) when
// it cannot be written; no partial file is left then. The rescue file of an
// earlier run that failed is never replaced by other bytes: the erase waits
// until its bytes are written back or the file is moved away, unless the
// flash shows that its bytes were replaced since (the file is then moved
// aside, never removed).
bool saveRescue(const STvxKeptRun &a_run, bool &a_created) {
  const std::string name = tvxRescueFileName(a_run.range);
  a_created = false;
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    std::vector<uint8_t> held;
    const bool read = readHeld(name, a_run.bytes.size() + 1, held);
    if (read && held == a_run.bytes) return true;
    std::string aside;
    if (!read || mayBeItsWriteBack(held, a_run.bytes) || !setAside(name, aside)) {
      TVX_LOG_ERROR("The rescue file %s of an earlier erase holds other bytes than 0x%08X..0x%08X now "
                    "does; the block is not erased until they are written back or the file is moved "
                    "away", name.c_str(), a_run.range.address,
                    static_cast<uint32_t>(a_run.range.end() - 1));
      return false;
    }
    TVX_LOG_WARNING("The rescue file %s of an earlier erase is older than the bytes now at 0x%08X (they "
                    "were written since); it is kept as %s", name.c_str(), a_run.range.address,
                    aside.c_str());
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  bool saved = fd >= 0;
  for (size_t done = 0; saved && done < a_run.bytes.size();) {
    const ssize_t put = write(fd, a_run.bytes.data() + done, a_run.bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    saved = put > 0;
    if (saved) done += static_cast<size_t>(put);
  }
  saved = saved && fsync(fd) == 0;
  const int error = errno;
  if (fd >= 0 && close(fd) != 0) saved = false;
  a_created = saved;
  if (saved) return true;
  TVX_LOG_ERROR("Unable to save the %u bytes at 0x%08X kept across the erase to %s: %s; the block "
                "is not erased", a_run.range.length, a_run.range.address, name.c_str(), strerror(error));
  if (fd >= 0) unlink(name.c_str());
  return false;
}

}  // namespace

int TvxFlashEraser::erase(int a_kind, uint32_t a_address, uint32_t a_length,
                          const STvxFlashRange &a_target) {
  m_unrestored.clear();
  if (a_kind == TVX_MEMORY_SECURITY_BIT) return m_agent.erase(a_kind, a_address, a_length);
  if (a_length == 0) return TVX_AGENT_OK;
  const uint64_t end = uint64_t{a_address} + a_length;
  // Consecutive pieces in blocks wholly inside the target go out as one erase.
  uint64_t directStart = 0, directEnd = 0;
  for (uint64_t block = a_address / TVX_ERASE_BLOCK * TVX_ERASE_BLOCK; block < end;
       block += TVX_ERASE_BLOCK) {
    const uint64_t blockEnd = std::min(block + TVX_ERASE_BLOCK, std::max(m_flashBytes, end));
    const uint64_t start = std::max<uint64_t>(a_address, block);
    const uint64_t stop = std::min(end, blockEnd);
    std::vector<STvxFlashRange> keep;
    if (block < a_target.address)
      keep.push_back({static_cast<uint32_t>(block),
                      static_cast<uint32_t>(std::min<uint64_t>(a_target.address, blockEnd) - block)});
    if (blockEnd > a_target.end()) {
      const uint64_t from = std::max(block, a_target.end());
      keep.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(blockEnd - from)});
    }
    if (keep.empty()) {
      if (directEnd != start) {
        if (const int status = eraseDirect(a_kind, directStart, directEnd); status != TVX_AGENT_OK)
          return status;
        directStart = start;
      }
      directEnd = stop;
      continue;
    }
    if (const int status = eraseDirect(a_kind, directStart, directEnd); status != TVX_AGENT_OK)
      return status;
    directStart = directEnd = 0;
    if (const int status = eraseKeeping(a_kind, start, stop, keep); status != TVX_AGENT_OK)
      return status;
  }
  return eraseDirect(a_kind, directStart, directEnd);
}

int TvxFlashEraser::eraseDirect(int a_kind, uint64_t a_start, uint64_t a_end) {
  if (a_end <= a_start) return TVX_AGENT_OK;
  return m_agent.erase(a_kind, static_cast<uint32_t>(a_start), static_cast<size_t>(a_end - a_start));
}

int TvxFlashEraser::eraseKeeping(int a_kind, uint64_t a_start, uint64_t a_end,
                                 const std::vector<STvxFlashRange> &a_keep) {
  std::vector<STvxKeptRun> runs;
  for (const STvxFlashRange &piece : a_keep) {
    std::vector<uint8_t> bytes(piece.length);
    const int status = m_agent.read(a_kind, piece.address, bytes.data(), bytes.size());
    if (status != TVX_AGENT_OK) {
      TVX_LOG_ERROR("Unable to read the %u bytes at 0x%08X to keep across the erase (%d)",
                    piece.length, piece.address, status);
      return status;
    }
    collectRuns(piece.address, bytes, runs);
  }
  std::vector<bool> created(runs.size(), false);
  const bool noRescue = tvxTestSwitch("no-rescue");
  for (size_t i = 0; i < runs.size() && !noRescue; ++i) {
    bool made = false;
    if (!saveRescue(runs[i], made)) {
      for (size_t j = 0; j < i; ++j)
        if (created[j]) unlink(tvxRescueFileName(runs[j].range).c_str());
      return TVX_AGENT_FAILURE;
    }
    created[i] = made;
  }
  for (const STvxKeptRun &run : runs) m_unrestored.push_back(run.range);
  TVX_LOG_DEBUG("Erase 0x%08X..0x%08X keeps %zu run(s) of data beside it",
                static_cast<uint32_t>(a_start), static_cast<uint32_t>(a_end - 1), runs.size());
  if (const int status = eraseDirect(a_kind, a_start, a_end); status != TVX_AGENT_OK) return status;

  std::vector<uint8_t> back;
  for (size_t i = 0; i < runs.size(); ++i) {
    const STvxKeptRun &run = runs[i];
    int status = m_agent.write(a_kind, run.range.address, run.bytes.data(), run.bytes.size());
    if (status != TVX_AGENT_OK) {
      TVX_LOG_ERROR("Unable to write back the %u kept bytes at 0x%08X (%d)", run.range.length,
                    run.range.address, status);
      return status;
    }
    back.assign(run.bytes.size(), 0);
    status = m_agent.read(a_kind, run.range.address, back.data(), back.size());
    if (status != TVX_AGENT_OK || back != run.bytes) {
      TVX_LOG_ERROR("The %u kept bytes at 0x%08X do not read back as they were (%d)",
                    run.range.length, run.range.address, status);
      return status != TVX_AGENT_OK ? status : TVX_AGENT_ERROR_ANSWER;
    }
    m_unrestored.erase(std::find(m_unrestored.begin(), m_unrestored.end(), run.range));
    // The file of an earlier failed erase stays: its failure message told the
    // user to write it back, and that command must still find it.
    if (created[i]) unlink(tvxRescueFileName(run.range).c_str());
  }
  return TVX_AGENT_OK;
}
