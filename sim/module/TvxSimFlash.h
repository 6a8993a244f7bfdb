// SPI NOR flash of the simulated radio module, kept in a file so that tests
// can preload and inspect it.
//
// Erased bytes read 0xFF; erasing works on whole 64 KB blocks; programming
// only clears bits (the stored byte becomes old AND new). Addresses wrap at
// the flash size (a power of two), as the chip ignores the upper bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TvxSimFlash {
public:
  static constexpr uint32_t TVX_BLOCK_SIZE = 0x10000;
  static constexpr uint32_t TVX_PAGE_SIZE = 256;

  TvxSimFlash() = default;
  ~TvxSimFlash();
  TvxSimFlash(const TvxSimFlash &) = delete;
  TvxSimFlash &operator=(const TvxSimFlash &) = delete;

  // Opens (or creates, erased) the flash file. A size of 0 takes the size of
  // an existing file (1 MB for a new one). A shorter file is extended with
  // erased bytes. Without a path the flash lives in an unnamed temporary file.
  bool open(const std::string &a_path, uint32_t a_sizeBytes, std::string &a_error);
  uint32_t size() const { return m_size; }

  bool read(uint32_t a_address, uint8_t *a_out, size_t a_count) const;
  // Page program: the data wraps inside the 256-byte page of the address.
  bool program(uint32_t a_address, const uint8_t *a_data, size_t a_count);
  // Programs a range without page wrapping (memory-mapped writes).
  bool programLinear(uint32_t a_address, const uint8_t *a_data, size_t a_count);
  // Erases the 64 KB block that holds the address.
  bool eraseBlock(uint32_t a_address);

private:
  uint32_t wrap(uint32_t a_address) const { return a_address & (m_size - 1); }
  bool programByte(uint32_t a_address, uint8_t a_value);

  int m_fd = -1;
  uint32_t m_size = 0;
};
