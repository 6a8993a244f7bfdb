// Counters of the event transport: written by the listener thread, read by
// any thread (GetStatistics), hence atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum TvxEventRejection : int {
  TVX_REJECT_NO_SUCH_INTERFACE,
  TVX_REJECT_MISMATCHED_INTERFACE,
  TVX_REJECT_WRONG_EVENT_TYPE,
  TVX_REJECT_MISSING_VENDOR_ID,
  TVX_REJECT_WRONG_VENDOR_ID,
  TVX_REJECT_NO_DATA,
  TVX_REJECT_PAYLOAD_TOO_SMALL,
  TVX_REJECT_PAYLOAD_TOO_LARGE,
  TVX_REJECT_PARSING_ERROR,
  TVX_REJECT_DECODING_ERROR,
  TVX_REJECT_INVALID_SIZE,
  TVX_REJECT_INVALID_PAYLOAD_SIZE,
  TVX_REJECT_COUNT,
};

struct STvxVendorEventStatistics {
  std::atomic<uint32_t> totalEvents{0};
  std::atomic<uint32_t> totalEventBytes{0};
  std::atomic<uint32_t> payloadBytes{0};
  std::atomic<uint32_t> dispatched{0};
  std::atomic<uint32_t> rejected[TVX_REJECT_COUNT]{};
  // Events the kernel dropped because the receive buffer was full.
  std::atomic<uint32_t> lost{0};

  // "Name: count" lines: the four totals, then each non-zero rejection
  // counter and the lost events, when any, with "Error: " in front.
  std::string Text() const;
};
