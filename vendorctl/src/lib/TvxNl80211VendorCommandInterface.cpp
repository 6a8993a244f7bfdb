/*
 * Builds each vendor command in one reusable buffer, an 8-byte header followed by the caller's
 * segments in order, and hands it to TvxNetlinkVendorExchange with a handler that fills the
 * caller's reply buffer. All three public send methods go through Send and differ only in whether
 * a reply buffer and size are passed and whether failures are logged. Because m_message is shared,
 * calls on one object must not overlap; TvxManagedIface serialises them with its mutex.
 */
#include "TvxNl80211VendorCommandInterface.h"

#include "TvxVendorInterfaceLinux.h"
#include "TvxVendorReply.h"
#include "TvxVendorStatus.h"

#include <cstring>

TvxNl80211VendorCommandInterface::TvxNl80211VendorCommandInterface()
    : m_message(new uint8_t[TVX_VENDOR_DATA_MAX]) {}

int TvxNl80211VendorCommandInterface::SendCommand(uint16_t a_commandId, uint8_t a_byte2, uint8_t a_byte3,
                                                  const STvxVendorCommandSegment *a_segments, size_t a_count) {
  return Send(a_commandId, a_byte2, a_byte3, a_segments, a_count, nullptr, nullptr);
}

int TvxNl80211VendorCommandInterface::SendCommandWithReply(uint16_t a_commandId, uint8_t a_byte2,
                                                           uint8_t a_byte3,
                                                           const STvxVendorCommandSegment *a_segments,
                                                           size_t a_count, uint8_t *a_reply,
                                                           size_t &a_replySize) {
  return Send(a_commandId, a_byte2, a_byte3, a_segments, a_count, a_reply, &a_replySize);
}

int TvxNl80211VendorCommandInterface::SendCommandWithReply(uint16_t a_commandId, uint8_t a_byte2,
                                                           uint8_t a_byte3,
                                                           const STvxVendorCommandSegment *a_segments,
                                                           size_t a_count, uint8_t *a_reply, size_t &a_replySize,
                                                           bool a_quiet) {
  return Send(a_commandId, a_byte2, a_byte3, a_segments, a_count, a_reply, &a_replySize, a_quiet);
}

int TvxNl80211VendorCommandInterface::Send(uint16_t a_commandId, uint8_t a_byte2, uint8_t a_byte3,
                                           const STvxVendorCommandSegment *a_segments, size_t a_count,
                                           uint8_t *a_reply, size_t *a_replySize, bool a_quiet) {
  // Capacity comes from *a_replySize and is forced to 0 when there is no buffer, so the handler
  // never writes through null.
  STvxVendorReplyBuffer reply{a_reply, a_replySize != nullptr ? *a_replySize : 0, 0};
  if (a_reply == nullptr) reply.capacity = 0;
  // Cleared before any check, so every early return reports zero bytes received.
  if (a_replySize != nullptr) *a_replySize = 0;
  if (!m_link.IsOpen()) return TVX_VENDOR_NO_DEVICE;
  if (a_segments == nullptr || a_count == 0) return TVX_VENDOR_INVALID_PARAMETER;
  for (size_t i = 0; i < a_count; ++i)
    if (a_segments[i].data == nullptr || a_segments[i].length == 0) return TVX_VENDOR_INVALID_PARAMETER;
  size_t total = TVX_VENDOR_HEADER_SIZE;
  for (size_t i = 0; i < a_count; ++i) {
    // Compared with the remaining room instead of adding first, so a huge length cannot wrap the
    // sum. E.g. with a limit of 2048 and a total of 8, segments of 1000 and 1040 fit exactly, and
    // one byte more fails.
    if (a_segments[i].length > TVX_VENDOR_DATA_MAX || a_segments[i].length > TVX_VENDOR_DATA_MAX - total)
      return TVX_VENDOR_PAYLOAD_TOO_LARGE;
    total += a_segments[i].length;
  }

  uint8_t *data = m_message.get();
  // Command id little-endian in bytes 0 and 1; bytes 4 to 7 are always zero.
  data[0] = static_cast<uint8_t>(a_commandId);
  data[1] = static_cast<uint8_t>(a_commandId >> 8);
  data[2] = a_byte2;
  data[3] = a_byte3;
  memset(data + 4, 0, 4);
  size_t used = TVX_VENDOR_HEADER_SIZE;
  for (size_t i = 0; i < a_count; ++i) {
    memcpy(data + used, a_segments[i].data, a_segments[i].length);
    used += a_segments[i].length;
  }

  const int result = TvxNetlinkVendorExchange(m_link.Handle(), data, used, TvxVendorReplyHandler, &reply, a_quiet);
  // Written back whatever the result, so a failed exchange still reports how much reply data
  // arrived.
  if (a_replySize != nullptr) *a_replySize = reply.size;
  // A command that returns data and got none (an acknowledgement only, or a
  // reply without vendor data) has no answer to give.
  if (result == 0 && a_reply != nullptr && !reply.vendorData) return TVX_VENDOR_NO_DATA;
  // Netlink results are mapped to the TVX_VENDOR status codes used by the callers.
  return TvxVendorStatusFromNetlink(result);
}
