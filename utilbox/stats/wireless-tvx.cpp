/*
 * Reads a 60 GHz radio's MIB values over a control socket and merges them into the radio, VAP and
 * peer JSON built by the generic wireless code. Each completion opens a client, sends one
 * fixed-size VENDOR request per MIB, decodes the hex answer with one of the tvx_mib_* decoders and
 * closes the client again. A missing or undecodable answer becomes 0 through value_or_zero, and a
 * timeout marks the client silent, so every later query on that client returns nothing. For each
 * valid peer slot, the MAC the radio reports selects the matching entry already in the peers
 * array, which is then amended in place.
 */
#include "wireless-tvx.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "json-text.h"
#include "logging.h"
#include "json-file.h"
#include "stats-json.h"
#include "TvxVendorEnvelope.h"

LOG_CONTEXT(STATS_WIRELESS_TVX);

namespace {

constexpr TvxVendorCtrlText MIB_QUERY_PREFIX = TvxVendorCtrlPrefix(TVX_VENDOR_CMD_QUERY_MIB);
constexpr char CLIENT_PREFIX[] = "/tmp/wpa_ctrl";
constexpr char HOSTAPD_DIR[] = "/var/run/hostapd/";
constexpr char SUPPLICANT_DIR[] = "/var/run/wpa_supplicant/";
constexpr size_t MIB_REPLY_MAX = 1024;
constexpr uint32_t FREQUENCY_BASE = 58320;
constexpr int WIDTH_NARROW = 1080, WIDTH_WIDE = 2160;
constexpr unsigned WIDTH_NARROW_CODE = 0x38;
constexpr int MAX_PEER_COUNT = 32;

// MIBs of the radio and of each peer ("1208<peer>XX", peer 01 to 20 hex).
constexpr char MIB_WIDTH[] = "60070702";
constexpr char MIB_T_RADIO[] = "11020101";
constexpr char MIB_T_MAC[] = "11020104";
constexpr char MIB_MODE[] = "11020105";
constexpr char MIB_RX_MCS[] = "11010101";
constexpr unsigned PEER_VALID = 0x01, PEER_MAC = 0x04, PEER_BF_SNR = 0x05, PEER_REMOTE_RSSI = 0x07,
                   PEER_LOCAL_RSSI = 0x09, PEER_TX_MCS = 0x0A, PEER_TX_SECTOR = 0x0C, PEER_RX_SECTOR = 0x0D,
                   PEER_DISTANCE = 0x1F, PEER_DATA_SNR = 0x24;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte `index` of an answer holding at least `bytes` bytes.
std::optional<unsigned> reply_byte(const std::string &reply, size_t bytes, size_t index) {
  // Trailing whitespace, such as a final newline, is dropped before the length and digit checks.
  size_t length = reply.size();
  while (length > 0 && std::isspace((unsigned char)reply[length - 1])) length--;
  // The whole trimmed answer must be even-length hex, not just the bytes read: "FAIL" has an even
  // length, but 'I' is not a hex digit, so it yields nothing.
  if (length % 2 != 0 || length < 2 * bytes) return std::nullopt;
  for (size_t i = 0; i < length; i++)
    if (hex_digit(reply[i]) < 0) return std::nullopt;
  // Byte i is the digit pair at 2i: for "1a2b", index 0 gives 0x1a and index 1 gives 0x2b.
  return (unsigned)(hex_digit(reply[2 * index]) << 4 | hex_digit(reply[2 * index + 1]));
}

unsigned value_or_zero(const std::optional<std::string> &reply,
                       std::optional<unsigned> (*decode)(const std::string &)) {
  if (!reply) return 0;
  return decode(*reply).value_or(0);
}

struct tvx_peer_query {
  tvx_mib_client *client;
  unsigned peer;
  // Entry MIBs are "1208", the peer number and the entry number, two hex digits each: peer 10,
  // entry 0x0A gives "12080A0A", eight characters plus the terminator in mib[9].
  unsigned value(unsigned entry, std::optional<unsigned> (*decode)(const std::string &) = tvx_mib_byte) {
    char mib[9];
    std::snprintf(mib, sizeof mib, "1208%02X%02X", peer, entry);
    return value_or_zero(tvx_mib_query(client, mib), decode);
  }
  std::optional<std::string> mac() {
    char mib[9];
    std::snprintf(mib, sizeof mib, "1208%02X%02X", peer, PEER_MAC);
    std::optional<std::string> reply = tvx_mib_query(client, mib);
    return reply ? tvx_mib_mac(*reply) : std::nullopt;
  }
};

json_t *find_peer(json_t *peers, const char *ifname, const std::string &mac) {
  size_t index;
  json_t *peer;
  json_array_foreach(peers, index, peer) {
    const char *vap = json_string_value(json_object_get(peer, "vap"));
    const char *peer_mac = json_string_value(json_object_get(peer, "mac"));
    // The interface name and the MAC must both match the entry's "vap" and "mac" exactly; entries
    // lacking either string are passed over.
    if (vap && peer_mac && json_text_utf8(ifname) == vap && mac == peer_mac) return peer;
  }
  return nullptr;
}

void halve(json_t *peer, const char *key) {
  json_t *rate = json_object_get(peer, key);
  // Non-integer or missing rates are left as they are; an integer one is halved with truncation,
  // so 1155 becomes 577.
  if (json_is_integer(rate)) stats_set(peer, key, json_integer(json_integer_value(rate) / 2));
}

void complete_peer(json_t *peer, tvx_peer_query &q, const char *ifname, int width) {
  stats_set(peer, "peerIfName", json_text_new(ifname));
  json_t *rx_rate = json_object_get(peer, "rxRate");
  // "rxmcs" is derived from the rate before any halving.
  if (json_is_integer(rx_rate)) stats_set(peer, "rxmcs", json_integer(tvx_rx_mcs(json_integer_value(rx_rate))));
  if (width == WIDTH_NARROW) {
    halve(peer, "txRate");
    halve(peer, "rxRate");
  }
  // The radio's byte is offset by 256: a reading of 200 gives -56, and a missing answer gives 0 -
  // 256 = -256.
  json_int_t local_rssi = (json_int_t)q.value(PEER_LOCAL_RSSI) - 256;
  stats_set(peer, "lastLocalRssi", json_integer(local_rssi));
  stats_set(peer, "rxPower", json_integer(local_rssi));
  stats_set(peer, "lastRemoteRssi", json_integer((json_int_t)q.value(PEER_REMOTE_RSSI) - 256));
  stats_set(peer, "txmcs", json_integer(q.value(PEER_TX_MCS)));
  stats_set(peer, "bfSnr", json_integer(q.value(PEER_BF_SNR)));
  // The SNR byte is scaled by 1/8: 80 gives 10.
  stats_set(peer, "LastDataRxSnr", json_integer(q.value(PEER_DATA_SNR) / 8));
  stats_set(peer, "linkDistance", json_integer(q.value(PEER_DISTANCE, tvx_mib_u16)));
  stats_set(peer, "rx_sector", json_integer(q.value(PEER_RX_SECTOR, tvx_mib_sector)));
  stats_set(peer, "tx_sector", json_integer(q.value(PEER_TX_SECTOR, tvx_mib_sector)));
}

const char *operation_mode(unsigned mode) {
  // Any other code, including the 0 of a missing answer, reads as "no-connection".
  return mode == 1 ? "master" : mode == 2 ? "station" : "no-connection";
}

}  // namespace

void tvx_mib_request(const char *mib, uint8_t out[TVX_MIB_REQUEST_SIZE]) {
  // Zero-filling first makes the 64-byte datagram end in zero bytes after the text; snprintf
  // truncates a text that would not fit.
  std::memset(out, 0, TVX_MIB_REQUEST_SIZE);
  std::snprintf(reinterpret_cast<char *>(out), TVX_MIB_REQUEST_SIZE, "VENDOR 0x%s%s",
                MIB_QUERY_PREFIX.data(), mib);
}

bool tvx_mib_open(tvx_mib_client *client, const char *ifname) {
  *client = tvx_mib_client{};
  char local[64];
  std::snprintf(local, sizeof local, "%s-%d", CLIENT_PREFIX, (int)getpid());
  std::string remote = std::string(HOSTAPD_DIR) + ifname;
  struct stat st;
  // hostapd's socket is used when its path exists; otherwise the wpa_supplicant path is tried
  // without any check.
  if (stat(remote.c_str(), &st) != 0) remote = std::string(SUPPLICANT_DIR) + ifname;
  if (ctrl_socket_open(&client->ctrl, local, remote.c_str())) return true;
  log_info("%s: no control socket, the radio's figures stay zero\n", ifname);
  // Callers go on after a failure and read every value through value_or_zero, which gives 0 for
  // each missing answer.
  return false;
}

void tvx_mib_close(tvx_mib_client *client) { ctrl_socket_close(&client->ctrl); }

std::optional<std::string> tvx_mib_query(tvx_mib_client *client, const char *mib) {
  if (client->ctrl.fd < 0 || client->silent) return std::nullopt;
  uint8_t request[TVX_MIB_REQUEST_SIZE];
  tvx_mib_request(mib, request);
  static char reply[MIB_REPLY_MAX];
  ssize_t got = ctrl_socket_request(&client->ctrl, request, sizeof request, reply, sizeof reply, TVX_MIB_TIMEOUT_MS);
  // A failed send returns nothing but does not mark the client silent, so later queries are still
  // sent.
  if (got == CTRL_SOCKET_SEND_FAILED) {
    std::fprintf(stderr, "stats: send failed\n");
    return std::nullopt;
  }
  if (got == CTRL_SOCKET_TIMEOUT) {
    log_warn("no answer to MIB %s within %d ms\n", mib, TVX_MIB_TIMEOUT_MS);
    // After a timeout no further query is sent on this client, so a late answer cannot be read as
    // the reply to the next MIB.
    client->silent = true;
    return std::nullopt;
  }
  return std::string(reply, (size_t)got);
}

std::optional<unsigned> tvx_mib_byte(const std::string &reply) { return reply_byte(reply, 1, 0); }

std::optional<unsigned> tvx_mib_u16(const std::string &reply) {
  std::optional<unsigned> low = reply_byte(reply, 2, 0), high = reply_byte(reply, 2, 1);
  if (!low || !high) return std::nullopt;
  // Little-endian: "1a2b" gives 0x2b1a.
  return *high << 8 | *low;
}

// The sector is the second byte of a two-byte answer: "1a2b" gives 0x2b.
std::optional<unsigned> tvx_mib_sector(const std::string &reply) { return reply_byte(reply, 2, 1); }

std::optional<std::string> tvx_mib_mac(const std::string &reply) {
  char text[18];
  uint8_t bytes[6];
  for (size_t i = 0; i < 6; i++) {
    // Each byte needs the whole answer to hold at least 12 hex digits; any failure yields no MAC.
    std::optional<unsigned> byte = reply_byte(reply, 6, i);
    if (!byte) return std::nullopt;
    bytes[i] = (uint8_t)*byte;
  }
  stats_mac_text(bytes, 6, text, sizeof text);
  return std::string(text);
}

long tvx_temperature(unsigned raw) {
  // Values from 251 up are taken as negative by subtracting 65535: a raw 65530 gives -5 and then
  // -5000 millidegrees, while 250 gives 250000.
  long value = raw >= 251 && raw <= 65535 ? (long)raw - 65535 : (long)raw;
  return value * 1000;
}

void tvx_channel(int width, uint32_t configured_frequency, int configured_channel, int *channel,
                 uint32_t *frequency) {
  // At the narrow width, a configured frequency at or above the base gives the channel: 60480
  // gives (60480 - 58320) / 1080 + 1 = 3, and the frequency is kept.
  if (width == WIDTH_NARROW && configured_frequency >= FREQUENCY_BASE && configured_channel < 192) {
    *frequency = configured_frequency;
    *channel = (int)(configured_frequency - FREQUENCY_BASE) / WIDTH_NARROW + 1;
    return;
  }
  *channel = configured_channel;
  // Otherwise the channel gives the frequency, and narrow-width channels above 191 are shifted
  // down by 192: narrow channel 193 gives channel 1 at 58320; wide channel 2 gives (2 - 1) * 2160
  // + 58320 = 60480.
  if (*channel > 191 && width == WIDTH_NARROW) *channel -= 192;
  *frequency = (uint32_t)((*channel - 1) * width + (int)FREQUENCY_BASE);
}

int tvx_rx_mcs(long long rate) {
  static const long long LIMITS[] = {300, 700, 900, 1100, 1200, 1500, 1900, 2300, 2500, 3000, 3500, 4600};
  int mcs = 0;
  // The MCS counts how many limits the rate exceeds: 1000 exceeds 300, 700 and 900, giving 3, and
  // anything above 4600 gives 12.
  for (long long limit : LIMITS)
    if (rate > limit) mcs++;
  return mcs;
}

int tvx_complete_radio(json_t *radio, const char *ifname, uint32_t configured_frequency, int configured_channel) {
  tvx_mib_client client;
  tvx_mib_open(&client, ifname);
  unsigned width_code = value_or_zero(tvx_mib_query(&client, MIB_WIDTH), tvx_mib_byte);
  unsigned t_radio = value_or_zero(tvx_mib_query(&client, MIB_T_RADIO), tvx_mib_u16);
  unsigned t_mac = value_or_zero(tvx_mib_query(&client, MIB_T_MAC), tvx_mib_u16);
  tvx_mib_close(&client);
  // Only this one code selects the narrow width; any other code, including the 0 of a missing
  // answer, gives the wide width.
  int width = width_code == WIDTH_NARROW_CODE ? WIDTH_NARROW : WIDTH_WIDE;
  int channel;
  uint32_t frequency;
  tvx_channel(width, configured_frequency, configured_channel, &channel, &frequency);
  stats_set(radio, "protocol", json_string("11ad"));
  stats_set(radio, "vendor", json_string("tvx"));
  stats_set(radio, "T_radio", json_integer(tvx_temperature(t_radio)));
  stats_set(radio, "T_mac", json_integer(tvx_temperature(t_mac)));
  stats_set(radio, "channelWidth", json_integer(width));
  stats_set(radio, "frequency", json_integer(frequency));
  stats_set(radio, "channel", json_integer(channel));
  return width;
}

void tvx_complete_vap(json_t *vap, json_t *peers, const char *ifname, int width, uint64_t rx_packets,
                      uint64_t rx_errors, uint64_t tx_packets) {
  tvx_mib_client client;
  tvx_mib_open(&client, ifname);
  // Overwrites the "operationMode" set from the nl80211 interface type.
  stats_set(vap, "operationMode", json_string(operation_mode(value_or_zero(tvx_mib_query(&client, MIB_MODE), tvx_mib_byte))));
  stats_set(vap, "maxPeerCount", json_integer(MAX_PEER_COUNT));
  stats_set(vap, "rxmcs", json_integer(value_or_zero(tvx_mib_query(&client, MIB_RX_MCS), tvx_mib_byte)));
  stats_set(vap, "rxPackets", json_file_unsigned(rx_packets));
  stats_set(vap, "rxErrors", json_file_unsigned(rx_errors));
  stats_set(vap, "txPackets", json_file_unsigned(tx_packets));
  json_int_t count = 0;
  // Replaces the generic station count with 0 first, so the member ends up counting only the peers
  // the radio reports that were also found in the peers array.
  stats_set(vap, "peerCount", json_integer(count));
  for (unsigned i = 1; i <= TVX_PEERS_MAX; i++) {
    tvx_peer_query q = {&client, i};
    // A slot counts only when its valid entry reads exactly 0x01; a missing answer reads 0 and is
    // skipped.
    if (q.value(PEER_VALID) != PEER_VALID) continue;
    std::optional<std::string> mac = q.mac();
    json_t *peer = mac ? find_peer(peers, ifname, *mac) : nullptr;
    // A peer reported by the radio but absent from the peers array of this interface is neither
    // added nor counted.
    if (peer == nullptr) continue;
    complete_peer(peer, q, ifname, width);
    stats_set(vap, "peerCount", json_integer(++count));
  }
  tvx_mib_close(&client);
}
