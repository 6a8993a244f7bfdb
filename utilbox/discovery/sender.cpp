/*
 * Shared front end of the sender applets. sender_prepare parses the options and resolves every
 * interface. Then, for each interface, it loads the configuration anew and passes it to the
 * applet's build callback, so all frames exist before main sends any. The sender_config_* helpers
 * read single keys from that JSON object and make bad values fatal. sender_send_raw sends a
 * finished Ethernet frame through its own AF_PACKET socket, taking the destination from the
 * frame's first six bytes.
 */
#include "sender.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "iflist.h"
#include "logging.h"

namespace {

constexpr uint16_t ETHERTYPE_LLDP_FRAME = 0x88CC;

[[noreturn]] void usage_exit(const char *program) {
  std::fprintf(stderr,
               "Usage: %s [-ijh]\n"
               "\t-i              interface\n"
               "\t-j              json config\n"
               "\t-h              display usage and exit\n",
               program);
  std::exit(0);
}

}  // namespace

sender_options sender_parse_options(int argc, char **argv) {
  sender_options options;
  optind = 1;
  // Each -i is appended in order, duplicates included; a repeated -j keeps the last path.
  for (int option; (option = getopt(argc, argv, "i:j:h")) != -1;) {
    if (option == 'i')
      options.interfaces.push_back(optarg);
    else if (option == 'j')
      options.config_path = optarg;
    else
      usage_exit(argv[0]);
  }
  if (options.config_path == nullptr) fatal("No config file provided");
  if (options.interfaces.empty()) fatal("No interfaces provided");
  return options;
}

json_t *sender_load_config(const char *path, const sender_json_errors *errors) {
  json_error_t error;
  // JSON_DECODE_ANY lets a root that is not an object load, so the applet's own not_object text is
  // shown instead of a parse error.
  json_t *root = json_load_file(path, JSON_DECODE_ANY, &error);
  if (root == nullptr) fatal("%s", errors->parse);
  if (!json_is_object(root)) {
    json_decref(root);
    fatal("%s", errors->not_object);
  }
  return root;
}

std::vector<sender_iface> sender_find_interfaces(const std::vector<const char *> &names) {
  iflist list = {};
  // The list is read once and freed on every exit path, the fatal ones included.
  if (iflist_read(&list) != 0) {
    iflist_free(&list);
    fatal("cannot read the interface list");
  }
  std::vector<sender_iface> found;
  for (const char *name : names) {
    const iflist_iface *iface = iflist_find(&list, name);
    if (iface == nullptr) {
      iflist_free(&list);
      fatal("invalid interface name: %s", name);
    }
    if (iface->hwaddr_len != 6) {
      iflist_free(&list);
      fatal("interface %s has no Ethernet address", name);
    }
    sender_iface entry = {};
    // snprintf truncates a longer name and always ends it with a NUL.
    std::snprintf(entry.name, sizeof entry.name, "%s", iface->name);
    entry.index = iface->index;
    std::memcpy(entry.mac, iface->hwaddr, 6);
    found.push_back(entry);
  }
  iflist_free(&list);
  return found;
}

const char *sender_config_text(const json_t *config, const char *key) {
  // jansson gives nullptr both for a missing key and for any value that is not a string.
  return json_string_value(json_object_get(config, key));
}

bool sender_config_vlan(const json_t *config, uint16_t *out) {
  const json_t *value = json_object_get(config, "vlan");
  if (!json_is_number(value)) return false;
  double number = json_number_value(value);
  // The negated test also rejects NaN, since every comparison with it is false. For example, 4095
  // passes, while 4096, -1 and 12.5 are fatal.
  if (!(number >= 0 && number <= 4095) || std::floor(number) != number) {
    char *text = json_dumps(value, JSON_ENCODE_ANY);
    fatal("invalid vlan id: %s", text ? text : "?");
  }
  *out = uint16_t(number);
  return true;
}

bool sender_config_ipv4(const json_t *config, uint8_t out[4]) {
  const char *text = sender_config_text(config, "ip");
  if (text == nullptr) return false;
  if (inet_pton(AF_INET, text, out) != 1) fatal("Bad ip convertation");
  return true;
}

bool sender_config_ipv6(const json_t *config, uint8_t out[16]) {
  const char *text = sender_config_text(config, "ipv6");
  if (text == nullptr) return false;
  if (inet_pton(AF_INET6, text, out) != 1) fatal("Bad ipv6 convertation");
  return true;
}

sender_job sender_prepare(int argc, char **argv, const sender_json_errors *errors,
                          sender_build_fn build) {
  sender_options options = sender_parse_options(argc, argv);
  sender_job job;
  job.interfaces = sender_find_interfaces(options.interfaces);
  job.frames.resize(job.interfaces.size());
  for (size_t i = 0; i < job.interfaces.size(); ++i) {
    // The configuration is released right after build, so build must copy anything it keeps from
    // it.
    json_t *config = sender_load_config(options.config_path, errors);
    build(&job.frames[i], config, &job.interfaces[i]);
    json_decref(config);
  }
  return job;
}

void sender_send_raw(const sender_iface *iface, const frame *f) {
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETHERTYPE_LLDP_FRAME));
  if (fd < 0) fatal_errno("socket() failed");
  sockaddr_ll to = {};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETHERTYPE_LLDP_FRAME);
  to.sll_ifindex = iface->index;
  to.sll_halen = 6;
  // The destination is taken from the frame's first six bytes, its Ethernet destination address.
  std::memcpy(to.sll_addr, f->data, 6);
  errno = 0;
  ssize_t sent = sendto(fd, f->data, f->len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
  if (sent != ssize_t(f->len)) fatal_errno("sendto() failed.");
  close(fd);
}
