/*
 * Receives nl80211 vendor events from the "vendor" multicast group, checks each message, decodes
 * its text into a binary event in m_event, and passes that to the single registered callback.
 * JoinVendorGroup looks up the group id through the generic netlink controller, joins the group,
 * and installs onEvent so that every valid message reaches HandleMessage. PollAndDispatch, driven
 * by the listener thread, waits up to one second, receives all queued messages, and accounts for
 * overruns through the socket's drop counter. Once the socket dies or the interface disappears it
 * marks the transport gone and answers no-device from then on.
 */
#include "TvxNl80211VendorEventInterface.h"

#include "TvxNetlinkReceive.h"
#include "TvxVendorInterfaceLinux.h"
#include "TvxVendorLog.h"
#include "TvxVendorStatus.h"

#include <cerrno>
#include <cstring>
#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <linux/genetlink.h>
#include <net/if.h>

namespace {

// Also bounds how long a stop request waits for the listener thread to notice.
constexpr int TVX_POLL_TIMEOUT_MS = 1000;
// Events are read in one call without peeking first. Far larger than any
// event the driver sends (an event text over 2204 bytes is rejected anyway),
// and below 64 KB, where freeing the buffer would consolidate the heap on
// every message. A longer message arrives cut (libnl's NLE_MSG_TRUNC) and is
// counted as an event payload too large.
constexpr size_t TVX_RECEIVE_BUFFER = 32768;

struct STvxGroupQuery {
  // Stays negative when no group named "vendor" is found; JoinVendorGroup then maps it as a
  // netlink error code.
  int groupId = -12;
};

// Walks the nested multicast group list of the GETFAMILY reply. A group without a name or with an
// id shorter than four bytes is skipped, and the last matching group wins.
int onFamily(nl_msg *a_message, void *a_query) {
  auto *query = static_cast<STvxGroupQuery *>(a_query);
  genlmsghdr *header = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(a_message)));
  nlattr *attrs[CTRL_ATTR_MAX + 1];
  nla_parse(attrs, CTRL_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr);
  if (attrs[CTRL_ATTR_MCAST_GROUPS] == nullptr) return NL_SKIP;
  nlattr *group;
  int remaining;
  nla_for_each_nested(group, attrs[CTRL_ATTR_MCAST_GROUPS], remaining) {
    nlattr *fields[CTRL_ATTR_MCAST_GRP_MAX + 1];
    nla_parse(fields, CTRL_ATTR_MCAST_GRP_MAX, static_cast<nlattr *>(nla_data(group)), nla_len(group), nullptr);
    nlattr *name = fields[CTRL_ATTR_MCAST_GRP_NAME];
    nlattr *id = fields[CTRL_ATTR_MCAST_GRP_ID];
    if (name == nullptr || id == nullptr || nla_len(id) < 4) continue;
    // The comparison is bounded by the attribute's length, so it never reads past the name
    // attribute.
    if (strncmp(static_cast<const char *>(nla_data(name)), "vendor", static_cast<size_t>(nla_len(name))) == 0)
      query->groupId = static_cast<int>(nla_get_u32(id));
  }
  return NL_SKIP;
}

// Always NL_OK, accepted or rejected, so libnl carries on with the rest of the messages in the
// same receive.
int onEvent(nl_msg *a_message, void *a_transport) {
  static_cast<TvxNl80211VendorEventInterface *>(a_transport)->HandleMessage(a_message);
  return NL_OK;
}

// Multicast events are not replies to a request, so they carry no matching sequence number;
// accepting any keeps libnl from discarding them.
int acceptAnySequence(nl_msg *, void *) { return NL_OK; }

// Attributes shorter than four bytes are refused; memcpy avoids an unaligned read of the attribute
// data.
bool u32Of(const nlattr *a_attr, uint32_t &a_value) {
  if (a_attr == nullptr || nla_len(a_attr) < 4) return false;
  memcpy(&a_value, nla_data(a_attr), sizeof a_value);
  return true;
}

}  // namespace

// The steps must run in order: resolve nlctrl, ask it for the nl80211 family, then join the group
// found. The request message is freed on every path before membership is added.
int TvxNl80211VendorEventInterface::JoinVendorGroup(STvxNetlinkHandle &a_handle, void *a_transport) {
  nl_msg *message = nlmsg_alloc();
  if (message == nullptr) return TVX_VENDOR_NO_MEMORY;
  int status = TVX_VENDOR_FAILURE;
  STvxGroupQuery query;
  int control = genl_ctrl_resolve(a_handle.sock, "nlctrl");
  if (control < 0) {
    TvxVendorLog(TVX_LOG_ERROR, "genl_ctrl_resolve nlctrl failed\n");
  } else if (genlmsg_put(message, 0, 0, control, 0, 0, CTRL_CMD_GETFAMILY, 0) == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "genlmsg_put CMD_GETFAMILY failed\n");
  } else if (nla_put_string(message, CTRL_ATTR_FAMILY_NAME, "nl80211") < 0) {
    TvxVendorLog(TVX_LOG_ERROR, "nla_put_string nl80211 failed\n");
  } else {
    int result = TvxNetlinkExchange(a_handle, message, onFamily, &query);
    status = result < 0 ? TvxVendorStatusFromNetlink(result)
                        : query.groupId < 0 ? TvxVendorStatusFromNetlink(query.groupId) : TVX_VENDOR_SUCCESS;
  }
  nlmsg_free(message);
  if (status != TVX_VENDOR_SUCCESS) return status;
  if (nl_socket_add_membership(a_handle.sock, query.groupId) != 0) {
    TvxVendorLog(TVX_LOG_ERROR, "Couldn't add multicast group membership\n");
    return TVX_VENDOR_FAILURE;
  }
  nl_cb_set(a_handle.cb, NL_CB_SEQ_CHECK, NL_CB_CUSTOM, acceptAnySequence, nullptr);
  nl_cb_set(a_handle.cb, NL_CB_VALID, NL_CB_CUSTOM, onEvent, a_transport);
  // Without peeking, each message is read in one call into a buffer of TVX_RECEIVE_BUFFER bytes.
  nl_socket_disable_msg_peek(a_handle.sock);
  nl_socket_set_msg_buf_size(a_handle.sock, TVX_RECEIVE_BUFFER);
  // Non-blocking is required because TvxNetlinkReceive reads until the queue is empty.
  return TvxVendorStatusFromNetlink(nl_socket_set_nonblocking(a_handle.sock));
}

int TvxNl80211VendorEventInterface::SetEventCallback(TvxVendorEventCallback a_callback, void *a_user) {
  // Only one callback at a time: a second one is refused until ClearEventCallback.
  if (m_callback != nullptr) return TVX_VENDOR_ALREADY_EXISTS;
  if (a_callback == nullptr) return TVX_VENDOR_INVALID_PARAMETER;
  m_callback = a_callback;
  m_user = a_user;
  return TVX_VENDOR_SUCCESS;
}

int TvxNl80211VendorEventInterface::ClearEventCallback() {
  if (m_callback == nullptr) return TVX_VENDOR_NO_LISTENER;
  m_callback = nullptr;
  m_user = nullptr;
  return TVX_VENDOR_SUCCESS;
}

int TvxNl80211VendorEventInterface::PollAndDispatch() {
  // Once the transport is gone, every call answers no-device without touching the socket.
  if (!m_link.IsOpen() || m_gone) return TVX_VENDOR_NO_DEVICE;
  STvxNetlinkHandle &handle = m_link.Handle();
  STvxReceiveResult result = TvxNetlinkPollReceive(handle.sock, handle.cb, TVX_POLL_TIMEOUT_MS);
  // Messages dropped after the overrun was reported belong to it: they are
  // counted when the queue has been read empty, which ends the overrun.
  if (m_overrun && (result.outcome == TvxReceiveOutcome::Received || result.outcome == TvxReceiveOutcome::Idle))
    CountDrops(false);
  switch (result.outcome) {
    case TvxReceiveOutcome::Received: return TVX_VENDOR_SUCCESS;
    case TvxReceiveOutcome::Idle:
      // A poll that times out is where the interface's existence is checked; only then is the
      // transport marked gone.
      if (!InterfaceGone()) return TVX_VENDOR_NO_DATA;
      GoneBecause("the interface is gone");
      return TVX_VENDOR_NO_DEVICE;
    // Counted and reported as success so Listen keeps polling; the socket keeps working after an
    // overrun.
    case TvxReceiveOutcome::Overrun: CountDrops(true); return TVX_VENDOR_SUCCESS;
    case TvxReceiveOutcome::Transient:
      // A message larger than the receive buffer was taken off the queue
      // cut: far beyond the largest event text, it counts as one.
      if (result.error == -NLE_MSG_TRUNC) {
        Reject(TVX_REJECT_PAYLOAD_TOO_LARGE);
        return TVX_VENDOR_SUCCESS;
      }
      // An ENOMEM from the socket is told apart from the other refused messages, which keep
      // libnl's code.
      return result.osError == ENOMEM ? TVX_VENDOR_NO_MEMORY : TvxVendorStatusFromNetlink(result.error);
    case TvxReceiveOutcome::Dead:
      GoneBecause(result.osError != 0 ? strerror(result.osError) : "the socket was closed by its peer");
      return TVX_VENDOR_NO_DEVICE;
  }
  return TVX_VENDOR_FAILURE;
}

// Drops are the change in the kernel's counter since the last call, in unsigned arithmetic. E.g. a
// stored 10 and a counter of 14 add 4 lost. A reported overrun with an unknown or unchanged
// counter counts 1.
void TvxNl80211VendorEventInterface::CountDrops(bool a_reported) {
  nl_sock *sock = m_link.Handle().sock;
  uint32_t drops = m_drops;
  bool known = TvxNetlinkDrops(sock, drops);
  uint32_t lost = drops - m_drops;
  if (a_reported && (!known || lost == 0)) lost = 1;  // at least the one that overran
  m_drops = drops;
  // Staying true after a reported overrun makes the next Received or Idle poll count the drops
  // that came after the report and then clear it.
  m_overrun = a_reported;
  m_statistics.lost += lost;
  m_unreported += lost;
  if (!a_reported) return;
  int size = TvxNetlinkRaiseReceiveBuffer(sock);
  auto now = std::chrono::steady_clock::now();
  // At most one line per second; m_unreported gathers the losses in between, including those
  // counted when an overrun ends.
  if (now - m_lastOverrunLine < std::chrono::seconds(1)) return;
  m_lastOverrunLine = now;
  TvxVendorLog(TVX_LOG_ERROR, "Events lost: %u (receive buffer overrun); receive buffer %d bytes", m_unreported,
               size);
  m_unreported = 0;
}

bool TvxNl80211VendorEventInterface::InterfaceGone() {
  char name[IF_NAMESIZE];
  // Only ENXIO, no interface with that index, counts as gone; any other failure leaves the
  // transport running.
  return if_indextoname(m_link.Handle().ifindex, name) == nullptr && errno == ENXIO;
}

void TvxNl80211VendorEventInterface::GoneBecause(const char *a_reason) {
  m_gone = true;
  TvxVendorLog(TVX_LOG_ERROR, "No more events from %s: %s", m_link.Name().c_str(), a_reason);
}

// Checks run in a fixed order and the first failure becomes a_reason. Attributes are parsed only
// when the generic header is valid; otherwise they stay null and the message is rejected for its
// missing interface index.
bool TvxVendorEventMessageDecode(nlmsghdr *a_message, unsigned a_ifindex, uint8_t *a_event, size_t &a_size,
                                 size_t &a_textLength, TvxEventRejection &a_reason) {
  nlattr *attrs[TVX_NL80211_ATTR_MAX + 1] = {};
  uint8_t command = 0;
  if (genlmsg_valid_hdr(a_message, 0)) {
    genlmsghdr *header = static_cast<genlmsghdr *>(nlmsg_data(a_message));
    command = header->cmd;
    nla_parse(attrs, TVX_NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr);
  }
  auto reject = [&a_reason](TvxEventRejection a_why) {
    a_reason = a_why;
    return false;
  };
  uint32_t ifindex = 0, vendorId = 0, subcmd = 0;
  if (!u32Of(attrs[TVX_NL80211_ATTR_IFINDEX], ifindex)) return reject(TVX_REJECT_NO_SUCH_INTERFACE);
  if (ifindex != a_ifindex) return reject(TVX_REJECT_MISMATCHED_INTERFACE);
  if (command != TVX_NL80211_CMD_VENDOR) return reject(TVX_REJECT_WRONG_EVENT_TYPE);
  if (!u32Of(attrs[TVX_NL80211_ATTR_VENDOR_ID], vendorId) || !u32Of(attrs[TVX_NL80211_ATTR_VENDOR_SUBCMD], subcmd))
    return reject(TVX_REJECT_MISSING_VENDOR_ID);
  if (vendorId != TVX_VENDOR_OUI) return reject(TVX_REJECT_WRONG_VENDOR_ID);
  const nlattr *data = attrs[TVX_NL80211_ATTR_VENDOR_DATA];
  if (data == nullptr) return reject(TVX_REJECT_NO_DATA);
  if (nla_len(data) < 4) return reject(TVX_REJECT_PAYLOAD_TOO_SMALL);
  // The first four bytes of the vendor data are skipped and the rest is text; e.g. a 104-byte
  // attribute gives 100 bytes, checked against TVX_MAX_EVENT_TEXT.
  auto textLength = static_cast<size_t>(nla_len(data) - 4);
  if (textLength > TvxNl80211VendorEventInterface::TVX_MAX_EVENT_TEXT) return reject(TVX_REJECT_PAYLOAD_TOO_LARGE);
  const char *text = static_cast<const char *>(nla_data(data)) + 4;
  // strnlen stops at the first NUL, so a terminator or padding after the text is not passed to the
  // decoder.
  a_textLength = strnlen(text, textLength);

  switch (TvxVendorEventTextDecode(text, a_textLength, a_event, a_size)) {
    case TvxEventTextResult::Ok: return true;
    case TvxEventTextResult::ParsingError: return reject(TVX_REJECT_PARSING_ERROR);
    case TvxEventTextResult::DecodingError: return reject(TVX_REJECT_DECODING_ERROR);
    case TvxEventTextResult::InvalidSize: return reject(TVX_REJECT_INVALID_SIZE);
    case TvxEventTextResult::InvalidPayloadSize: return reject(TVX_REJECT_INVALID_PAYLOAD_SIZE);
  }
  // Reached only for a result outside the listed values.
  return reject(TVX_REJECT_PARSING_ERROR);
}

// Statistics count only accepted messages. Without a callback an event is still decoded and
// counted in the totals, but not as dispatched.
void TvxNl80211VendorEventInterface::HandleMessage(nl_msg *a_message) {
  size_t size = 0, textLength = 0;
  TvxEventRejection reason = TVX_REJECT_PARSING_ERROR;
  if (!TvxVendorEventMessageDecode(nlmsg_hdr(a_message), m_link.Handle().ifindex, m_event, size, textLength, reason))
    return Reject(reason);
  if (m_callback != nullptr) {
    ++m_statistics.dispatched;
    m_callback(m_event, size, m_user);
  }
  ++m_statistics.totalEvents;
  m_statistics.totalEventBytes += static_cast<uint32_t>(textLength);
  m_statistics.payloadBytes += static_cast<uint32_t>(size);
}
