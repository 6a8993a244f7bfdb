/*
 * Holds the Security Bit bytes in an array and mirrors each accepted write to the file, when one
 * is set.
 */
#include "TvxSimSecurityBits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

bool TvxSimSecurityBits::open(const std::string &a_path, std::string &a_error) {
  // Erased first, so a short file leaves the rest at 0xFF.
  m_bytes.fill(0xFF);
  m_path = a_path;
  if (m_path.empty()) return true;
  std::ifstream in(m_path, std::ios::binary);
  if (in) {
    in.read(reinterpret_cast<char *>(m_bytes.data()), m_bytes.size());
    return true;
  }
  // A missing file is created holding the erased bytes.
  if (!save()) {
    a_error = "cannot create Security Bit file " + m_path + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool TvxSimSecurityBits::save() const {
  if (m_path.empty()) return true;
  std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(m_bytes.data()), m_bytes.size());
  return static_cast<bool>(out);
}

bool TvxSimSecurityBits::read(uint32_t a_offset, uint8_t *a_out, size_t a_count) const {
  // inRange refuses any range past 176 bytes without overflowing: offset 170 allows at most 6
  // bytes.
  if (!inRange(a_offset, a_count)) return false;
  std::copy_n(m_bytes.begin() + a_offset, a_count, a_out);
  return true;
}

bool TvxSimSecurityBits::write(uint32_t a_offset, const uint8_t *a_data, size_t a_count) {
  if (m_locked || !inRange(a_offset, a_count)) return false;
  std::copy_n(a_data, a_count, m_bytes.begin() + a_offset);
  // Each accepted write rewrites the whole file.
  return save();
}
