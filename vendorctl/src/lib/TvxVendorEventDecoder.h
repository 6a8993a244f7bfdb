// Decoding of a validated binary event (TvxVendorEvents.h) by its id into
// the record of the listener's handler. A payload of the wrong size is
// logged and the dispatch fails; DBSC sub-types of the wrong size and
// unknown sub-types are logged but do not fail; unknown ids are ignored.
#pragma once

#include "TvxVendorEventListener.h"

#include <cstddef>
#include <cstdint>

// a_event holds a_size >= 14 + payload length bytes. False: a failed dispatch.
bool TvxVendorEventDecode(const uint8_t *a_event, size_t a_size, TvxVendorEventListener &a_listener);
