// The nl80211 netlink handle shared by the command and event transports:
// interface index, callback set, generic netlink socket and the resolved
// nl80211 family id. It exists only while a transport is open.
#pragma once

#include "TvxVendorEnvelope.h"

#include <cstdint>
#include <string>

struct nl_cb;
struct nl_sock;
struct nl_msg;

// nl80211 identifiers used by both transports.
constexpr int TVX_NL80211_CMD_VENDOR = 103;
constexpr int TVX_NL80211_ATTR_IFINDEX = 3;
constexpr int TVX_NL80211_ATTR_VENDOR_ID = 195;
constexpr int TVX_NL80211_ATTR_VENDOR_SUBCMD = 196;
constexpr int TVX_NL80211_ATTR_VENDOR_DATA = 197;
constexpr int TVX_NL80211_ATTR_MAX = 237;

struct STvxNetlinkHandle {
  unsigned ifindex = 0;
  nl_cb *cb = nullptr;
  nl_sock *sock = nullptr;
  int familyId = 0;
};

// Allocates callbacks and socket, connects, resolves "nl80211" and the
// interface; on a failure logs it, frees what was made and returns nullptr.
STvxNetlinkHandle *TvxNetlinkHandleCreate(const std::string &a_interface);
void TvxNetlinkHandleDestroy(STvxNetlinkHandle *a_handle);

using TvxNetlinkValidHandler = int (*)(nl_msg *a_message, void *a_argument);

// Sends a_message and receives until the kernel acknowledged, failed or
// finished: a clone of the handle's callbacks gets the error handler (the
// kernel's code; -1 while not root also logs the root hint), finish and
// acknowledgement handlers (0) and a_valid for replies. Returns 0, a
// negative libnl code or the kernel's negative errno. a_quiet: a failed
// receive (the kernel's refusal among them) is not logged, for probes whose
// refusal is an answer. The wait for each answer ends, with -NLE_INTR, once
// TvxNetlinkInterrupt was called.
int TvxNetlinkExchange(STvxNetlinkHandle &a_handle, nl_msg *a_message, TvxNetlinkValidHandler a_valid,
                       void *a_argument, bool a_quiet = false);

// Ends every wait for the driver's answer, now and from now on: a driver
// that never answers cannot hold a program that was told to stop. Safe in a
// signal handler.
void TvxNetlinkInterrupt();

// Builds one NL80211_CMD_VENDOR message (interface index, vendor id
// 0x02a5c3, sub-command 127, a_data as NL80211_ATTR_VENDOR_DATA) and
// exchanges it as TvxNetlinkExchange does. A message that cannot be made
// answers -NLE_NOMEM; a failing attribute put logs it and answers its code.
int TvxNetlinkVendorExchange(STvxNetlinkHandle &a_handle, const uint8_t *a_data, size_t a_length,
                             TvxNetlinkValidHandler a_valid, void *a_argument, bool a_quiet = false);

// The open state of a transport: closed (no handle) or open (a handle on a
// named interface). Opening an open link answers 6, closing a closed one 4;
// a handle left over while closed, or missing while open, is a programming
// error that stops the program.
class TvxNl80211Link {
public:
  TvxNl80211Link() = default;
  ~TvxNl80211Link() { Close(); }
  TvxNl80211Link(const TvxNl80211Link &) = delete;
  TvxNl80211Link &operator=(const TvxNl80211Link &) = delete;

  // 0; 6 when open; 10 when the handle cannot be made; otherwise the
  // non-zero status of a_setUp, which runs on the new handle.
  using SetUp = int (*)(STvxNetlinkHandle &a_handle, void *a_argument);
  int Open(const std::string &a_interface, SetUp a_setUp = nullptr, void *a_argument = nullptr);
  int Close();
  bool IsOpen() const { return m_open; }
  STvxNetlinkHandle &Handle() { return *m_handle; }
  const std::string &Name() const { return m_interface; }

private:
  bool m_open = false;
  STvxNetlinkHandle *m_handle = nullptr;
  std::string m_interface;
};
