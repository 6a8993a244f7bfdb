// The simulated radio driver: the kernel's generic netlink as seen through
// the preload shim. Programs connect to a SOCK_SEQPACKET Unix socket; each
// packet is one netlink datagram. The driver answers the nlctrl family
// (CTRL_CMD_GETFAMILY for "nlctrl" and "nl80211", also as a dump) and the
// nl80211 family's NL80211_CMD_VENDOR, keeps group memberships announced by
// the shim and multicasts vendor events to the members of "vendor".
//
// Protocol code lives here and in TvxSimNl80211 (nl80211's interface, wiphy,
// station, survey and regulatory queries); the radios' state is TvxSimRadio,
// the vendor commands TvxSimVendorCommands, the control interface
// TvxSimDriverControl.
// Like the kernel, it echoes sequence number and port, answers a request
// that asks for it (NLM_F_ACK) or fails with NLMSG_ERROR after any reply, and
// refuses vendor commands of a peer that is not root (SO_PEERCRED) with
// -EPERM. Multicast messages have sequence 0 and port 0; like the kernel it
// never waits for a member: a member whose receive buffer is full loses the
// message and gets ENOBUFS once (TvxSimShimShared.h).
#pragma once

#include "TvxSimDriverFaults.h"
#include "TvxSimNlMessage.h"
#include "TvxSimRadio.h"
#include "TvxSimShimShared.h"
#include "TvxSimVendorCommands.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A message the shim sends over the connection when the program changes
// its multicast membership: nlmsghdr of this type, then u32 group, u32 join.
constexpr uint16_t TVX_SIM_SHIM_MEMBERSHIP = 0xFFF0;

struct STvxSimDriverConfig {
  std::string socketPath;                 // where programs connect
  std::string controlPath;                // the control socket (empty: none)
  std::vector<std::string> interfaces;    // served interfaces, by name
  std::vector<std::pair<std::string, std::string>> mibs;  // "c-g-r-e", hex
  std::vector<std::string> faults;
  std::string logPath;                    // request log file (empty: none)
  // Run through /bin/sh when a device reset finds the CDC control MIB
  // 61-7f-1-1 at 01: the module re-enumerates with its serial port
  // (empty: nothing). TVX_SIM_IFACE holds the interface name.
  std::string cdcResetCommand;
};

// An event to multicast: the vendor data and the envelope's attributes
// (nothing: leave the attribute out).
struct STvxSimEventMessage {
  TvxSimBytes data;
  bool hasData = true;
  std::optional<uint32_t> ifindex;
  std::optional<uint32_t> vendorId = TVX_VENDOR_OUI;
  std::optional<uint32_t> subcmd = 0;
  uint8_t command = 103;  // NL80211_CMD_VENDOR
};

class TvxSimDriver {
public:
  static constexpr uint16_t TVX_NL80211_FAMILY_ID = 0x1c;
  static constexpr uint32_t TVX_VENDOR_GROUP_ID = 9;

  TvxSimDriver();
  ~TvxSimDriver();
  TvxSimDriver(const TvxSimDriver &) = delete;
  TvxSimDriver &operator=(const TvxSimDriver &) = delete;

  // Binds the sockets and sets up the radios; false with a message.
  bool start(const STvxSimDriverConfig &a_config, std::string &a_error);
  // Serves until a_stopFd becomes readable or "stop" arrives; false on a
  // failure of the loop itself.
  bool run(int a_stopFd);

  // --- used by the control interface ---
  bool addInterface(const std::string &a_name, std::string &a_error);
  // The radio of an interface (empty name: the first one), or nullptr.
  TvxSimRadio *radio(const std::string &a_name, uint32_t *a_ifindex = nullptr);
  TvxSimDriverFaults &faults() { return m_faults; }
  // The regulatory domain's country that nl80211 reports ("": none).
  void setCountry(const std::string &a_country) { m_country = a_country; }
  const std::vector<std::string> &requestLog() const { return m_log; }
  void clearLog() { m_log.clear(); }
  // Sends an event to every member of "vendor" now (count 1) or queues a
  // repetition: a_count messages at a_rate per second (0: at once).
  void emit(const STvxSimEventMessage &a_event, unsigned a_count, unsigned a_rate);
  // Builds an event of a radio: record, text and envelope.
  STvxSimEventMessage radioEvent(uint32_t a_ifindex, const STvxSimRadioEvent &a_event);
  unsigned clientCount() const { return static_cast<unsigned>(m_clients.size()); }
  unsigned memberCount() const;
  unsigned pendingEvents() const;
  // Bytes sent to programs that they did not read yet (all connections).
  long unreadBytes() const;
  uint64_t requestCount() const { return m_requests; }
  uint64_t eventsSent() const { return m_eventsSent; }
  uint64_t eventsDropped() const { return m_eventsDropped; }
  void dropClients();
  void requestStop() { m_stop = true; }

private:
  struct Client;
  struct EventJob;
  struct ControlPeer;

  void acceptClient();
  bool serveClient(Client &a_client);  // false: close it
  void handleMessage(Client &a_client, const uint8_t *a_message, size_t a_length);
  void handleGetFamily(Client &a_client, const uint8_t *a_message, size_t a_length);
  void handleVendor(Client &a_client, const uint8_t *a_message, size_t a_length);
  void sendTo(Client &a_client, const TvxSimBytes &a_message);
  void multicast(const TvxSimBytes &a_message);
  bool deliver(Client &a_client, const TvxSimBytes &a_message);
  void closeClient(Client &a_client);
  void runJobs();
  int jobTimeoutMs() const;
  void record(const std::string &a_line);
  void runCdcResetCommand(uint32_t a_ifindex);

  STvxSimDriverConfig m_config;
  int m_listenFd = -1;
  int m_controlFd = -1;
  std::vector<std::unique_ptr<Client>> m_clients;
  std::vector<std::unique_ptr<ControlPeer>> m_controlPeers;
  std::vector<EventJob> m_jobs;
  std::map<uint32_t, std::string> m_names;  // ifindex -> name, in order of addition
  std::vector<uint32_t> m_order;
  std::map<uint32_t, TvxSimRadio> m_radios;
  TvxSimDriverFaults m_faults;
  std::vector<std::string> m_log;
  FILE *m_logFile = nullptr;
  uint32_t m_eventSeq = 0;
  uint64_t m_requests = 0;
  uint64_t m_eventsSent = 0;
  uint64_t m_eventsDropped = 0;
  std::string m_country;
  bool m_stop = false;
};
