// What the three one-shot senders (`lldp-send`, `cdp-send`, `mndp-send`)
// share: the command line "-i <interface>... -j <config>", the JSON
// configuration, the interfaces' names, indexes and MAC addresses, and the
// raw packet socket that LLDP and CDP frames leave through.
//
// Every sender builds all of its frames before it sends the first one, so a
// bad value or interface stops the run before anything reaches the wire.
#pragma once

#include <jansson.h>
#include <net/if.h>

#include <cstdint>
#include <vector>

#include "frame.h"

struct sender_iface {
  char name[IFNAMSIZ];
  int index;
  uint8_t mac[6];
};

struct sender_options {
  const char *config_path = nullptr;
  std::vector<const char *> interfaces;  // in command-line order
};

// Parses "i:j:h". "-h" or an unknown option prints the usage to standard
// error and exits with status 0; a missing "-j" is fatal "No config file
// provided", a missing "-i" then "No interfaces provided".
sender_options sender_parse_options(int argc, char **argv);

// The applet's own texts for a configuration that is not a JSON object.
struct sender_json_errors {
  const char *parse;       // the file is not JSON
  const char *not_object;  // the root is not an object
};
// Reads the configuration file; a failure is fatal with the applet's text.
json_t *sender_load_config(const char *path, const sender_json_errors *errors);

// The named interfaces, in order. A name the system does not have is fatal
// "invalid interface name: %s".
std::vector<sender_iface> sender_find_interfaces(const std::vector<const char *> &names);

// The configuration's string or number at `key`, or nothing when the key is
// absent or holds another JSON type.
const char *sender_config_text(const json_t *config, const char *key);
// A "vlan" number. Fatal "invalid vlan id: %s" unless it is a whole number
// from 0 to 4095: the 12 bits of an IEEE 802.1Q VLAN id.
bool sender_config_vlan(const json_t *config, uint16_t *out);
// The "ip" and "ipv6" texts as address bytes; fatal "Bad ip convertation"
// or "Bad ipv6 convertation" when they do not convert.
bool sender_config_ipv4(const json_t *config, uint8_t out[4]);
bool sender_config_ipv6(const json_t *config, uint8_t out[16]);

// Builds one frame for `iface` from the configuration.
typedef void (*sender_build_fn)(frame *f, const json_t *config, const sender_iface *iface);

// The frames of one run, one per interface in command-line order.
struct sender_job {
  std::vector<sender_iface> interfaces;
  std::vector<frame> frames;
};
// Parses the command line, finds the interfaces and builds every frame,
// reading the configuration again for each interface.
sender_job sender_prepare(int argc, char **argv, const sender_json_errors *errors,
                          sender_build_fn build);

// Sends one whole frame through a raw packet socket on the interface;
// "socket() failed" and "sendto() failed." are fatal.
void sender_send_raw(const sender_iface *iface, const frame *f);
