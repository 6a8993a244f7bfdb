// Seeds of lldp_frame_fuzz: frames built by lldp-send's own builder from
// configurations like the ones its tests use, one per file.
//   lldp_fuzz_seeds <corpus folder>
#include <jansson.h>

#include <cstdio>
#include <string>

#include "lldp-send.h"
#include "sender.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus>\n", argv[0]);
    return 2;
  }
  // One sender interface serves every configuration, so the seeds differ only by configuration.
  const sender_iface iface = {"eth0", 2, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
  const char *configs[] = {
      R"({"name": "br"})",
      R"({"port_description": "uplink", "name": "bridge-a", "description": "60 GHz bridge",
          "location": "roof", "ip": "192.0.2.7", "ipv6": "2001:db8::7", "vlan": 100})",
      R"({"location": "roof", "ip": "198.51.100.1", "vlan": 4095})",
      R"({})",
  };
  // Numbers the seeds frame-0 to frame-3 in the order of configs.
  int index = 0;
  for (const char *text : configs) {
    json_error_t error;
    json_t *config = json_loads(text, 0, &error);
    // A configuration that does not parse ends the generator with status 1 before its seed is
    // written.
    if (config == nullptr) return 1;
    frame f = {};
    lldp_send_build(&f, config, &iface);
    json_decref(config);
    std::string path = std::string(argv[1]) + "/frame-" + std::to_string(index++);
    FILE *out = std::fopen(path.c_str(), "wb");
    // fclose is checked as well, since buffered bytes can fail only when flushed; any failure
    // prints the path's error and ends with status 1.
    if (out == nullptr || std::fwrite(f.data, 1, f.len, out) != f.len || std::fclose(out) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
