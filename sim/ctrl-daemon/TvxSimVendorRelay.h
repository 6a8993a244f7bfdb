// Passes a "VENDOR" control command on to the radio driver as the daemons
// do: one NL80211_CMD_VENDOR on the interface, and the reply's vendor data
// back. The driver is reached over generic netlink (the simulated driver
// through the nl80211 shim linked into this program).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct nl_sock;

class TvxSimVendorRelay {
public:
  TvxSimVendorRelay() = default;
  ~TvxSimVendorRelay();
  TvxSimVendorRelay(const TvxSimVendorRelay &) = delete;
  TvxSimVendorRelay &operator=(const TvxSimVendorRelay &) = delete;

  // Sends the vendor command, its data (when any) flagged as nested
  // attributes when a_nested; a_reply receives the payloads of the nested
  // attributes of the reply's vendor data, in order. Returns 0 or a negative
  // errno (or libnl code) with a_error telling what failed.
  int send(const std::string &a_interface, uint32_t a_vendorId, uint32_t a_subcommand,
           const std::vector<uint8_t> &a_data, bool a_nested, std::vector<uint8_t> &a_reply,
           std::string &a_error);

private:
  bool connect(std::string &a_error);
  void disconnect();

  nl_sock *m_socket = nullptr;
  int m_family = 0;
};
