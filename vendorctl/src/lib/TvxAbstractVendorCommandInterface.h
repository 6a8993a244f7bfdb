// The vendor command transport. A command is its vendor command id, header
// bytes 2 and 3 (always 0 from this library) and a list of segments whose
// concatenation is the payload after the 8-byte header.
#pragma once

#include <cstddef>
#include <cstdint>

struct STvxVendorCommandSegment {
  const void *data = nullptr;
  size_t length = 0;
};

class TvxAbstractVendorCommandInterface {
public:
  virtual ~TvxAbstractVendorCommandInterface() = default;
  // Both return a vendor status (TvxVendorStatus.h).
  virtual int SendCommand(uint16_t a_commandId, uint8_t a_byte2, uint8_t a_byte3,
                          const STvxVendorCommandSegment *a_segments, size_t a_count) = 0;
  // a_replySize: the capacity on entry, the reply bytes stored on return.
  virtual int SendCommandWithReply(uint16_t a_commandId, uint8_t a_byte2, uint8_t a_byte3,
                                   const STvxVendorCommandSegment *a_segments, size_t a_count,
                                   uint8_t *a_reply, size_t &a_replySize) = 0;
};
