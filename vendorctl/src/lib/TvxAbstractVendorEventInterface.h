// The vendor event transport: waits for events, validates and decodes them
// and hands each binary event (TvxVendorEvents.h) to one callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// a_event: the binary event, a_size bytes (at least the 14-byte header and
// its payload); valid only during the call.
using TvxVendorEventCallback = void (*)(const uint8_t *a_event, size_t a_size, void *a_user);

class TvxAbstractVendorEventInterface {
public:
  virtual ~TvxAbstractVendorEventInterface() = default;
  // All return a vendor status (TvxVendorStatus.h).
  virtual int PollAndDispatch() = 0;
  virtual int SetEventCallback(TvxVendorEventCallback a_callback, void *a_user) = 0;
  virtual int ClearEventCallback() = 0;
  virtual std::string GetStatistics() = 0;
};
