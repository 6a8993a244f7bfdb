// One nl80211 vendor command round trip of the Direct solution: a generic
// netlink socket resolved to nl80211 and an interface, on which a vendor
// command (TvxVendorEnvelope.h) is sent and its answer received until the
// kernel acknowledged, failed or finished. Failures are logged through the
// modflash log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct nl_cb;
struct nl_msg;
struct nl_sock;

class TvxNl80211Exchange {
public:
  // Called for each reply message; answers an NL_* action.
  using ReplyHandler = int (*)(nl_msg *a_message, void *a_argument);

  // Allocates callbacks and socket, connects, resolves "nl80211" and the
  // interface; logs the step that failed and answers nothing then.
  static std::unique_ptr<TvxNl80211Exchange> open(const std::string &a_interface);
  ~TvxNl80211Exchange();
  TvxNl80211Exchange(const TvxNl80211Exchange &) = delete;
  TvxNl80211Exchange &operator=(const TvxNl80211Exchange &) = delete;

  // Sends a_data as the vendor data of one NL80211_CMD_VENDOR on the
  // interface, a_reply seeing the answers. 0, a negative libnl code or the
  // kernel's negative errno; -1 while not root also logs the root hint.
  int vendorCommand(const uint8_t *a_data, size_t a_length, ReplyHandler a_reply, void *a_argument);

private:
  TvxNl80211Exchange() = default;
  int exchange(nl_msg *a_message, ReplyHandler a_reply, void *a_argument);

  unsigned m_ifindex = 0;
  nl_cb *m_cb = nullptr;
  nl_sock *m_sock = nullptr;
  int m_family = 0;
};
