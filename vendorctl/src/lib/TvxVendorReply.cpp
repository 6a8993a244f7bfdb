/*
 * Copies vendor reply data into a caller's bounded buffer. The libnl valid-message handler parses
 * the generic netlink attributes, marks that vendor data arrived, and hands that attribute's
 * payload to the append routine, which walks the nested attributes in order. The handler returns
 * NL_SKIP, so libnl goes on to the next message.
 */
#include "TvxVendorReply.h"

#include "TvxVendorInterfaceLinux.h"
#include "TvxVendorLog.h"

#include <cstring>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

void TvxVendorReplyAppend(const uint8_t *a_data, size_t a_length, STvxVendorReplyBuffer &a_buffer) {
  const nlattr *attr;
  int remaining;
  auto *head = reinterpret_cast<nlattr *>(const_cast<uint8_t *>(a_data));
  nla_for_each_attr(attr, head, static_cast<int>(a_length), remaining) {
    const void *payload = nla_data(attr);
    auto length = static_cast<size_t>(nla_len(attr));
    // The size is checked before the subtraction, so capacity minus size cannot wrap around.
    if (length > 0 && a_buffer.size < a_buffer.capacity && length <= a_buffer.capacity - a_buffer.size) {
      memcpy(a_buffer.data + a_buffer.size, payload, length);
      a_buffer.size += length;
      continue;
    }
    bool silentZero = false;
    // With no reply buffer, a lone 4-byte zero (an acknowledgement with a zero status) is expected
    // and is not logged.
    if (length == 4 && a_buffer.capacity == 0) {
      uint32_t value;
      memcpy(&value, payload, sizeof value);
      silentZero = value == 0;
    }
    if (!silentZero)
      TvxVendorLog(TVX_LOG_ERROR, "buffer_append error: data=0x%p len=%d buffer capacity=%zu size=%zu",
                   payload, nla_len(attr), a_buffer.capacity, a_buffer.size);
    // Parsing stops at the first attribute that cannot be copied, so later attributes are dropped
    // even if they would fit.
    return;
  }
}

int TvxVendorReplyHandler(nl_msg *a_message, void *a_buffer) {
  nlattr *attrs[TVX_NL80211_ATTR_MAX + 1];
  genlmsghdr *header = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(a_message)));
  nla_parse(attrs, TVX_NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr);
  const nlattr *data = attrs[TVX_NL80211_ATTR_VENDOR_DATA];
  if (data == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "No vendor data found in reply");
  } else {
    static_cast<STvxVendorReplyBuffer *>(a_buffer)->vendorData = true;
    TvxVendorReplyAppend(static_cast<const uint8_t *>(nla_data(data)), static_cast<size_t>(nla_len(data)),
                         *static_cast<STvxVendorReplyBuffer *>(a_buffer));
  }
  return NL_SKIP;
}
