// The radio's vendor command envelope, as its driver takes it over nl80211
// and as wpa_supplicant and hostapd pass it on from their "VENDOR" control
// command: NL80211_CMD_VENDOR with vendor id 0x02a5c3 and sub-command 127 for
// every command. The vendor data opens with an 8-byte header (u16 command id,
// little-endian, then zeros) that the command's payload follows; header and
// payload are at most 2048 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint32_t TVX_VENDOR_OUI = 0x02a5c3;
constexpr uint32_t TVX_VENDOR_SUBCMD = 127;
constexpr size_t TVX_VENDOR_HEADER_SIZE = 8;
constexpr size_t TVX_VENDOR_DATA_MAX = 2048;

// The command ids carried in the header.
enum TvxVendorCmdId : uint16_t {
  TVX_VENDOR_CMD_POWER_MODE = 1,
  TVX_VENDOR_CMD_SET_MIB = 14,
  TVX_VENDOR_CMD_ADD_BA = 15,
  TVX_VENDOR_CMD_DEL_BA = 20,
  TVX_VENDOR_CMD_LINK_MEASURE = 21,
  TVX_VENDOR_CMD_QUERY_MIB = 24,
  TVX_VENDOR_CMD_BA_STATUS = 25,
  TVX_VENDOR_CMD_DEVICE_RESET = 29,
  TVX_VENDOR_CMD_AIMING_MODE = 30,
  TVX_VENDOR_CMD_CRASH_LOGS = 32,
  TVX_VENDOR_CMD_FW_LOGS = 33,
  TVX_VENDOR_CMD_DBSC = 34,
  TVX_VENDOR_CMD_QUERY_NOTIF_FILTER = 35,
  TVX_VENDOR_CMD_SET_NOTIF_FILTER = 36,
};

using TvxVendorHeader = std::array<uint8_t, TVX_VENDOR_HEADER_SIZE>;

constexpr TvxVendorHeader TvxVendorHeaderOf(uint16_t a_id) {
  return {static_cast<uint8_t>(a_id), static_cast<uint8_t>(a_id >> 8), 0, 0, 0, 0, 0, 0};
}

// The command id of vendor data that holds at least a header.
constexpr uint16_t TvxVendorHeaderId(const uint8_t *a_data) {
  return static_cast<uint16_t>(a_data[0] | a_data[1] << 8);
}

// What a "VENDOR" control command carries before the payload's hex digits:
// the vendor id as six lower-case hex digits, the sub-command in decimal and
// the header as upper-case hex, "02a5c3 127 1800000000000000" for a MIB
// query. NUL-terminated.
using TvxVendorCtrlText = std::array<char, 28>;

constexpr TvxVendorCtrlText TvxVendorCtrlPrefix(uint16_t a_id) {
  constexpr char lower[] = "0123456789abcdef", upper[] = "0123456789ABCDEF";
  TvxVendorCtrlText text{};
  size_t at = 0;
  for (int shift = 20; shift >= 0; shift -= 4) text[at++] = lower[(TVX_VENDOR_OUI >> shift) & 0xF];
  text[at++] = ' ';
  text[at++] = static_cast<char>('0' + TVX_VENDOR_SUBCMD / 100);
  text[at++] = static_cast<char>('0' + TVX_VENDOR_SUBCMD / 10 % 10);
  text[at++] = static_cast<char>('0' + TVX_VENDOR_SUBCMD % 10);
  text[at++] = ' ';
  for (uint8_t byte : TvxVendorHeaderOf(a_id)) {
    text[at++] = upper[byte >> 4];
    text[at++] = upper[byte & 0xF];
  }
  text[at] = '\0';
  return text;
}

static_assert(TVX_VENDOR_SUBCMD >= 100 && TVX_VENDOR_SUBCMD <= 999, "the control text holds three digits");
