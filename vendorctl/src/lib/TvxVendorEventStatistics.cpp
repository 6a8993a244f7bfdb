/*
 * Formats the transport counters as "Name: count" lines, adding error lines only for counters that
 * are non-zero.
 */
#include "TvxVendorEventStatistics.h"

std::string STvxVendorEventStatistics::Text() const {
  // Indexed by TvxEventRejection, so these texts must stay in the enum's order.
  static const char *const reasons[TVX_REJECT_COUNT] = {
      "No such interface",   "Mismatched interface",   "Wrong event type", "Missing vendor id",
      "Wrong vendor id",     "Event has no data",      "Event payload too small",
      "Event payload too large", "Parsing error",      "Decoding error",   "Invalid size",
      "Invalid payload size"};
  // Each atomic counter is loaded on its own as it is passed here, so on a busy transport the
  // lines may come from slightly different moments.
  auto countLine = [](const std::string &a_name, uint32_t a_count) {
    return a_name + ": " + std::to_string(a_count) + "\n";
  };
  std::string text = countLine("Total event count", totalEvents) + countLine("Total event bytes", totalEventBytes) +
                     countLine("Event payload bytes", payloadBytes) + countLine("Dispatched event count", dispatched);
  for (int i = 0; i < TVX_REJECT_COUNT; ++i)
    if (rejected[i] != 0) text += countLine(std::string("Error: ") + reasons[i], rejected[i]);
  if (lost != 0) text += countLine("Error: Lost events", lost);
  return text;
}
