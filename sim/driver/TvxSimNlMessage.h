// Netlink messages as the simulated driver reads and writes them: a bounded
// reader of attribute streams and a writer that lays out nlmsghdr, genlmsghdr
// and attributes with the kernel's 4-byte alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using TvxSimBytes = std::vector<uint8_t>;

// One attribute's payload inside a message the reader was given.
struct STvxSimAttr {
  const uint8_t *data = nullptr;
  size_t length = 0;
  uint32_t u32() const;
  std::string text() const;  // up to the first NUL
};

// Parses a stream of attributes; the last attribute of a type wins. Stops at
// the first attribute whose length runs past the end (false then).
bool tvxSimParseAttrs(const uint8_t *a_data, size_t a_length,
                      std::map<uint16_t, STvxSimAttr> &a_attrs);

class TvxSimNlWriter {
public:
  // Starts a message with a generic netlink header.
  TvxSimNlWriter(uint16_t a_type, uint16_t a_flags, uint32_t a_seq, uint32_t a_port,
                 uint8_t a_command, uint8_t a_version);
  // A message without generic netlink header (NLMSG_ERROR, NLMSG_DONE).
  TvxSimNlWriter(uint16_t a_type, uint16_t a_flags, uint32_t a_seq, uint32_t a_port);

  void put(uint16_t a_type, const void *a_data, size_t a_length);
  void putU16(uint16_t a_type, uint16_t a_value) { put(a_type, &a_value, 2); }
  void putU32(uint16_t a_type, uint32_t a_value) { put(a_type, &a_value, 4); }
  void putString(uint16_t a_type, const std::string &a_value);
  void putRaw(const void *a_data, size_t a_length);
  // Nesting: returns the offset to hand to endNest.
  size_t beginNest(uint16_t a_type);
  void endNest(size_t a_offset);
  // The finished message (length field filled in).
  const TvxSimBytes &finish();

private:
  TvxSimBytes m_bytes;
};

// NLMSG_ERROR answering a request header: 0 is an acknowledgement.
TvxSimBytes tvxSimNlError(const uint8_t *a_request, int a_error);
