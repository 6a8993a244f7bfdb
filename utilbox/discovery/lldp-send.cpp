/*
 * Builds one LLDP frame for one interface: addresses and EtherType, then the three mandatory TLVs
 * taken from the interface itself, then optional TLVs from the JSON configuration, then End.
 * lldp_send_main lets sender_prepare call lldp_send_build once per interface and sends each frame
 * on the interface of the same index.
 */
#include "lldp-send.h"

#include <cstring>

#include "applets.h"
#include "lldp-tlv.h"

namespace {

constexpr uint8_t LLDP_MULTICAST[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
constexpr uint16_t ETHERTYPE_LLDP = 0x88CC;
constexpr char VLAN_NAME[] = "Management";

void put_header(frame *f, unsigned type, size_t length) {
  // The length must fit the low 9 bits. For example, a TTL TLV (type 3, length 2) gets the header
  // 0x0602.
  frame_check_value(length, FRAME_LLDP_VALUE_MAX);
  frame_put_u16(f, uint16_t(type << 9 | length));
}

void put_text(frame *f, unsigned type, const char *text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  put_header(f, type, length);
  frame_put(f, text, length);
}

// Address string length (subtype byte + address), subtype, address,
// interface numbering subtype 2 (ifIndex), the index, OID length 0.
void put_management(frame *f, uint8_t subtype, const uint8_t *address, size_t length,
                    const sender_iface *iface) {
  // The value length is 12 bytes for IPv4 and 24 for IPv6.
  put_header(f, LLDP_MANAGEMENT_ADDRESS, 1 + 1 + length + 1 + 4 + 1);
  frame_put_u8(f, uint8_t(length + 1));
  frame_put_u8(f, subtype);
  frame_put(f, address, length);
  frame_put_u8(f, 2);
  frame_put_u32(f, uint32_t(iface->index));
  frame_put_u8(f, 0);
}

}  // namespace

void lldp_send_build(frame *f, const json_t *config, const sender_iface *iface) {
  frame_init(f);
  frame_put(f, LLDP_MULTICAST, sizeof LLDP_MULTICAST);
  frame_put(f, iface->mac, 6);
  frame_put_u16(f, ETHERTYPE_LLDP);

  put_header(f, LLDP_CHASSIS_ID, 7);
  frame_put_u8(f, 4);
  frame_put(f, iface->mac, 6);
  size_t name_length = std::strlen(iface->name);
  // A subtype byte plus the name, so put_header limits the name to 510 characters.
  put_header(f, LLDP_PORT_ID, name_length + 1);
  frame_put_u8(f, 1);
  frame_put(f, iface->name, name_length);
  put_header(f, LLDP_TTL, 2);
  frame_put_u16(f, DISCOVERY_TTL);

  put_text(f, LLDP_PORT_DESCRIPTION, sender_config_text(config, "port_description"));
  put_text(f, LLDP_SYSTEM_NAME, sender_config_text(config, "name"));
  const char *description = sender_config_text(config, "description");
  put_text(f, LLDP_SYSTEM_DESCRIPTION,
           description ? description : sender_config_text(config, "location"));
  // Sixteen bytes hold either family; the IPv6 read reuses the buffer after the IPv4 TLV is
  // written.
  uint8_t address[16];
  if (sender_config_ipv4(config, address)) put_management(f, 1, address, 4, iface);
  if (sender_config_ipv6(config, address)) put_management(f, 2, address, 16, iface);
  uint16_t vlan = 0;
  if (sender_config_vlan(config, &vlan)) {
    // OUI, subtype, VLAN id, name length, and the 10 characters of the name without its NUL: 17
    // bytes.
    put_header(f, LLDP_ORGANIZATIONAL, 3 + 1 + 2 + 1 + sizeof VLAN_NAME - 1);
    frame_put(f, IEEE_8021_OUI, sizeof IEEE_8021_OUI);
    frame_put_u8(f, 3);
    frame_put_u16(f, vlan);
    frame_put_u8(f, sizeof VLAN_NAME - 1);
    frame_put(f, VLAN_NAME, sizeof VLAN_NAME - 1);
  }
  put_header(f, LLDP_END, 0);
}

int lldp_send_main(int argc, char **argv) {
  static const sender_json_errors errors = {"error: could not parse root\n",
                                            "error: root value is not an object\n"};
  sender_job job = sender_prepare(argc, argv, &errors, lldp_send_build);
  for (size_t i = 0; i < job.frames.size(); ++i) sender_send_raw(&job.interfaces[i], &job.frames[i]);
  return 0;
}
