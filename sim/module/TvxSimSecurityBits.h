// The 176-byte Security Bit memory of the simulated module (it holds the
// MOTP database). Only the UMAC reaches it; it is written in place (no bit
// clearing), cannot be erased, and refuses writes once locked. Kept in a file
// when one is given, else in memory; a new file starts erased (0xFF).
#pragma once

#include <array>
#include <cstdint>
#include <string>

class TvxSimSecurityBits {
public:
  static constexpr uint32_t TVX_SIZE = 176;

  bool open(const std::string &a_path, std::string &a_error);
  bool read(uint32_t a_offset, uint8_t *a_out, size_t a_count) const;
  bool write(uint32_t a_offset, const uint8_t *a_data, size_t a_count);
  void setLocked(bool a_locked) { m_locked = a_locked; }
  bool locked() const { return m_locked; }

private:
  bool inRange(uint32_t a_offset, size_t a_count) const {
    return a_offset <= TVX_SIZE && a_count <= TVX_SIZE - a_offset;
  }
  bool save() const;

  std::array<uint8_t, TVX_SIZE> m_bytes{};
  std::string m_path;
  bool m_locked = false;
};
