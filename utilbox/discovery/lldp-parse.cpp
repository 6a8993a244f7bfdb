/*
 * Checks an LLDP frame's TLVs and copies their values into a neighbour record. lldp_parse moves a
 * byte reader past the Ethernet header and demands Chassis ID, Port ID and TTL in that order. It
 * then hands each further TLV to parse_optional, which dispatches by type. Each helper reads only
 * its TLV's own value reader; -1 fails the whole frame, while 0 also covers TLVs that were logged
 * and skipped. Fields are written as they are parsed, so a failed frame leaves the record partly
 * filled.
 */
#include "lldp-parse.h"

#include <arpa/inet.h>

#include "lldp-tlv.h"
#include "logging.h"
#include "tlv-reader.h"

LOG_CONTEXT(LLDP_SERVER_TLV);

namespace {

constexpr uint8_t CHASSIS_SUBTYPE_INTERFACE_ALIAS = 2;
constexpr uint8_t CHASSIS_SUBTYPE_MAC = 4;
constexpr uint8_t PORT_SUBTYPE_MAC = 3;
constexpr uint8_t ADDRESS_SUBTYPE_IPV4 = 1;
constexpr uint8_t ADDRESS_SUBTYPE_IPV6 = 2;
constexpr uint8_t IEEE_8021_VLAN_NAME = 3;

// Takes every byte left in the reader, NULs included, so the text is exactly what was received.
std::string rest_as_text(byte_reader *r) {
  const uint8_t *bytes = nullptr;
  size_t length = reader_left(r);
  reader_get_bytes(r, length, &bytes);
  return std::string(reinterpret_cast<const char *>(bytes), length);
}

int too_short(const tlv *t) {
  log_info("Corrupted packet: tlv 0x%x is too short for its fields\n", t->type);
  return -1;
}

// Reads the next TLV; false (logged) when the frame ends or a TLV runs past it.
bool next_tlv(byte_reader *r, tlv *t, const char *position) {
  tlv_next_result result = tlv_next(r, TLV_LLDP, t);
  if (result == TLV_CUT) log_info("Corrupted packet: tlv runs past the end of the frame\n");
  if (result == TLV_END_OF_DATA) log_info("Corrupted packet: frame ends before the %s tlv\n", position);
  return result == TLV_OK;
}

int parse_chassis(tlv *t, lldp_neighbour *n) {
  uint8_t subtype = 0;
  const uint8_t *mac = nullptr;
  bool known = reader_get_u8(&t->value, &subtype);
  // Only subtypes 2 and 4 are accepted. Subtype 4 must hold exactly 6 bytes, so a 5-byte MAC falls
  // through to the failing branch.
  if (known && subtype == CHASSIS_SUBTYPE_MAC && reader_left(&t->value) == 6 &&
      reader_get_bytes(&t->value, 6, &mac)) {
    char text[LLDP_KEY_SIZE];
    lldp_mac_text(mac, text);
    n->chassis_id = text;
  } else if (known && subtype == CHASSIS_SUBTYPE_INTERFACE_ALIAS) {
    n->chassis_id = rest_as_text(&t->value);
  } else {
    log_info("Unsupported or invalid chassis subtype\n");
    return -1;
  }
  return 0;
}

void parse_port(tlv *t, lldp_neighbour *n) {
  uint8_t subtype = 0;
  const uint8_t *mac = nullptr;
  // A bad Port ID subtype never fails the frame; remote_port_id just stays empty. A subtype 3
  // value that is not 6 bytes long is kept as raw text.
  if (!reader_get_u8(&t->value, &subtype) || subtype < 1 || subtype > 7) {
    log_info("Unsupported or invalid port subtype\n");
  } else if (subtype == PORT_SUBTYPE_MAC && reader_left(&t->value) == 6 &&
             reader_get_bytes(&t->value, 6, &mac)) {
    char text[LLDP_KEY_SIZE];
    lldp_mac_text(mac, text);
    n->remote_port_id = text;
  } else {
    n->remote_port_id = rest_as_text(&t->value);
  }
}

int parse_capabilities(tlv *t, lldp_neighbour *n) {
  // Needs both 16-bit fields; bytes beyond the first four are ignored.
  if (!reader_get_be16(&t->value, &n->capabilities) ||
      !reader_get_be16(&t->value, &n->enabled_capabilities))
    return too_short(t);
  return 0;
}

int parse_management(tlv *t, lldp_neighbour *n) {
  uint8_t length = 0, subtype = 0;
  byte_reader address;
  // The address string is a length byte, then that many bytes read through a sub-reader whose
  // first byte is the subtype. IPv4 therefore needs length 5 and IPv6 needs 17.
  if (!reader_get_u8(&t->value, &length) || !reader_get_reader(&t->value, length, &address) ||
      !reader_get_u8(&address, &subtype))
    return too_short(t);
  char text[INET6_ADDRSTRLEN] = {};
  const uint8_t *bytes = nullptr;
  int family = 0;
  if (subtype == ADDRESS_SUBTYPE_IPV4 && reader_get_bytes(&address, 4, &bytes))
    family = AF_INET;
  else if (subtype == ADDRESS_SUBTYPE_IPV6 && reader_get_bytes(&address, 16, &bytes))
    family = AF_INET6;
  // Another subtype, or a length that leaves bytes over, skips the whole TLV without failing the
  // frame, before the interface fields are read.
  if (family == 0 || reader_left(&address) != 0) {
    log_info("Unsupported or invalid managmet address subtype\n");
    return 0;
  }
  inet_ntop(family, bytes, text, sizeof text);
  uint8_t numbering = 0, oid_length = 0;
  uint32_t number = 0;
  if (!reader_get_u8(&t->value, &numbering) || !reader_get_be32(&t->value, &number) ||
      !reader_get_u8(&t->value, &oid_length))
    return too_short(t);
  static const char *const NUMBERING[] = {nullptr, "unknown", "ifIndex", "system_port_number"};
  // Only subtypes 1 to 3 index NUMBERING; slot 0 is never used.
  if (numbering < 1 || numbering > 3) {
    log_info("Invalid interface number subtype\n");
    return -1;
  }
  if (numbering == 1 && number == 0) {
    log_info("Unknown interface subtype numbered\n");
    return -1;
  }
  // The OID bytes are never read; the next TLV comes from r, not from this value reader.
  if (oid_length != 0) log_info("Object identifier is not supported\n");
  // A second address of the same family replaces the first.
  lldp_management &m = family == AF_INET ? n->ipv4 : n->ipv6;
  m.present = true;
  m.subtype = family == AF_INET ? "ipv4" : "ipv6";
  m.address = text;
  m.interface_subtype = NUMBERING[numbering];
  m.interface_number = numbering != 1 ? number : 0;
  return 0;
}

int parse_organizational(tlv *t, lldp_neighbour *n) {
  const uint8_t *oui = nullptr;
  uint8_t subtype = 0;
  if (!reader_get_bytes(&t->value, 3, &oui) || !reader_get_u8(&t->value, &subtype)) return too_short(t);
  // TLVs with another OUI or another 802.1 subtype are logged and skipped, not failed.
  if (oui[0] != IEEE_8021_OUI[0] || oui[1] != IEEE_8021_OUI[1] || oui[2] != IEEE_8021_OUI[2]) {
    log_info("Unknown or unsupported organizationally unique identifier\n");
    return 0;
  }
  if (subtype != IEEE_8021_VLAN_NAME) {
    log_info("Unknown or unsupported IEEE 802.1 subtype\n");
    return 0;
  }
  uint16_t vlan = 0;
  uint8_t name_length = 0;
  byte_reader name;
  // The name is read through a sub-reader of its declared length. Bytes after it are ignored, and
  // a length beyond the TLV fails the frame.
  if (!reader_get_be16(&t->value, &vlan) || !reader_get_u8(&t->value, &name_length) ||
      !reader_get_reader(&t->value, name_length, &name))
    return too_short(t);
  n->vlan_id = vlan;
  n->vlan_name = rest_as_text(&name);
  return 0;
}

int parse_optional(tlv *t, lldp_neighbour *n) {
  switch (t->type) {
    case LLDP_PORT_DESCRIPTION: n->port_description = rest_as_text(&t->value); return 0;
    case LLDP_SYSTEM_NAME: n->system_name = rest_as_text(&t->value); return 0;
    case LLDP_SYSTEM_DESCRIPTION: n->system_description = rest_as_text(&t->value); return 0;
    case LLDP_SYSTEM_CAPABILITIES: return parse_capabilities(t, n);
    case LLDP_MANAGEMENT_ADDRESS: return parse_management(t, n);
    case LLDP_ORGANIZATIONAL: return parse_organizational(t, n);
    // Unknown types are skipped, so the frame still parses.
    default: log_info("Unsupported lldp type: 0x%x\n", t->type); return 0;
  }
}

}  // namespace

int lldp_parse(lldp_neighbour *n, const uint8_t *frame, size_t length, const char *local_port) {
  if (length < LLDP_ETHERNET_HEADER) {
    log_info("Corrupted packet: %zu bytes are no Ethernet frame\n", length);
    return -1;
  }
  byte_reader r = reader_of(frame + LLDP_ETHERNET_HEADER, length - LLDP_ETHERNET_HEADER);
  tlv t;
  if (!next_tlv(&r, &t, "chassis")) return -1;
  if (t.type != LLDP_CHASSIS_ID) {
    log_info("Corrupted packet: first tlv is not chassis\n");
    return -1;
  }
  if (parse_chassis(&t, n) != 0) return -1;
  if (!next_tlv(&r, &t, "port")) return -1;
  if (t.type != LLDP_PORT_ID) {
    log_info("Corrupted packet: second tlv is not port\n");
    return -1;
  }
  parse_port(&t, n);
  n->local_port_id = local_port;
  if (!next_tlv(&r, &t, "ttl")) return -1;
  if (t.type != LLDP_TTL) {
    log_info("Corrupted packet: third tlv is not ttl\n");
    return -1;
  }
  uint16_t ttl = 0;
  // The TTL value must be exactly two bytes.
  if (reader_left(&t.value) != 2 || !reader_get_be16(&t.value, &ttl)) {
    log_info("Corrupted packet: ttl's tlv length can't be longer than 2\n");
    return -1;
  }
  n->ttl = ttl;
  for (;;) {
    tlv_next_result result = tlv_next(&r, TLV_LLDP, &t);
    // An End type with a non-empty value is not the end: it reaches parse_optional as an unknown
    // type. Anything after a real End is never read.
    if (result == TLV_END_OF_DATA) return 0;  // the frame ends without an End TLV
    if (result == TLV_CUT) {
      log_info("Corrupted packet: tlv runs past the end of the frame\n");
      return -1;
    }
    if (t.type == LLDP_END && t.value.len == 0) return 0;
    if (parse_optional(&t, n) != 0) return -1;
  }
}
