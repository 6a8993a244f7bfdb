/*
 * Reads and writes the simulated driver's netlink messages. tvxSimParseAttrs indexes an attribute
 * stream into STvxSimAttr views that point into the caller's buffer, so the buffer must outlive
 * the map. TvxSimNlWriter appends the nlmsghdr, an optional genlmsghdr and attributes to one
 * growing vector and pads each piece to 4 bytes. Nest lengths and the message length are patched
 * in later by endNest and finish, so finish comes last. tvxSimNlError builds the error or
 * acknowledgement reply from a request's header.
 */
#include "TvxSimNlMessage.h"

#include <cstring>
#include <linux/genetlink.h>
#include <linux/netlink.h>

uint32_t STvxSimAttr::u32() const {
  uint32_t value = 0;
  // A shorter payload fills only the low bytes and the rest stay zero: the 2 bytes 34 12 give
  // 0x1234 on a little-endian host.
  memcpy(&value, data, length < 4 ? length : 4);
  return value;
}

std::string STvxSimAttr::text() const {
  // Without a NUL the whole payload becomes the text.
  const void *nul = memchr(data, 0, length);
  return std::string(reinterpret_cast<const char *>(data),
                     nul != nullptr ? static_cast<const uint8_t *>(nul) - data : length);
}

bool tvxSimParseAttrs(const uint8_t *a_data, size_t a_length,
                      std::map<uint16_t, STvxSimAttr> &a_attrs) {
  size_t offset = 0;
  // Stops once fewer than NLA_HDRLEN bytes remain, ignoring any trailing bytes.
  while (a_length - offset >= NLA_HDRLEN) {
    nlattr header;
    memcpy(&header, a_data + offset, sizeof header);
    // nla_len includes the 4-byte header. A length below that, or one past the remaining bytes,
    // ends parsing with false, and attributes already stored stay in the map.
    if (header.nla_len < NLA_HDRLEN || header.nla_len > a_length - offset) return false;
    // The mask strips the nested and byte-order flag bits, so a nested attribute is keyed by its
    // plain type.
    a_attrs[header.nla_type & NLA_TYPE_MASK] =
        STvxSimAttr{a_data + offset + NLA_HDRLEN, static_cast<size_t>(header.nla_len - NLA_HDRLEN)};
    offset += NLA_ALIGN(header.nla_len);
    // The last attribute may lack padding, so the aligned step can pass the end; stopping here
    // keeps a_length - offset from wrapping around.
    if (offset > a_length) break;
  }
  return true;
}

TvxSimNlWriter::TvxSimNlWriter(uint16_t a_type, uint16_t a_flags, uint32_t a_seq,
                               uint32_t a_port) {
  // The length stays 0 until finish patches it.
  nlmsghdr header{0, a_type, a_flags, a_seq, a_port};
  putRaw(&header, sizeof header);
}

TvxSimNlWriter::TvxSimNlWriter(uint16_t a_type, uint16_t a_flags, uint32_t a_seq,
                               uint32_t a_port, uint8_t a_command, uint8_t a_version)
    : TvxSimNlWriter(a_type, a_flags, a_seq, a_port) {
  genlmsghdr genl{a_command, a_version, 0};
  putRaw(&genl, sizeof genl);
}

void TvxSimNlWriter::putRaw(const void *a_data, size_t a_length) {
  const auto *bytes = static_cast<const uint8_t *>(a_data);
  m_bytes.insert(m_bytes.end(), bytes, bytes + a_length);
  // Pads after each piece so the next header starts 4-aligned: a 5-byte string adds 3 zero bytes.
  m_bytes.resize(NLMSG_ALIGN(m_bytes.size()), 0);
}

void TvxSimNlWriter::put(uint16_t a_type, const void *a_data, size_t a_length) {
  // The header's length excludes padding, as netlink expects; putRaw pads the payload afterwards.
  nlattr header{static_cast<uint16_t>(NLA_HDRLEN + a_length), a_type};
  size_t start = m_bytes.size();
  m_bytes.resize(start + NLA_HDRLEN);
  memcpy(m_bytes.data() + start, &header, sizeof header);
  if (a_length > 0) putRaw(a_data, a_length);
}

void TvxSimNlWriter::putString(uint16_t a_type, const std::string &a_value) {
  // The size includes the terminating NUL.
  put(a_type, a_value.c_str(), a_value.size() + 1);
}

size_t TvxSimNlWriter::beginNest(uint16_t a_type) {
  size_t offset = m_bytes.size();
  // Writes an empty header with NLA_F_NESTED set; endNest later patches in the real length.
  put(static_cast<uint16_t>(a_type | NLA_F_NESTED), nullptr, 0);
  return offset;
}

void TvxSimNlWriter::endNest(size_t a_offset) {
  // The length covers the nest header and every child up to the current end, padding included;
  // nla_len is the header's first field.
  auto length = static_cast<uint16_t>(m_bytes.size() - a_offset);
  memcpy(m_bytes.data() + a_offset, &length, sizeof length);
}

const TvxSimBytes &TvxSimNlWriter::finish() {
  auto length = static_cast<uint32_t>(m_bytes.size());
  // nlmsg_len is the header's first field.
  memcpy(m_bytes.data(), &length, sizeof length);
  return m_bytes;
}

TvxSimBytes tvxSimNlError(const uint8_t *a_request, int a_error) {
  nlmsghdr request;
  memcpy(&request, a_request, sizeof request);
  // NLM_F_CAPPED marks that only the request's header is echoed, not its payload.
  TvxSimNlWriter writer(NLMSG_ERROR, NLM_F_CAPPED, request.nlmsg_seq,
                        request.nlmsg_pid);
  nlmsgerr error{};
  error.error = a_error;
  error.msg = request;
  // The payload is the error number followed by a copy of the request header; 0 makes it an
  // acknowledgement.
  writer.putRaw(&error, sizeof error);
  return writer.finish();
}
