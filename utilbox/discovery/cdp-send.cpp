#include "cdp-send.h"

#include <cstring>

#include "applets.h"
#include "lldp-send.h"

namespace {

constexpr uint8_t CDP_MULTICAST[6] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};
constexpr uint8_t CDP_SNAP[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00};
constexpr uint8_t CDP_VERSION = 2;
constexpr size_t CDP_TLV_HEADER = 4;
// Capabilities: a transparent bridge. Receivers such as lldpd drop CDP frames
// that lack this element.
constexpr uint32_t CDP_CAPABILITY_TRANSPARENT_BRIDGE = 0x02;

enum cdp_tlv_type : uint16_t {
  CDP_DEVICE_ID = 1,
  CDP_ADDRESSES = 2,
  CDP_PORT_ID = 3,
  CDP_CAPABILITIES = 4,
  CDP_SOFTWARE_VERSION = 5,
  CDP_PLATFORM = 6,
  CDP_NATIVE_VLAN = 10,
  CDP_SYSTEM_NAME = 20,
  CDP_LOCATION = 23,
};

void put_header(frame *f, uint16_t type, size_t value_length) {
  frame_put_u16(f, type);
  frame_put_u16(f, uint16_t(value_length + CDP_TLV_HEADER));
}

// `prefix` zero bytes go in front of the text (Location carries one).
void put_text(frame *f, uint16_t type, const char *text, size_t prefix = 0) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  frame_check_value(length, FRAME_VALUE_MAX);
  put_header(f, type, prefix + length);
  for (size_t i = 0; i < prefix; ++i) frame_put_u8(f, 0);
  frame_put(f, text, length);
}

}  // namespace

uint16_t cdp_checksum(const uint8_t *data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
  // CDP peers add an odd last byte as a signed char: 0x80 and above is
  // sign-extended, and the 32-bit sum wraps (tshark checks it that way).
  if (i < length) sum += uint32_t(int32_t(int8_t(data[i])));
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);
  return uint16_t(~sum);
}

void cdp_send_build(frame *f, const json_t *config, const sender_iface *iface) {
  frame_init(f);
  frame_put(f, CDP_MULTICAST, sizeof CDP_MULTICAST);
  frame_put(f, iface->mac, 6);
  frame_put_u16(f, 0);  // 802.3 length, set below
  frame_put(f, CDP_SNAP, sizeof CDP_SNAP);
  frame_put_u8(f, CDP_VERSION);
  frame_put_u8(f, uint8_t(DISCOVERY_TTL));
  frame_put_u16(f, 0);  // checksum, set below

  put_text(f, CDP_DEVICE_ID, sender_config_text(config, "hostname"));
  put_text(f, CDP_PORT_ID, iface->name);
  put_header(f, CDP_CAPABILITIES, 4);
  frame_put_u32(f, CDP_CAPABILITY_TRANSPARENT_BRIDGE);
  put_text(f, CDP_SOFTWARE_VERSION, sender_config_text(config, "software"));
  put_text(f, CDP_PLATFORM, sender_config_text(config, "board"));
  uint16_t vlan = 0;
  if (sender_config_vlan(config, &vlan)) {
    put_header(f, CDP_NATIVE_VLAN, 2);
    frame_put_u16(f, vlan);
  }
  put_text(f, CDP_SYSTEM_NAME, sender_config_text(config, "name"));
  put_text(f, CDP_LOCATION, sender_config_text(config, "location"), 1);
  uint8_t address[4];
  if (sender_config_ipv4(config, address)) {
    put_header(f, CDP_ADDRESSES, 13);
    frame_put_u32(f, 1);     // number of addresses
    frame_put_u8(f, 1);      // protocol type: NLPID
    frame_put_u8(f, 1);      // protocol length
    frame_put_u8(f, 0xCC);   // protocol: IP
    frame_put_u16(f, 4);     // address length
    frame_put(f, address, 4);
  }
  frame_set_u16(f, 12, uint16_t(f->len - 14));
  frame_set_u16(f, CDP_CHECKSUM_OFFSET,
                cdp_checksum(f->data + CDP_HEADER_OFFSET, f->len - CDP_HEADER_OFFSET));
}

int cdp_send_main(int argc, char **argv) {
  static const sender_json_errors errors = {"error: failed to parse json\n",
                                            "error: root is not an object\n"};
  sender_job job = sender_prepare(argc, argv, &errors, cdp_send_build);
  for (size_t i = 0; i < job.frames.size(); ++i) sender_send_raw(&job.interfaces[i], &job.frames[i]);
  return 0;
}
