/*
 * Carries vendor commands to the nl80211 driver over generic netlink. TvxNetlinkHandleCreate
 * builds the handle that TvxNl80211Link owns between Open and Close; TvxNetlinkVendorExchange
 * wraps the data in an NL80211_CMD_VENDOR message, and TvxNetlinkExchange sends it and receives
 * until per-call handlers set a shared result to zero or an error. A process-wide flag set by
 * TvxNetlinkInterrupt ends every wait for an answer.
 */
#include "TvxVendorInterfaceLinux.h"

#include "TvxVendorLog.h"
#include "TvxVendorStatus.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/socket.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Stores the kernel's negative errno in the exchange's result and stops the receive; -1 is -EPERM,
// hence the hint for a process that is not root.
int onError(sockaddr_nl *, nlmsgerr *a_error, void *a_result) {
  *static_cast<int *>(a_result) = a_error->error;
  if (a_error->error == -1 && geteuid() != 0)
    TvxVendorLog(TVX_LOG_ERROR, "Error likely because not running as root -- use sudo\n");
  return NL_STOP;
}

// Setting 0 ends the exchange loop; NL_SKIP skips the rest of the current message.
int onFinish(nl_msg *, void *a_result) {
  *static_cast<int *>(a_result) = 0;
  return NL_SKIP;
}

int onAck(nl_msg *, void *a_result) {
  *static_cast<int *>(a_result) = 0;
  return NL_STOP;
}

// Atomic, so a store from a signal handler is seen by the thread waiting in answerReady.
std::atomic<bool> g_interrupted{false};

// Waits until the socket has something to read: true, or false once
// interrupted. The wait is cut into steps, so that an interrupt that came
// just before it is seen within one step.
bool answerReady(nl_sock *a_sock) {
  pollfd fd{nl_socket_get_fd(a_sock), POLLIN, 0};
  while (!g_interrupted.load()) {
    // Waits in 200 ms steps; a signal's EINTR goes round the loop and rechecks the flag.
    int ready = poll(&fd, 1, 200);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // the receive tells what happened
  }
  return false;
}

}  // namespace

STvxNetlinkHandle *TvxNetlinkHandleCreate(const std::string &a_interface) {
  auto *handle = new STvxNetlinkHandle;
  // The chain stops at the first failure; the destroy below frees only the members already made.
  handle->cb = nl_cb_alloc(NL_CB_DEFAULT);
  if (handle->cb == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "Unable to allocate netlink callbacks\n");
  } else if ((handle->sock = nl_socket_alloc_cb(handle->cb)) == nullptr ||
             genl_connect(handle->sock) != 0) {
    TvxVendorLog(TVX_LOG_ERROR, "genl_connect failed\n");
  } else if ((handle->familyId = genl_ctrl_resolve(handle->sock, "nl80211")) <= 0) {
    TvxVendorLog(TVX_LOG_ERROR, "Unable to resolve nl80211 netlink id\n");
  } else if ((handle->ifindex = if_nametoindex(a_interface.c_str())) == 0) {
    TvxVendorLog(TVX_LOG_ERROR, "Unable to look up interface %s\n", a_interface.c_str());
  } else {
    return handle;
  }
  TvxNetlinkHandleDestroy(handle);
  return nullptr;
}

void TvxNetlinkInterrupt() { g_interrupted.store(true); }

void TvxNetlinkHandleDestroy(STvxNetlinkHandle *a_handle) {
  if (a_handle == nullptr) return;
  if (a_handle->sock != nullptr) nl_socket_free(a_handle->sock);
  if (a_handle->cb != nullptr) nl_cb_put(a_handle->cb);
  delete a_handle;
}

int TvxNetlinkExchange(STvxNetlinkHandle &a_handle, nl_msg *a_message, TvxNetlinkValidHandler a_valid,
                       void *a_argument, bool a_quiet) {
  // A clone keeps this call's handlers, and their pointer to the local result, out of the shared
  // callback set; it is put on every return path.
  nl_cb *cb = nl_cb_clone(a_handle.cb);
  if (cb == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "nl_cb_clone failed\n");
    return -NLE_NOMEM;
  }
  int result = nl_send_auto_complete(a_handle.sock, a_message);
  if (result < 0) {
    TvxVendorLog(TVX_LOG_ERROR, "nl_send_auto_complete failed with %d\n", result);
    nl_cb_put(cb);
    return result;
  }
  // The handlers write into result, a local of this frame, so the clone must not outlive the call.
  nl_cb_err(cb, NL_CB_CUSTOM, onError, &result);
  nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, onFinish, &result);
  nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, onAck, &result);
  nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, a_valid, a_argument);
  // 1 means no end seen yet. An acknowledgement makes onAck store 0 and the loop returns 0; an
  // error makes onError store the kernel's code, such as -95, which is returned.
  result = 1;
  while (result > 0) {
    if (!answerReady(a_handle.sock)) {
      TvxVendorLog(TVX_LOG_ERROR, "Interrupted while waiting for the driver's answer");
      result = -NLE_INTR;
      break;
    }
    int received = nl_recvmsgs(a_handle.sock, cb);
    if (received < 0) {
      if (!a_quiet) TvxVendorLog(TVX_LOG_ERROR, "nl_recvmsgs failed with %d\n", received);
      // The receive's own negative code replaces whatever a handler stored and ends the loop.
      result = received;
    }
  }
  nl_cb_put(cb);
  return result;
}

namespace {

// Prints an assertion-style line and aborts; it guards the link's handle against its open state.
[[noreturn]] void fail(const char *a_function, const char *a_condition) {
  fprintf(stderr, "%s: %s: Assertion `%s' failed.\n", "../src/lib/TvxVendorInterfaceLinux", a_function,
          a_condition);
  abort();
}

}  // namespace

int TvxNl80211Link::Open(const std::string &a_interface, SetUp a_setUp, void *a_argument) {
  if (m_open) return TVX_VENDOR_ALREADY_EXISTS;
  if (m_handle != nullptr) fail("Open", "m_handle == nullptr");
  m_handle = TvxNetlinkHandleCreate(a_interface);
  if (m_handle == nullptr) return TVX_VENDOR_FAILURE;
  // No set-up counts as success.
  int status = a_setUp != nullptr ? a_setUp(*m_handle, a_argument) : 0;
  if (status != 0) {
    // A failed set-up frees the new handle, so the link stays closed with no handle.
    TvxNetlinkHandleDestroy(m_handle);
    m_handle = nullptr;
    return status;
  }
  m_open = true;
  m_interface = a_interface;
  return 0;
}

int TvxNl80211Link::Close() {
  if (!m_open) return TVX_VENDOR_NO_DEVICE;
  if (m_handle == nullptr) fail("Close", "m_handle != nullptr");
  TvxNetlinkHandleDestroy(m_handle);
  m_handle = nullptr;
  m_open = false;
  return 0;
}

int TvxNetlinkVendorExchange(STvxNetlinkHandle &a_handle, const uint8_t *a_data, size_t a_length,
                             TvxNetlinkValidHandler a_valid, void *a_argument, bool a_quiet) {
  // After allocation the message is freed on every path, including after the exchange.
  nl_msg *message = nlmsg_alloc();
  if (message == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "nlmsg_alloc failed\n");
    return -NLE_NOMEM;
  }
  int result = 0;
  // Port, sequence, header length, flags and version are all 0; only the family and the command
  // are set.
  if (genlmsg_put(message, 0, 0, a_handle.familyId, 0, 0, TVX_NL80211_CMD_VENDOR, 0) == nullptr) {
    TvxVendorLog(TVX_LOG_ERROR, "genlmsg_put failed\n");
    nlmsg_free(message);
    return -NLE_NOMEM;
  }
  // Attributes go in this order; the first put that fails stops the chain and its negative code is
  // returned.
  if ((result = nla_put_u32(message, TVX_NL80211_ATTR_IFINDEX, a_handle.ifindex)) < 0) {
    TvxVendorLog(TVX_LOG_ERROR, "nla_put_u32 NL80211_ATTR_IFINDEX failed\n");
  } else if ((result = nla_put_u32(message, TVX_NL80211_ATTR_VENDOR_ID, TVX_VENDOR_OUI)) < 0) {
    TvxVendorLog(TVX_LOG_ERROR, "nla_put_u32 NL80211_ATTR_VENDOR_ID failed\n");
  } else if ((result = nla_put_u32(message, TVX_NL80211_ATTR_VENDOR_SUBCMD, TVX_VENDOR_SUBCMD)) < 0) {
    TvxVendorLog(TVX_LOG_ERROR, "nla_put_u32 NL80211_ATTR_VENDOR_SUBCMD failed\n");
  } else if ((result = nla_put(message, TVX_NL80211_ATTR_VENDOR_DATA, static_cast<int>(a_length), a_data)) < 0) {
    TvxVendorLog(TVX_LOG_ERROR, "nla_put_u32 NL80211_ATTR_VENDOR_DATA failed\n");
  } else {
    result = TvxNetlinkExchange(a_handle, message, a_valid, a_argument, a_quiet);
  }
  nlmsg_free(message);
  return result;
}
