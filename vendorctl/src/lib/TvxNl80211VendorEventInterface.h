// Vendor events over nl80211: the socket joins the nl80211 multicast group
// "vendor" (resolved through nlctrl); each NL80211_CMD_VENDOR message for the
// open interface with vendor id 0x02a5c3 carries 4 bytes and the event text
// (TvxVendorEventText.h). Each message is validated in this order, every
// rejection counted under its reason and dropped: interface index present
// and ours, command NL80211_CMD_VENDOR, vendor id and sub-command present,
// vendor id ours (the sub-command is not compared), data present, at least
// 4 bytes, text at most 2204 bytes, then the text's own checks. A valid
// event goes to the callback in the 1024-byte event buffer, which the next
// event overwrites.
#pragma once

#include "TvxAbstractVendorEventInterface.h"
#include "TvxVendorEventStatistics.h"
#include "TvxVendorEventText.h"
#include "TvxVendorInterfaceLinux.h"

#include <string>

struct nl_msg;
struct nlmsghdr;

// The checks above of one received message for interface a_ifindex, and its
// event text decoded into a_event (TVX_EVENT_BUFFER_SIZE bytes): true with
// the event's size and the text's length, else false with the reason.
bool TvxVendorEventMessageDecode(nlmsghdr *a_message, unsigned a_ifindex, uint8_t *a_event, size_t &a_size,
                                 size_t &a_textLength, TvxEventRejection &a_reason);

class TvxNl80211VendorEventInterface : public TvxAbstractVendorEventInterface {
public:
  static constexpr size_t TVX_MAX_EVENT_TEXT = 2204;

  TvxNl80211VendorEventInterface() = default;
  ~TvxNl80211VendorEventInterface() override = default;
  TvxNl80211VendorEventInterface(const TvxNl80211VendorEventInterface &) = delete;
  TvxNl80211VendorEventInterface &operator=(const TvxNl80211VendorEventInterface &) = delete;

  // 0; 6 when already open; 10 when the handle or the group fails; 3 when a
  // message cannot be allocated.
  int Open(const std::string &a_interface) { return m_link.Open(a_interface, JoinVendorGroup, this); }
  int Close() { return m_link.Close(); }

  // 4 when not open; waits up to 1 s: 9 on time-out, 10 on a wait error;
  // otherwise handles every queued message and returns 0 or the mapped
  // receive failure.
  int PollAndDispatch() override;
  // 6 when a callback is set, 1 for a null callback.
  int SetEventCallback(TvxVendorEventCallback a_callback, void *a_user) override;
  // 5 when none is set.
  int ClearEventCallback() override;
  std::string GetStatistics() override { return m_statistics.Text(); }

  // One received netlink message (the libnl valid-message handler).
  void HandleMessage(nl_msg *a_message);

private:
  static int JoinVendorGroup(STvxNetlinkHandle &a_handle, void *a_transport);
  void Reject(TvxEventRejection a_reason) { ++m_statistics.rejected[a_reason]; }

  TvxNl80211Link m_link;
  uint8_t m_event[TVX_EVENT_BUFFER_SIZE] = {};
  TvxVendorEventCallback m_callback = nullptr;
  void *m_user = nullptr;
  STvxVendorEventStatistics m_statistics;
};
