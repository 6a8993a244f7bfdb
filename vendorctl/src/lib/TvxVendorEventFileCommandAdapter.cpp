/*
 * Replays a recorded event file through the same decoder as live events. OpenEventFile makes an
 * adapter and opens its reader; StartListening pulls one reassembled binary event at a time and
 * decodes it into the listener.
 */
#include "TvxVendorEventFileCommandAdapter.h"

#include "TvxVendorEventDecoder.h"
#include "TvxVendorLib.h"
#include "TvxVendorLog.h"

bool TvxVendorEventFileCommandAdapter::Unsupported(const char *a_operation) {
  TvxVendorDiagnostic("Error: Commands not supported when reading events from file: %s\n", a_operation);
  return false;
}

bool TvxVendorEventFileCommandAdapter::StartListening(TvxVendorEventListener *a_listener) {
  if (a_listener == nullptr) return false;
  // A message is a binary event like a live one, decoded the same way.
  while (!m_stop) {
    std::span<const uint8_t> event = m_reader.NextEvent();
    // An empty span means either the end of the file or a bad message; both end the replay, which
    // still answers true.
    if (event.empty()) break;
    TvxVendorEventDecode(event.data(), event.size(), *a_listener);
  }
  return true;
}

TvxCommandIface *TvxVendorLib::OpenEventFile(const std::string &a_path) {
  auto *adapter = new TvxVendorEventFileCommandAdapter();
  // On a failed open the adapter is deleted, so the caller gets either an opened interface it owns
  // or nullptr.
  if (!adapter->Open(a_path)) {
    delete adapter;
    return nullptr;
  }
  return adapter;
}
