/*
 * Sends MIB set, MIB query and reset to the radio driver as nl80211 vendor commands, through an
 * exchange opened once in the constructor. Each command builds its vendor data as the envelope
 * header followed by the payload, then hands it to the exchange together with a reply handler. Set
 * and reset ignore the answer. A query collects the nested payloads of the answer into the
 * caller's buffer through an STvxMibReply, and fails if any payload had to be dropped. Every
 * command first checks that the exchange exists, because construction may have left it absent.
 */
#include "TvxNl80211Command.h"

#include "TvxLog.h"
#include "TvxVendorEnvelope.h"

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstring>
#include <vector>

namespace {

// The parse table is indexed by attribute type, so this bound has to be at least
// NL80211_ATTR_VENDOR_DATA.
constexpr int TVX_MIB_REPLY_ATTR_MAX = 276;

std::vector<uint8_t> vendorData(uint16_t a_command, const uint8_t *a_payload, size_t a_length,
                                const uint8_t *a_more = nullptr, size_t a_moreLength = 0) {
  const TvxVendorHeader header = TvxVendorHeaderOf(a_command);
  std::vector<uint8_t> data(header.begin(), header.end());
  data.insert(data.end(), a_payload, a_payload + a_length);
  // A set uses both parts, the four-byte address and then the value; query and reset pass only
  // a_payload.
  if (a_more != nullptr) data.insert(data.end(), a_more, a_more + a_moreLength);
  return data;
}

struct STvxMibReply {
  uint8_t *buffer;
  size_t capacity;
  size_t size;
  size_t dropped;  // payload bytes that did not fit
};

// Stops libnl from running its default handling on the answers to set and reset; their content is
// not used.
int ignoreReply(nl_msg *, void *) { return NL_SKIP; }

int onMibReply(nl_msg *a_message, void *a_argument) {
  auto &reply = *static_cast<STvxMibReply *>(a_argument);
  nlattr *attributes[TVX_MIB_REPLY_ATTR_MAX + 1] = {};
  auto *header = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(a_message)));
  if (nla_parse(attributes, TVX_MIB_REPLY_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0),
                nullptr) != 0)
    return NL_SKIP;
  // The payloads are measured, not the whole vendor data: its attribute
  // headers would make a one-byte value never fit a one-byte buffer.
  nlattr *data = attributes[NL80211_ATTR_VENDOR_DATA];
  if (data == nullptr) return NL_SKIP;
  nlattr *nested;
  int remaining;
  nla_for_each_nested(nested, data, remaining) {
    const size_t length = static_cast<size_t>(nla_len(nested));
    // With capacity 4 and payloads of 2 and then 3 bytes, the first is copied (size 2), while the
    // second finds only 2 bytes free and is counted as dropped. A later payload that still fits is
    // copied anyway.
    if (length > reply.capacity - reply.size) {
      reply.dropped += length;
      continue;
    }
    memcpy(reply.buffer + reply.size, nla_data(nested), length);
    reply.size += length;
  }
  return NL_SKIP;
}

}  // namespace

TvxNl80211Command::TvxNl80211Command(const std::string &a_interface)
    : TvxCompositeCommand(nullptr), m_link(TvxNl80211Exchange::open(a_interface)) {}

TvxNl80211Command::~TvxNl80211Command() = default;

bool TvxNl80211Command::checkOpened() const {
  if (m_link != nullptr) return true;
  TVX_LOG_ERROR("Cannot set MIB when interface not opened\n");
  return false;
}

bool TvxNl80211Command::setMib(const uint8_t *a_mib, const uint8_t *a_value, uint32_t a_length) {
  if (!checkOpened()) return false;
  const std::vector<uint8_t> data = vendorData(TVX_VENDOR_CMD_SET_MIB, a_mib, 4, a_value, a_length);
  if (m_link->vendorCommand(data.data(), data.size(), ignoreReply, nullptr) != 0) {
    TVX_LOG_ERROR("Unable to send the set MIB\n");
    return false;
  }
  return true;
}

bool TvxNl80211Command::queryMib(const uint8_t *a_mib, uint8_t *a_buffer, uint32_t &a_size) {
  if (!checkOpened()) return false;
  const std::vector<uint8_t> data = vendorData(TVX_VENDOR_CMD_QUERY_MIB, a_mib, 4);
  // A null buffer gets capacity 0, so any non-empty payload is dropped and the query fails.
  STvxMibReply reply{a_buffer, a_buffer != nullptr ? a_size : 0, 0, 0};
  if (m_link->vendorCommand(data.data(), data.size(), onMibReply, &reply) != 0) {
    TVX_LOG_ERROR("Unable to send the set MIB\n");
    return false;
  }
  // A value cut short is no value: the managed path says the same.
  if (reply.dropped != 0) {
    TVX_LOG_ERROR("MIB request response truncated input length %u (dropped %u)",
                  static_cast<unsigned>(reply.capacity), static_cast<unsigned>(reply.dropped));
    return false;
  }
  // a_size is changed only on success, and then holds the byte count actually copied.
  a_size = static_cast<uint32_t>(reply.size);
  return true;
}

bool TvxNl80211Command::reset() {
  if (!checkOpened()) return false;
  const uint8_t zero = 0;
  const std::vector<uint8_t> data = vendorData(TVX_VENDOR_CMD_DEVICE_RESET, &zero, 1);
  if (m_link->vendorCommand(data.data(), data.size(), ignoreReply, nullptr) != 0) {
    TVX_LOG_ERROR("Failed to issue reset.");
    return false;
  }
  TVX_LOG_INFO("Reset issued!");
  return true;
}
