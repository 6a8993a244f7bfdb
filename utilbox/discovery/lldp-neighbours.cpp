/*
 * Keeps one heap record per heard source MAC address in a bucketed hash table and renders it as
 * JSON. lldp_table_receive drives each frame: the source bytes become the text key,
 * lldp_table_find searches that key's chain, table_add creates a record when none exists, and
 * lldp_parse fills it. lldp_table_expire drops records by age, and count follows every add and
 * remove.
 */
#include "lldp-neighbours.h"

#include <cstdio>

#include "json-text.h"
#include "logging.h"
#include "lldp-parse.h"

LOG_CONTEXT(LLDP_SERVER_HLIST);

namespace {

constexpr uint32_t KEY_HASH_SEED = 0xF2351024;
constexpr size_t KEY_OFFSET = 6;

const char *const CAPABILITY_NAMES[16] = {
    "other",  "repeater", "mac_bridge", "access_point", "router", "telephone",
    "docsis_cable_device", "station_only", "c_vlan", "s_vlan", "two_port_mac_relay",
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown"};

// Each set bit of capabilities gives one key, valued by the same bit of enabled_capabilities:
// 0x0014 with enabled 0x0010 gives mac_bridge false and router true. Bits 11 to 15 share the name
// Unknown, so a later one replaces an earlier one.
json_t *capabilities_json(const lldp_neighbour *n) {
  json_t *object = json_object();
  for (unsigned bit = 0; bit < 16; ++bit) {
    if (n->capabilities & (1u << bit))
      json_object_set_new(object, CAPABILITY_NAMES[bit],
                          json_boolean(n->enabled_capabilities & (1u << bit)));
  }
  return object;
}

json_t *management_json(const lldp_management &m, const char *subtype_key, const char *address_key) {
  json_t *object = json_object();
  json_object_set_new(object, subtype_key, json_text_new(m.subtype));
  json_object_set_new(object, address_key, json_text_new(m.address));
  json_object_set_new(object, "interface_subtype", json_text_new(m.interface_subtype));
  json_object_set_new(object, "interface_number", json_integer(m.interface_number));
  return object;
}

// Refuses once count reaches 200, and the caller then drops the frame. A new record starts cleared
// at the front of its chain; the caller sets its last_seen.
lldp_neighbour *table_add(lldp_table *t, const char *key) {
  if (t->count >= LLDP_TABLE_MAX) {
    log_error("Max (%d) lldp devices reached\n", int(LLDP_TABLE_MAX));
    return nullptr;
  }
  lldp_neighbour *n = new lldp_neighbour;
  std::snprintf(n->key, sizeof n->key, "%s", key);
  lldp_neighbour_clear(n);
  log_info("Adding %s device to the list\n", n->key);
  t->buckets[lldp_table_bucket(key)].push_front(n);
  t->count++;
  return n;
}

}  // namespace

// The text of "%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx", without the cost
// of a formatted print for every received frame.
void lldp_mac_text(const uint8_t mac[6], char *out) {
  static const char HEX[] = "0123456789abcdef";
  // Each byte fills three characters: two hex digits and a colon. The sixth byte's separator
  // becomes the NUL, so exactly 18 bytes are written.
  for (int i = 0; i < 6; ++i) {
    out[3 * i] = HEX[mac[i] >> 4];
    out[3 * i + 1] = HEX[mac[i] & 0x0F];
    out[3 * i + 2] = i < 5 ? ':' : '\0';
  }
}

void lldp_neighbour_clear(lldp_neighbour *n) {
  n->chassis_id.clear();
  n->remote_port_id.clear();
  n->local_port_id.clear();
  n->ttl = 0;
  n->port_description.clear();
  n->system_name.clear();
  n->system_description.clear();
  n->capabilities = n->enabled_capabilities = 0;
  n->ipv4 = n->ipv6 = lldp_management{};
  n->vlan_id = 0;
  n->vlan_name.clear();
}

json_t *lldp_neighbour_json(const lldp_neighbour *n) {
  json_t *object = json_object();
  json_object_set_new(object, "chassis_id", json_text_new(n->chassis_id));
  json_object_set_new(object, "remote_port_id", json_text_new(n->remote_port_id));
  json_object_set_new(object, "local_port_id", json_text_new(n->local_port_id));
  json_object_set_new(object, "ttl", json_integer(n->ttl));
  json_object_set_new(object, "port_description", json_text_new(n->port_description));
  json_object_set_new(object, "system_name", json_text_new(n->system_name));
  json_object_set_new(object, "system_description", json_text_new(n->system_description));
  // The chassis, port, TTL and text fields always appear, empty when not received. Capabilities,
  // management addresses and the VLAN appear only when set, so a VLAN of id 0 is left out.
  if (n->capabilities != 0) json_object_set_new(object, "capabilities", capabilities_json(n));
  if (n->ipv4.present)
    json_object_set_new(object, "management", management_json(n->ipv4, "address_subtype", "address"));
  if (n->ipv6.present)
    json_object_set_new(object, "management_ipv6",
                        management_json(n->ipv6, "address_subtype_ipv6", "address_ipv6"));
  if (n->vlan_id != 0) {
    json_t *vlan = json_object();
    json_object_set_new(vlan, "id", json_integer(n->vlan_id));
    json_object_set_new(vlan, "name", json_text_new(n->vlan_name));
    json_object_set_new(object, "vlan", vlan);
  }
  return object;
}

unsigned lldp_table_bucket(const char *key) {
  uint32_t hash = KEY_HASH_SEED;
  for (const char *c = key; *c != '\0'; ++c)
    hash = ((hash >> 3) | (hash << 29)) ^ static_cast<unsigned char>(*c);
  // The mask keeps the low 5 bits, which is a valid index only because 32 is a power of two. For
  // key "a", the rotated seed 0x9E46A204 exclusive-or 0x61 gives 0x9E46A265, which is bucket 5.
  return hash & (LLDP_TABLE_BUCKETS - 1);
}

lldp_neighbour *lldp_table_find(const lldp_table *t, const char *key) {
  const list_head<lldp_neighbour> &chain = t->buckets[lldp_table_bucket(key)];
  for (lldp_neighbour *n = chain.first(); n != nullptr; n = chain.next_of(n))
    if (std::string_view(n->key) == key) return n;
  return nullptr;
}

void lldp_table_remove(lldp_table *t, lldp_neighbour *n) {
  list_head<lldp_neighbour>::unlink(n);
  t->count--;
  delete n;
}

void lldp_table_free(lldp_table *t) {
  for (list_head<lldp_neighbour> &chain : t->buckets) {
    LIST_FOR_EACH_SAFE(lldp_neighbour, n, chain) lldp_table_remove(t, n);
  }
}

void lldp_table_receive(lldp_table *t, const uint8_t *frame, size_t length, const char *local_port,
                        long now) {
  // The key is read from bytes 6 to 11, the Ethernet source address, so shorter frames must stop
  // here.
  if (length < LLDP_ETHERNET_HEADER) {
    log_info("Frame of %zu bytes ignored: shorter than an Ethernet header\n", length);
    return;
  }
  char key[LLDP_KEY_SIZE];
  lldp_mac_text(frame + KEY_OFFSET, key);
  lldp_neighbour *n = lldp_table_find(t, key);
  // A known sender is cleared so that fields missing from this frame do not survive from the
  // previous one.
  if (n != nullptr)
    lldp_neighbour_clear(n);
  else if ((n = table_add(t, key)) == nullptr)
    return;
  n->last_seen = now;
  if (lldp_parse(n, frame, length, local_port) != 0) {
    log_info("Failed to parse %s lldp frame\n", key);
    log_info("Removing %s device from the list\n", key);
    // Even a long-known neighbour is dropped by one bad frame.
    lldp_table_remove(t, n);
  }
}

void lldp_table_expire(lldp_table *t, long now) {
  for (list_head<lldp_neighbour> &chain : t->buckets) {
    LIST_FOR_EACH_SAFE(lldp_neighbour, n, chain) {
      // ttl is in seconds and ages are in milliseconds. A record last seen at 5000 with ttl 120
      // goes once now reaches 125000; one with ttl 0 goes at the first call.
      if (now - n->last_seen >= long(n->ttl) * 1000) {
        log_info("Device timeout: %s. Removing from the list\n", n->key);
        lldp_table_remove(t, n);
      }
    }
  }
}

json_t *lldp_table_json(const lldp_table *t) {
  json_t *array = json_array();
  for (const list_head<lldp_neighbour> &chain : t->buckets)
    for (lldp_neighbour *n = chain.first(); n != nullptr; n = chain.next_of(n))
      json_array_append_new(array, lldp_neighbour_json(n));
  return array;
}
