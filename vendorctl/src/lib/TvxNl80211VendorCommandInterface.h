// Vendor commands over nl80211: one NL80211_CMD_VENDOR message per command
// on the open interface, with NL80211_ATTR_IFINDEX, NL80211_ATTR_VENDOR_ID
// 0x02a5c3, NL80211_ATTR_VENDOR_SUBCMD 127 and NL80211_ATTR_VENDOR_DATA: the
// 8-byte header (u16 command id, byte2, byte3, u32 0; little-endian) and the
// segments. The vendor data, and each segment, is at most 2048 bytes.
//
// Checks, in this order and before anything is sent: 4 when not open; 1
// for a null segment list, a count of 0 or a segment without data; 7 for a
// segment over 2048 bytes or a header and payload over 2048 bytes. A
// command given a reply buffer whose exchange brought no vendor data
// answers 9 (no data available).
#pragma once

#include "TvxAbstractVendorCommandInterface.h"
#include "TvxVendorInterfaceLinux.h"

#include <memory>
#include <string>

class TvxNl80211VendorCommandInterface : public TvxAbstractVendorCommandInterface {
public:
  TvxNl80211VendorCommandInterface();
  ~TvxNl80211VendorCommandInterface() override = default;
  TvxNl80211VendorCommandInterface(const TvxNl80211VendorCommandInterface &) = delete;
  TvxNl80211VendorCommandInterface &operator=(const TvxNl80211VendorCommandInterface &) = delete;

  // 0; 6 when already open; 10 when the netlink handle cannot be made.
  int Open(const std::string &a_interface) { return m_link.Open(a_interface); }
  // 0; 4 when not open.
  int Close() { return m_link.Close(); }
  bool IsOpen() const { return m_link.IsOpen(); }

  int SendCommand(uint16_t a_commandId, uint8_t a_byte2, uint8_t a_byte3,
                  const STvxVendorCommandSegment *a_segments, size_t a_count) override;
  int SendCommandWithReply(uint16_t a_commandId, uint8_t a_byte2, uint8_t a_byte3,
                           const STvxVendorCommandSegment *a_segments, size_t a_count, uint8_t *a_reply,
                           size_t &a_replySize) override;
  // The same for a probe whose refusal is an answer: a failed exchange is
  // not logged when a_quiet is set.
  int SendCommandWithReply(uint16_t a_commandId, uint8_t a_byte2, uint8_t a_byte3,
                           const STvxVendorCommandSegment *a_segments, size_t a_count, uint8_t *a_reply,
                           size_t &a_replySize, bool a_quiet);

private:
  int Send(uint16_t a_commandId, uint8_t a_byte2, uint8_t a_byte3, const STvxVendorCommandSegment *a_segments,
           size_t a_count, uint8_t *a_reply, size_t *a_replySize, bool a_quiet = false);

  TvxNl80211Link m_link;
  std::unique_ptr<uint8_t[]> m_message;
};
