// nl80211's queries as the simulated driver answers them, from the wireless
// state of its radios (TvxSimWireless.h): the interface dump (and the query
// of one interface), the wiphy dump, the station and survey dumps of an
// interface and the regulatory domain. Like the kernel, a dump answers with
// NLM_F_MULTI messages and NLMSG_DONE; a query of an interface that is not
// a configured wireless one fails with -EOPNOTSUPP (interfaces) or -ENODEV.
#pragma once

#include "TvxSimNlMessage.h"
#include "TvxSimWireless.h"

#include <cstdint>
#include <string>
#include <vector>

struct STvxSimWirelessIface {
  uint32_t ifindex = 0;
  uint32_t wiphy = 0;  // the radio's place among the served interfaces
  std::string name;
  const STvxSimWireless *state = nullptr;
};

class TvxSimNl80211 {
public:
  // True when a_command is one of the queries; a_out then holds the answer.
  static bool handle(const uint8_t *a_message, size_t a_length, uint16_t a_family,
                     const std::vector<STvxSimWirelessIface> &a_ifaces, const std::string &a_country,
                     std::vector<TvxSimBytes> &a_out);
};
