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
//
// The socket's own troubles (TvxNetlinkReceive.h): an overrun is counted
// as lost events (the kernel's drop count, at least one per overrun) and
// doubles the receive buffer, with one line at most per second; an
// interface that is gone (checked after each second without events) or a
// socket that can deliver nothing more makes the transport Gone: polling
// answers 4 from then on.
#pragma once

#include "TvxAbstractVendorEventInterface.h"
#include "TvxVendorEventStatistics.h"
#include "TvxVendorEventText.h"
#include "TvxVendorInterfaceLinux.h"

#include <chrono>
#include <cstdint>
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
  int Open(const std::string &a_interface) {
    int status = m_link.Open(a_interface, JoinVendorGroup, this);
    if (status == 0) m_gone = false;
    return status;
  }
  int Close() { return m_link.Close(); }

  // 4 when not open or gone; waits up to 1 s: 9 on time-out; otherwise
  // handles every queued message and returns 0 (an overrun included) or the
  // mapped failure of a message that was lost.
  int PollAndDispatch() override;
  // True once no event can come any more (the reason was logged).
  bool Gone() const { return m_gone; }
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
  // Adds the kernel's drops since the last count to the lost events; for a
  // reported overrun (a_reported) also raises the buffer and logs.
  void CountDrops(bool a_reported);
  bool InterfaceGone();
  void GoneBecause(const char *a_reason);

  TvxNl80211Link m_link;
  uint8_t m_event[TVX_EVENT_BUFFER_SIZE] = {};
  TvxVendorEventCallback m_callback = nullptr;
  void *m_user = nullptr;
  STvxVendorEventStatistics m_statistics;
  bool m_gone = false;
  bool m_overrun = false;       // reported, its queue not yet read empty
  uint32_t m_drops = 0;         // the socket's drop count when last counted
  uint32_t m_unreported = 0;    // lost events not yet in a log line
  std::chrono::steady_clock::time_point m_lastOverrunLine{};
};
