// The radio's vendor commands (the envelope of TvxVendorEnvelope.h): the
// vendor data is an 8-byte header (u16 command id, then zeros) and the
// command's payload, little-endian. The handler decodes the payload, changes
// the radio's state and says what to answer: an error (negative errno, as
// the kernel puts it into NLMSG_ERROR), reply bytes for NL80211_ATTR_VENDOR_DATA
// and the events that follow the acknowledgement.
//
//   id  command                payload                               reply
//    1  power mode             u8 mode (0 active, 1 power save)      -
//   14  set MIB                4 address bytes, value bytes          -
//   15  add block ack          MAC(6), u32 TID, u32 window (1..64)    -
//   20  delete block ack       MAC(6), u32 TID                       -
//   21  link measurement req.  MAC(6), 0, u8 Tx power, u8 max power  -   (events 20, 21)
//   24  query MIB              4 address bytes                       value bytes
//   25  block ack status       MAC(6), u32 TID                       u32 1 active, 0 not
//   29  device reset           u8 0                                  -   (event 24)
//   30  aiming mode            enable [, channel [, MAC(6)]]         -
//   32  crash logs             u8 destination (1 log, 2 reply), type crash text (dest. 2)
//   33  firmware logs          u8 enable                             -
//   34  DBSC                   enable [, channel, MAC(6)]            -
//   35  query notif. filter    u16 0, u16 id (0xFFFF: capacity)      22-byte record
//   36  set notif. filter      u16 0, u16 id, u8 remove, u8 0, 16 definition bytes
//
// Unknown ids answer -EOPNOTSUPP, malformed payloads and unknown MIBs,
// filters or sessions -EINVAL.
#pragma once

#include "TvxSimNlMessage.h"
#include "TvxSimRadio.h"
#include "TvxVendorEnvelope.h"

#include <cstdint>
#include <vector>

// An event the radio emits: its id and payload (the common header is built
// when it is sent).
struct STvxSimRadioEvent {
  uint8_t id = 0;
  TvxSimBytes payload;
};

struct STvxSimVendorResult {
  int error = 0;
  TvxSimBytes reply;
  bool hasReply = false;
  std::vector<STvxSimRadioEvent> events;
};

class TvxSimVendorCommands {
public:
  static constexpr size_t TVX_FILTER_RECORD_SIZE = 22;

  // a_data: the whole vendor data (header and payload).
  static STvxSimVendorResult handle(TvxSimRadio &a_radio, const uint8_t *a_data, size_t a_length);
  // The 27-byte link measurement report the radio answers a request with.
  static TvxSimBytes linkReport(const TvxSimMac &a_peer, uint8_t a_txPower);
};
