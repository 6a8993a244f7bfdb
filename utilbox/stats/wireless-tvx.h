// The 60 GHz radio's own figures, read as MIB values through the "VENDOR"
// command of hostapd's (or wpa_supplicant's) control socket.
//
// A query is one datagram of exactly 64 bytes: the text
// "VENDOR 0x02a5c3 127 1800000000000000<MIB>" (MIB as 8 hex digits) and zero
// bytes after it. The answer is the MIB's value as hex text, two digits per
// byte, within 2000 ms. A value is read from the answer's first digits: one
// byte, a little-endian 16-bit value, a sector (the second byte) or a MAC
// address (six bytes). An answer that is not even-length hex text ("FAIL",
// "UNKNOWN COMMAND") or too short yields no value; a radio that does not
// answer in time yields no value for that query and is asked nothing more
// until the socket is opened again, so that a late answer is never taken for
// the next one.
//
// The socket is bound to "/tmp/wpa_ctrl-<pid>" and connected to
// "/var/run/hostapd/<if>" when that exists, else
// "/var/run/wpa_supplicant/<if>"; it is removed after each radio or interface.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ctrl-socket.h"

inline constexpr size_t TVX_MIB_REQUEST_SIZE = 64;
inline constexpr int TVX_MIB_TIMEOUT_MS = 2000;
inline constexpr int TVX_PEERS_MAX = 32;

struct tvx_mib_client {
  ctrl_socket ctrl;
  bool silent = false;  // a query timed out: ask nothing more
};

// The 64 bytes of the query of `mib` (8 hex digits).
void tvx_mib_request(const char *mib, uint8_t out[TVX_MIB_REQUEST_SIZE]);

bool tvx_mib_open(tvx_mib_client *client, const char *ifname);
void tvx_mib_close(tvx_mib_client *client);
// The answer text to the query of `mib`, or nothing.
std::optional<std::string> tvx_mib_query(tvx_mib_client *client, const char *mib);

// Values of an answer text.
std::optional<unsigned> tvx_mib_byte(const std::string &reply);
std::optional<unsigned> tvx_mib_u16(const std::string &reply);
std::optional<unsigned> tvx_mib_sector(const std::string &reply);
std::optional<std::string> tvx_mib_mac(const std::string &reply);

// Millidegrees of a raw two-byte temperature (251 and above are negative).
long tvx_temperature(unsigned raw);
// The channel and frequency of a radio of `width` (1080 or 2160 MHz) from the
// configured frequency and channel.
void tvx_channel(int width, uint32_t configured_frequency, int configured_channel, int *channel,
                 uint32_t *frequency);
// The receive MCS that a receive rate (Mb/s) stands for.
int tvx_rx_mcs(long long rate);

// Completes a radio member: "protocol", "vendor", "T_radio", "T_mac",
// "channelWidth", "frequency", "channel". Returns the channel width.
int tvx_complete_radio(json_t *radio, const char *ifname, uint32_t configured_frequency, int configured_channel);
// Completes a VAP entry and the peers of its interface: "operationMode",
// "maxPeerCount", "rxmcs", the interface counters, and for each peer the
// radio reports, the peer's figures; "peerCount" counts them.
void tvx_complete_vap(json_t *vap, json_t *peers, const char *ifname, int width, uint64_t rx_packets,
                      uint64_t rx_errors, uint64_t tx_packets);
