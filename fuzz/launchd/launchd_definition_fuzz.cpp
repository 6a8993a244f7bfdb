// Service definitions ("/etc/launchd/..." and "/tmp/launchd/...") read as
// each of the three service kinds, and uevent definitions ("/etc/evdefs/"),
// all from the same text. An accepted definition keeps its bounds.
#include <cstdint>
#include <cstdlib>

#include "event-netlink.h"
#include "service-definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > SERVICE_DEFINITION_MAX) return 0;  // longer files are refused before parsing
  const char *text = reinterpret_cast<const char *>(data);
  for (service_kind kind : {SERVICE_PROCESS, SERVICE_PERIODIC, SERVICE_EVENT}) {
    service_definition def;
    if (service_definition_parse(text, size, kind, &def) != DEFINITION_OK) continue;
    if (def.retry_count < 1 || def.retry_count > 1000000 || def.retry_delay < 1) std::abort();
    if (kind == SERVICE_PERIODIC && def.period <= 0) std::abort();
    if (def.concurrent < -1 || def.concurrent > 1000000) std::abort();
  }
  if (uev_define *define = uev_define_parse(text, size, "fuzz")) {
    for (const uev_property &property : define->properties)
      if (property.name.size() > 15 || property.value.size() > 63) std::abort();
    for (const uev_attribute &attribute : define->attributes)
      if (attribute.name.size() > 15 || attribute.value.size() > 63) std::abort();
    delete define;
  }
  return 0;
}
