// What `stats` reads from outside, each given the same bytes: the switch
// statistics file, hostapd's configuration, wpa_supplicant's STATUS answer
// and the security text made of them, the radio's MIB answers and the CPU
// load history. Nothing may read past the input, and the results keep their
// bounds: at most 8 switch ports, MAC texts of 17 characters, a CPU load of
// -1 to 100.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ethernet-ca-ne.h"
#include "system.h"
#include "wireless-config.h"
#include "wireless-tvx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  json_t *ports = switch_stats_parse(data, size);
  if (json_array_size(ports) > SWITCH_PORTS_MAX) std::abort();
  json_decref(ports);

  std::string text(reinterpret_cast<const char *>(data), size);
  wireless_settings block = wireless_config_parse(text, "wlan0");
  wireless_security_text(block);
  wireless_settings status = wireless_status_parse(text.c_str());
  wireless_security_text(status);

  std::optional<std::string> mac = tvx_mib_mac(text);
  if (mac && mac->size() != 17) std::abort();
  std::optional<unsigned> byte = tvx_mib_byte(text), u16 = tvx_mib_u16(text), sector = tvx_mib_sector(text);
  if ((byte && *byte > 0xFF) || (u16 && *u16 > 0xFFFF) || (sector && *sector > 0xFF)) std::abort();

  int usage = system_cpu_usage(text.c_str());
  if (usage < -1 || usage > 100) std::abort();
  return 0;
}
