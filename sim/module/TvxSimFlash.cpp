/*
 * Keeps the simulated flash in a file and imitates NOR behaviour on it with positioned reads and
 * writes. Erasing fills with 0xFF, programming ANDs new bytes into the old ones, and addresses are
 * masked to the power-of-two size. open must succeed before any other call, since every method
 * uses the descriptor and m_size it sets.
 */
#include "TvxSimFlash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool isPowerOfTwo(uint64_t a_value) { return a_value != 0 && (a_value & (a_value - 1)) == 0; }

// Writes 0xFF over [a_from, a_to) in chunks of at most one block; filling from 100 KB to 1 MB
// takes fifteen writes.
bool fillErased(int a_fd, uint64_t a_from, uint64_t a_to) {
  std::vector<uint8_t> erased(TvxSimFlash::TVX_BLOCK_SIZE, 0xFF);
  while (a_from < a_to) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(erased.size(), a_to - a_from));
    if (pwrite(a_fd, erased.data(), count, static_cast<off_t>(a_from)) != static_cast<ssize_t>(count))
      return false;
    a_from += count;
  }
  return true;
}

}  // namespace

TvxSimFlash::~TvxSimFlash() {
  if (m_fd >= 0) close(m_fd);
}

bool TvxSimFlash::open(const std::string &a_path, uint32_t a_sizeBytes, std::string &a_error) {
  // With no path, O_TMPFILE gives an unnamed file under /tmp that disappears when the descriptor
  // closes.
  if (a_path.empty())
    m_fd = ::open("/tmp", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  else
    m_fd = ::open(a_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (m_fd < 0) {
    a_error = "cannot open flash file " + a_path + ": " + strerror(errno);
    return false;
  }
  struct stat st {};
  fstat(m_fd, &st);
  uint64_t existing = static_cast<uint64_t>(st.st_size);
  // An explicit size wins, else the existing file's size, else 1 MB for an empty or new file.
  uint64_t size = a_sizeBytes != 0 ? a_sizeBytes : existing;
  if (size == 0) size = 1024 * 1024;
  // A power of two is required because wrap masks with m_size - 1; 2 GB still fits m_size as
  // 0x80000000.
  if (!isPowerOfTwo(size) || size < TVX_BLOCK_SIZE || size > (uint64_t{1} << 31)) {
    a_error = "flash size must be a power of two from 64 KB to 2 GB";
    return false;
  }
  // Only the missing tail is erased, so preloaded content is kept.
  if (existing < size && !fillErased(m_fd, existing, size)) {
    a_error = "cannot fill flash file " + a_path + ": " + strerror(errno);
    return false;
  }
  m_size = static_cast<uint32_t>(size);
  return true;
}

bool TvxSimFlash::read(uint32_t a_address, uint8_t *a_out, size_t a_count) const {
  for (size_t done = 0; done < a_count;) {
    uint32_t at = wrap(a_address + static_cast<uint32_t>(done));
    // A range that runs past the end is split and continues at address 0. With 1 MB of flash, 0x20
    // bytes from 0xFFFF0 are read as 0x10 at 0xFFFF0 and 0x10 at 0.
    size_t count = std::min<size_t>(a_count - done, m_size - at);
    if (pread(m_fd, a_out + done, count, at) != static_cast<ssize_t>(count)) return false;
    done += count;
  }
  return true;
}

bool TvxSimFlash::programByte(uint32_t a_address, uint8_t a_value) {
  uint8_t old = 0;
  if (pread(m_fd, &old, 1, a_address) != 1) return false;
  // Programming can only clear bits: old 0xF0 with new 0x3C stores 0x30.
  uint8_t stored = old & a_value;
  return pwrite(m_fd, &stored, 1, a_address) == 1;
}

bool TvxSimFlash::program(uint32_t a_address, const uint8_t *a_data, size_t a_count) {
  uint32_t page = wrap(a_address) & ~(TVX_PAGE_SIZE - 1);
  uint32_t offset = a_address % TVX_PAGE_SIZE;
  // Bytes past the page end wrap to its start, so 0x20 bytes at 0x1F0 land on 0x1F0-0x1FF, then
  // 0x100-0x10F.
  for (size_t i = 0; i < a_count; ++i)
    if (!programByte(page + static_cast<uint32_t>((offset + i) % TVX_PAGE_SIZE), a_data[i]))
      return false;
  return true;
}

bool TvxSimFlash::programLinear(uint32_t a_address, const uint8_t *a_data, size_t a_count) {
  // Reads the old range with the same wrapping as read, ANDs the data into it, then writes it back
  // chunk by chunk at the wrapped addresses.
  std::vector<uint8_t> old(a_count);
  if (!read(a_address, old.data(), a_count)) return false;
  for (size_t i = 0; i < a_count; ++i) old[i] &= a_data[i];
  for (size_t done = 0; done < a_count;) {
    uint32_t at = wrap(a_address + static_cast<uint32_t>(done));
    size_t count = std::min<size_t>(a_count - done, m_size - at);
    if (pwrite(m_fd, old.data() + done, count, at) != static_cast<ssize_t>(count)) return false;
    done += count;
  }
  return true;
}

bool TvxSimFlash::eraseBlock(uint32_t a_address) {
  // Rounds down to the block start, so 0x12345 erases 0x10000 to 0x1FFFF.
  uint32_t block = wrap(a_address) & ~(TVX_BLOCK_SIZE - 1);
  return fillErased(m_fd, block, uint64_t{block} + TVX_BLOCK_SIZE);
}
