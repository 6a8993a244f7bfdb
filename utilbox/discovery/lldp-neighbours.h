// The neighbour table of `lldp-server`: one record per source MAC address
// heard, at most 200, in 32 buckets of doubly linked chains (new records at
// the front). The bucket of a key is the low 5 bits of a hash of its text:
// start from 0xF2351024 and, for each character, rotate right by 3 and
// exclusive-or the character.
//
// A record lives from the first good frame of its sender until its TTL runs
// out or a frame of that sender fails to parse. The JSON form lists the
// records in bucket order and chain order.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "list.h"

inline constexpr size_t LLDP_TABLE_BUCKETS = 32;
inline constexpr size_t LLDP_TABLE_MAX = 200;
inline constexpr size_t LLDP_KEY_SIZE = 18;  // "xx:xx:xx:xx:xx:xx" and NUL

// One management address of a neighbour, with the numbering of the
// interface it belongs to: each address TLV carries its own.
struct lldp_management {
  bool present;
  std::string subtype;            // "ipv4" or "ipv6"
  std::string address;
  std::string interface_subtype;  // "unknown", "ifIndex", "system_port_number"
  uint32_t interface_number;      // 0 for "unknown"
};

struct lldp_neighbour : list_node {
  char key[LLDP_KEY_SIZE];
  long last_seen;  // milliseconds
  // Everything below is cleared before each frame of the sender is parsed.
  std::string chassis_id;
  std::string remote_port_id;
  std::string local_port_id;
  unsigned ttl;
  std::string port_description;
  std::string system_name;
  std::string system_description;
  uint16_t capabilities;
  uint16_t enabled_capabilities;
  lldp_management ipv4;  // subtype "ipv4"
  lldp_management ipv6;  // subtype "ipv6"
  uint16_t vlan_id;
  std::string vlan_name;
};

// Resets the record's fields to empty (key, links and last-seen time stay).
void lldp_neighbour_clear(lldp_neighbour *n);
// The record as the output file's object.
json_t *lldp_neighbour_json(const lldp_neighbour *n);
// Six bytes as "xx:xx:xx:xx:xx:xx" into a buffer of LLDP_KEY_SIZE bytes.
void lldp_mac_text(const uint8_t mac[6], char *out);

struct lldp_table {
  list_head<lldp_neighbour> buckets[LLDP_TABLE_BUCKETS];
  size_t count = 0;
};

unsigned lldp_table_bucket(const char *key);
lldp_neighbour *lldp_table_find(const lldp_table *t, const char *key);
void lldp_table_remove(lldp_table *t, lldp_neighbour *n);
void lldp_table_free(lldp_table *t);

// One received frame (`frame` of `length` bytes, as received on the
// interface `local_port`) at time `now` (milliseconds): the sender's record
// is found or added (unless the table is full), refreshed and filled by the
// parser; a frame that fails to parse removes it.
void lldp_table_receive(lldp_table *t, const uint8_t *frame, size_t length, const char *local_port,
                        long now);
// Removes every record whose age at `now` (milliseconds) has reached its
// TTL. Ages count in milliseconds: in whole seconds a record could go up to
// a second before its TTL has run out.
void lldp_table_expire(lldp_table *t, long now);
// The whole table as the output file's array.
json_t *lldp_table_json(const lldp_table *t);
