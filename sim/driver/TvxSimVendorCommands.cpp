/*
 * Decodes one radio vendor command and applies it to a TvxSimRadio, returning what the driver
 * should answer. handle checks that the header fits, reads the command id and passes the payload
 * and its length to one helper per command family. Each helper checks the payload length before it
 * reads any byte, because the little-endian readers do no bounds checks. Each returns an
 * STvxSimVendorResult: error (negated errno), reply (bytes with hasReply set) or an empty result
 * for a plain acknowledgement, sometimes with events to send after it. The MIBs, block-ack
 * sessions, switches, crash logs and notification filters all live in the radio.
 */
#include "TvxSimVendorCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Little-endian reads of the payload; the caller checks the length first.
uint32_t u32At(const uint8_t *a_data) {
  // The top byte is cast before the shift because a uint8_t promotes to int, and shifting 0x80
  // into bit 31 of an int is not representable; bytes 01 00 00 80 give 0x80000001.
  return a_data[0] | a_data[1] << 8 | a_data[2] << 16 | static_cast<uint32_t>(a_data[3]) << 24;
}
uint16_t u16At(const uint8_t *a_data) { return static_cast<uint16_t>(a_data[0] | a_data[1] << 8); }
TvxSimMac macAt(const uint8_t *a_data) {
  TvxSimMac mac;
  memcpy(mac.data(), a_data, mac.size());
  return mac;
}
void appendU32(TvxSimBytes &a_out, uint32_t a_value) {
  for (int i = 0; i < 4; ++i) a_out.push_back(static_cast<uint8_t>(a_value >> (8 * i)));
}

// Hex without padding, dash-separated: bytes 0A 00 1F 02 give "a-0-1f-2". At most eleven
// characters plus the terminator fit in the buffer.
std::string mibAddress(const uint8_t *a_data) {
  char text[16];
  snprintf(text, sizeof text, "%x-%x-%x-%x", a_data[0], a_data[1], a_data[2], a_data[3]);
  return text;
}

STvxSimVendorResult error(int a_errno) {
  STvxSimVendorResult result;
  result.error = -a_errno;
  return result;
}

STvxSimVendorResult reply(TvxSimBytes a_bytes) {
  STvxSimVendorResult result;
  result.reply = std::move(a_bytes);
  result.hasReply = true;
  return result;
}

using Payload = const uint8_t *;

STvxSimVendorResult setMib(TvxSimRadio &a_radio, Payload a_p, size_t a_n) {
  // The payload needs four address bytes and at least one value byte. The address must already
  // exist, so this command only replaces MIB values and never creates an address.
  if (a_n < 5) return error(EINVAL);
  std::string address = mibAddress(a_p);
  if (a_radio.mibs().find(address) == nullptr) return error(EINVAL);
  a_radio.mibs().define(address, TvxSimBytes(a_p + 4, a_p + a_n));
  return {};
}

STvxSimVendorResult queryMib(TvxSimRadio &a_radio, Payload a_p, size_t a_n) {
  // The payload must be exactly the four address bytes; the stored value is copied into the reply.
  if (a_n != 4) return error(EINVAL);
  const TvxSimBytes *value = a_radio.mibs().find(mibAddress(a_p));
  return value == nullptr ? error(EINVAL) : reply(*value);
}

STvxSimVendorResult blockAck(TvxSimRadio &a_radio, uint16_t a_id, Payload a_p, size_t a_n) {
  // MAC at 0..5 and u32 TID at 6..9 make 10 bytes; add also carries the u32 window at 10..13, so
  // it needs 14. The TID is range-checked for all three commands before the peer is decoded.
  size_t expected = a_id == TVX_VENDOR_CMD_ADD_BA ? 14 : 10;
  if (a_n != expected || u32At(a_p + 6) > TvxSimRadio::TVX_MAX_TID) return error(EINVAL);
  TvxSimMac peer = macAt(a_p);
  auto tid = static_cast<uint8_t>(u32At(a_p + 6));
  if (a_id == TVX_VENDOR_CMD_BA_STATUS) {
    TvxSimBytes status;
    // The reply is u32 1 when the radio reports a nonzero window for this peer and TID, otherwise
    // 0.
    appendU32(status, a_radio.blockAckWindow(peer, tid) != 0 ? 1 : 0);
    return reply(status);
  }
  if (a_id == TVX_VENDOR_CMD_DEL_BA) return a_radio.deleteBlockAck(peer, tid) ? STvxSimVendorResult{} : error(EINVAL);
  uint32_t window = u32At(a_p + 10);
  // The window must be 1..64. Adding a session that already exists answers -EEXIST, while deleting
  // a missing one answers -EINVAL.
  if (window == 0 || window > 64) return error(EINVAL);
  return a_radio.addBlockAck(peer, tid, window) ? STvxSimVendorResult{} : error(EEXIST);
}

STvxSimVendorResult linkMeasure(Payload a_p, size_t a_n) {
  // The payload is MAC(6), one byte, Tx power at offset 7 and one more byte, so 9 bytes. Event 20
  // carries the report built from the Tx power, and event 21 follows it with no payload.
  if (a_n != 9) return error(EINVAL);
  STvxSimVendorResult result;
  result.events.push_back({20, TvxSimVendorCommands::linkReport(macAt(a_p), a_p[7])});
  result.events.push_back({21, {}});
  return result;
}

STvxSimVendorResult switchCommand(TvxSimRadio &a_radio, uint16_t a_id, Payload a_p, size_t a_n) {
  STvxSimSwitches &s = a_radio.switches();
  switch (a_id) {
    case TVX_VENDOR_CMD_POWER_MODE:
      if (a_n != 1 || a_p[0] > 1) return error(EINVAL);
      s.powerMode = a_p[0];
      return {};
    case TVX_VENDOR_CMD_AIMING_MODE:
      // Aiming takes 1 byte (enable), 2 bytes (plus channel) or 8 bytes (plus channel and a MAC at
      // offset 2). Values that are not given are reset to nullopt, so a shorter command clears an
      // earlier channel or peer.
      if (a_n != 1 && a_n != 2 && a_n != 8) return error(EINVAL);
      s.aiming = a_p[0] != 0;
      s.aimingChannel = a_n >= 2 ? std::optional<uint8_t>(a_p[1]) : std::nullopt;
      s.aimingPeer = a_n == 8 ? std::optional<TvxSimMac>(macAt(a_p + 2)) : std::nullopt;
      return {};
    case TVX_VENDOR_CMD_FW_LOGS:
      if (a_n != 1) return error(EINVAL);
      s.firmwareLogs = a_p[0] != 0;
      return {};
    // handle routes only these four ids here, so every other id reaching this branch is DBSC. Its
    // channel and peer come together or not at all.
    default:  // 34, DBSC
      if (a_n != 1 && a_n != 8) return error(EINVAL);
      s.dbsc = a_p[0] != 0;
      s.dbscChannel = a_n == 8 ? std::optional<uint8_t>(a_p[1]) : std::nullopt;
      s.dbscPeer = a_n == 8 ? std::optional<TvxSimMac>(macAt(a_p + 2)) : std::nullopt;
      return {};
  }
}

STvxSimVendorResult crashLogs(TvxSimRadio &a_radio, Payload a_p, size_t a_n) {
  if (a_n != 2 || (a_p[0] != 1 && a_p[0] != 2)) return error(EINVAL);
  if (a_p[0] == 1) return {};  // written to the system log
  // Destination 2 replies with the crash text for the type in byte 1, as raw characters without a
  // terminator.
  const std::string &text = a_radio.crashLog(a_p[1]);
  return reply(TvxSimBytes(text.begin(), text.end()));
}

STvxSimVendorResult queryFilter(TvxSimRadio &a_radio, Payload a_p, size_t a_n) {
  if (a_n != 4) return error(EINVAL);
  uint16_t id = u16At(a_p + 2);
  TvxSimBytes record(TvxSimVendorCommands::TVX_FILTER_RECORD_SIZE, 0);
  // Id 0xFFFF asks for the capacity, which is returned little-endian in record bytes 2..3 and
  // truncated to 16 bits; every other byte stays zero.
  if (id == 0xFFFF) {
    auto capacity = static_cast<uint16_t>(a_radio.filterCapacity());
    record[2] = static_cast<uint8_t>(capacity);
    record[3] = static_cast<uint8_t>(capacity >> 8);
    return reply(record);
  }
  const auto *slot = a_radio.filter(id);
  // The slot must exist and hold a definition. The reply echoes the id bytes at 2..3 and places
  // the definition from offset 6.
  if (slot == nullptr || !*slot) return error(EINVAL);
  record[2] = a_p[2];
  record[3] = a_p[3];
  memcpy(record.data() + 6, (*slot)->data(), TvxSimRadio::TVX_FILTER_DEFINITION_SIZE);
  return reply(record);
}

STvxSimVendorResult setFilter(TvxSimRadio &a_radio, Payload a_p, size_t a_n) {
  if (a_n != TvxSimVendorCommands::TVX_FILTER_RECORD_SIZE) return error(EINVAL);
  uint16_t id = u16At(a_p + 2);
  // Byte 4 equal to 1 removes the filter. Any other value sets it from the definition bytes
  // starting at offset 6.
  if (a_p[4] == 1) return a_radio.removeFilter(id) ? STvxSimVendorResult{} : error(EINVAL);
  TvxSimRadio::FilterDefinition definition;
  memcpy(definition.data(), a_p + 6, definition.size());
  return a_radio.setFilter(id, definition) ? STvxSimVendorResult{} : error(EINVAL);
}

}  // namespace

// The report is fixed apart from the Tx power at byte 5; the peer is not used, and bytes not
// assigned stay zero.
TvxSimBytes TvxSimVendorCommands::linkReport(const TvxSimMac &a_peer, uint8_t a_txPower) {
  (void)a_peer;
  TvxSimBytes report(27, 0);
  report[0] = 0;                                       // status: success
  report[2] = 35, report[3] = 2;                       // TPC report element
  report[4] = a_txPower, report[5] = 12;               // transmit power, link margin
  report[6] = 1, report[7] = 1, report[8] = 180, report[9] = 60;
  report[10] = 0xDD, report[11] = 8, report[12] = 1;   // DMG link margin element
  report[13] = 9, report[14] = 10, report[15] = 88;    // MCS, margin, SNR
  report[16] = 0x78, report[17] = 0x56, report[18] = 0x34, report[19] = 0x12;
  report[20] = 0xDE, report[21] = 5, report[22] = 1;   // DMG link adaptation ack
  report[23] = 0x78, report[24] = 0x56, report[25] = 0x34, report[26] = 0x12;
  return report;
}

STvxSimVendorResult TvxSimVendorCommands::handle(TvxSimRadio &a_radio, const uint8_t *a_data,
                                                 size_t a_length) {
  // A payload of length zero is possible once the header fits; each helper then rejects it by its
  // own length check.
  if (a_length < TVX_VENDOR_HEADER_SIZE) return error(EINVAL);
  uint16_t id = TvxVendorHeaderId(a_data);
  Payload p = a_data + TVX_VENDOR_HEADER_SIZE;
  size_t n = a_length - TVX_VENDOR_HEADER_SIZE;
  switch (id) {
    case TVX_VENDOR_CMD_SET_MIB: return setMib(a_radio, p, n);
    case TVX_VENDOR_CMD_QUERY_MIB: return queryMib(a_radio, p, n);
    case TVX_VENDOR_CMD_ADD_BA: case TVX_VENDOR_CMD_DEL_BA: case TVX_VENDOR_CMD_BA_STATUS:
      return blockAck(a_radio, id, p, n);
    case TVX_VENDOR_CMD_LINK_MEASURE: return linkMeasure(p, n);
    case TVX_VENDOR_CMD_DEVICE_RESET: {
      // Only the payload length is checked, not the byte's value. The radio is reset before event
      // 24 is queued.
      if (n != 1) return error(EINVAL);
      a_radio.reset();
      STvxSimVendorResult result;
      result.events.push_back({24, {}});
      return result;
    }
    case TVX_VENDOR_CMD_POWER_MODE: case TVX_VENDOR_CMD_AIMING_MODE: case TVX_VENDOR_CMD_FW_LOGS:
    case TVX_VENDOR_CMD_DBSC:
      return switchCommand(a_radio, id, p, n);
    case TVX_VENDOR_CMD_CRASH_LOGS: return crashLogs(a_radio, p, n);
    case TVX_VENDOR_CMD_QUERY_NOTIF_FILTER: return queryFilter(a_radio, p, n);
    case TVX_VENDOR_CMD_SET_NOTIF_FILTER: return setFilter(a_radio, p, n);
    default: return error(EOPNOTSUPP);
  }
}
