/*
 * Runs one generic-netlink round trip to nl80211 for the vendor commands. open resolves the family
 * and the interface index once; vendorCommand builds an NL80211_CMD_VENDOR message carrying the
 * interface, the vendor id, the subcommand and the data. exchange then sends it and keeps
 * receiving on a cloned callback set, with three handlers writing into one shared result.
 * Receiving continues until the kernel reports an error, an acknowledgement or the end of a
 * multipart answer, or until libnl fails.
 */
#include "TvxNl80211Exchange.h"

#include "TvxLog.h"
#include "TvxVendorEnvelope.h"

#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/errno.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <unistd.h>

namespace {

// Stores the kernel's negative errno as the result, and NL_STOP ends receiving.
int onError(sockaddr_nl *, nlmsgerr *a_error, void *a_result) {
  *static_cast<int *>(a_result) = a_error->error;
  if (a_error->error == -1 && geteuid() != 0)
    TVX_LOG_ERROR("Error likely because not running as root -- use sudo\n");
  return NL_STOP;
}

// Marks success on the end of a multipart answer.
int onFinish(nl_msg *, void *a_result) {
  *static_cast<int *>(a_result) = 0;
  return NL_SKIP;
}

// Marks success on the kernel's acknowledgement of the command.
int onAck(nl_msg *, void *a_result) {
  *static_cast<int *>(a_result) = 0;
  return NL_STOP;
}

}  // namespace

// Each step assigns its member before checking it, so when a later step fails, the destructor of
// the discarded link frees whatever was already allocated.
std::unique_ptr<TvxNl80211Exchange> TvxNl80211Exchange::open(const std::string &a_interface) {
  std::unique_ptr<TvxNl80211Exchange> link(new TvxNl80211Exchange);
  if ((link->m_cb = nl_cb_alloc(NL_CB_DEFAULT)) == nullptr) {
    TVX_LOG_ERROR("Unable to allocate netlink callbacks\n");
  } else if ((link->m_sock = nl_socket_alloc_cb(link->m_cb)) == nullptr || genl_connect(link->m_sock) != 0) {
    TVX_LOG_ERROR("genl_connect failed\n");
  } else if ((link->m_family = genl_ctrl_resolve(link->m_sock, "nl80211")) <= 0) {
    TVX_LOG_ERROR("Unable to resolve nl80211 netlink id\n");
  } else if ((link->m_ifindex = if_nametoindex(a_interface.c_str())) == 0) {
    TVX_LOG_ERROR("Unable to look up interface %s\n", a_interface.c_str());
  } else {
    return link;
  }
  return nullptr;
}

// Both members can be null when open failed part way, which is why each one is checked before it
// is freed.
TvxNl80211Exchange::~TvxNl80211Exchange() {
  if (m_sock != nullptr) nl_socket_free(m_sock);
  if (m_cb != nullptr) nl_cb_put(m_cb);
}

int TvxNl80211Exchange::vendorCommand(const uint8_t *a_data, size_t a_length, ReplyHandler a_reply,
                                      void *a_argument) {
  nl_msg *message = nlmsg_alloc();
  if (message == nullptr) {
    TVX_LOG_ERROR("nlmsg_alloc failed\n");
    return -NLE_NOMEM;
  }
  // This is preset so that a failed genlmsg_put still returns a negative code; every later step
  // overwrites it.
  int result = -NLE_NOMEM;
  if (genlmsg_put(message, 0, 0, m_family, 0, 0, NL80211_CMD_VENDOR, 0) == nullptr) {
    TVX_LOG_ERROR("genlmsg_put failed\n");
  } else if ((result = nla_put_u32(message, NL80211_ATTR_IFINDEX, m_ifindex)) < 0) {
    TVX_LOG_ERROR("nla_put_u32 NL80211_ATTR_IFINDEX failed\n");
  } else if ((result = nla_put_u32(message, NL80211_ATTR_VENDOR_ID, TVX_VENDOR_OUI)) < 0) {
    TVX_LOG_ERROR("nla_put_u32 NL80211_ATTR_VENDOR_ID failed\n");
  } else if ((result = nla_put_u32(message, NL80211_ATTR_VENDOR_SUBCMD, TVX_VENDOR_SUBCMD)) < 0) {
    TVX_LOG_ERROR("nla_put_u32 NL80211_ATTR_VENDOR_SUBCMD failed\n");
  } else if ((result = nla_put(message, NL80211_ATTR_VENDOR_DATA, static_cast<int>(a_length), a_data)) < 0) {
    TVX_LOG_ERROR("nla_put_u32 NL80211_ATTR_VENDOR_DATA failed\n");
  } else {
    result = exchange(message, a_reply, a_argument);
  }
  // The message is freed on every path once it has been allocated, after the exchange has
  // completed.
  nlmsg_free(message);
  return result;
}

int TvxNl80211Exchange::exchange(nl_msg *a_message, ReplyHandler a_reply, void *a_argument) {
  // A clone is used so that the custom handlers bound to this call's local result never stay
  // attached to m_cb.
  nl_cb *cb = nl_cb_clone(m_cb);
  if (cb == nullptr) {
    TVX_LOG_ERROR("nl_cb_clone failed\n");
    return -NLE_NOMEM;
  }
  int result = nl_send_auto_complete(m_sock, a_message);
  if (result < 0) {
    TVX_LOG_ERROR("nl_send_auto_complete failed with %d\n", result);
    nl_cb_put(cb);
    return result;
  }
  nl_cb_err(cb, NL_CB_CUSTOM, onError, &result);
  nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, onFinish, &result);
  nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, onAck, &result);
  nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, a_reply, a_argument);
  // Any positive value keeps the loop running; the handlers move result to 0 or to a negative
  // errno, and a libnl receive failure stores its own code.
  result = 1;
  while (result > 0) {
    const int received = nl_recvmsgs(m_sock, cb);
    if (received < 0) {
      TVX_LOG_ERROR("nl_recvmsgs failed with %d\n", received);
      result = received;
    }
  }
  nl_cb_put(cb);
  return result;
}
