/*
 * Relays one vendor command to the driver over generic netlink and collects its answer. A single
 * netlink socket is opened on first use, and the nl80211 family id is resolved along with it. send
 * builds the request, installs callbacks that share one Exchange, and reads until the driver acks,
 * finishes or reports an error. A socket that failed in sending or receiving is freed, so the next
 * send connects again.
 */
#include "TvxSimVendorRelay.h"

#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>

namespace {

constexpr int TVX_ATTR_MAX = NL80211_ATTR_MAX;

// State shared by the callbacks of one send. result stays 1 while no final answer has come; it
// becomes 0 on ACK or done, and the driver's negative error on an error message. reply is where
// vendor data is appended.
struct Exchange {
  int result = 1;
  std::vector<uint8_t> *reply = nullptr;
};

int onValid(nl_msg *a_message, void *a_argument) {
  auto *exchange = static_cast<Exchange *>(a_argument);
  nlattr *attributes[TVX_ATTR_MAX + 1] = {};
  genlmsghdr *header = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(a_message)));
  if (nla_parse(attributes, TVX_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr) != 0 ||
      attributes[NL80211_ATTR_VENDOR_DATA] == nullptr)
    return NL_SKIP;
  nlattr *nested;
  int remaining;
  // Only the payloads of the nested attributes are kept, concatenated without their headers. A
  // reply lacking vendor data adds nothing, and NL_SKIP lets reading go on to the ACK.
  nla_for_each_nested(nested, attributes[NL80211_ATTR_VENDOR_DATA], remaining) {
    auto *data = static_cast<const uint8_t *>(nla_data(nested));
    exchange->reply->insert(exchange->reply->end(), data, data + nla_len(nested));
  }
  return NL_SKIP;
}

int onError(sockaddr_nl *, nlmsgerr *a_error, void *a_argument) {
  static_cast<Exchange *>(a_argument)->result = a_error->error;
  return NL_STOP;
}

int onDone(nl_msg *, void *a_argument) {
  static_cast<Exchange *>(a_argument)->result = 0;
  return NL_STOP;
}

}  // namespace

TvxSimVendorRelay::~TvxSimVendorRelay() { disconnect(); }

bool TvxSimVendorRelay::connect(std::string &a_error) {
  // When already connected, the family id resolved earlier is reused.
  if (m_socket != nullptr) return true;
  m_socket = nl_socket_alloc();
  if (m_socket == nullptr || genl_connect(m_socket) != 0) {
    a_error = "cannot connect to generic netlink";
    disconnect();
    return false;
  }
  m_family = genl_ctrl_resolve(m_socket, "nl80211");
  if (m_family <= 0) {
    a_error = "cannot resolve nl80211";
    disconnect();
    return false;
  }
  return true;
}

void TvxSimVendorRelay::disconnect() {
  if (m_socket != nullptr) nl_socket_free(m_socket);
  m_socket = nullptr;
}

int TvxSimVendorRelay::send(const std::string &a_interface, uint32_t a_vendorId, uint32_t a_subcommand,
                            const std::vector<uint8_t> &a_data, bool a_nested, std::vector<uint8_t> &a_reply,
                            std::string &a_error) {
  a_reply.clear();
  unsigned ifindex = if_nametoindex(a_interface.c_str());
  // An unknown interface name is refused before any netlink traffic and before connecting.
  if (ifindex == 0) {
    a_error = "no interface " + a_interface;
    return -19;
  }
  if (!connect(a_error)) return -111;
  nl_msg *message = nlmsg_alloc();
  if (message == nullptr) return -12;
  genlmsg_put(message, NL_AUTO_PORT, NL_AUTO_SEQ, m_family, 0, 0, NL80211_CMD_VENDOR, 0);
  nla_put_u32(message, NL80211_ATTR_IFINDEX, ifindex);
  nla_put_u32(message, NL80211_ATTR_VENDOR_ID, a_vendorId);
  nla_put_u32(message, NL80211_ATTR_VENDOR_SUBCMD, a_subcommand);
  if (!a_data.empty())
    nla_put(message, NL80211_ATTR_VENDOR_DATA | (a_nested ? NLA_F_NESTED : 0), static_cast<int>(a_data.size()),
            a_data.data());
  Exchange exchange;
  exchange.reply = &a_reply;
  nl_cb *callbacks = nl_cb_alloc(NL_CB_DEFAULT);
  nl_cb_set(callbacks, NL_CB_VALID, NL_CB_CUSTOM, onValid, &exchange);
  nl_cb_set(callbacks, NL_CB_ACK, NL_CB_CUSTOM, onDone, &exchange);
  nl_cb_set(callbacks, NL_CB_FINISH, NL_CB_CUSTOM, onDone, &exchange);
  nl_cb_err(callbacks, NL_CB_CUSTOM, onError, &exchange);
  int sent = nl_send_auto(m_socket, message);
  nlmsg_free(message);
  bool broken = sent < 0;
  // A failed send counts both as the answer and as a broken socket, so the receive loop is never
  // entered.
  if (broken) exchange.result = sent;
  while (exchange.result > 0) {
    // An error answer also ends nl_recvmsgs with a libnl code: the driver's
    // errno, already kept, is the answer, and the socket is sound.
    int received = nl_recvmsgs(m_socket, callbacks);
    // A receive error before any answer ends the loop with libnl's code and marks the socket for
    // reconnection; if an error answer was already kept, that answer stands.
    if (received < 0 && exchange.result > 0) exchange.result = received, broken = true;
  }
  nl_cb_put(callbacks);
  if (exchange.result != 0) {
    a_error = "driver answered " + std::to_string(exchange.result);
    if (broken) disconnect();  // the next command connects anew
  }
  return exchange.result;
}
