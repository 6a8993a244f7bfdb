// Faults the simulated driver shows, chosen per vendor command.
//
// A rule is written "KIND[:key=value,...]" (the form of TvxSimFaultRule.h):
//   silent        read and log the request, never answer it
//   error         answer NLMSG_ERROR with code=N (an errno from 1 to 4095,
//                 sign ignored; default EIO) instead of executing the command
//   close         close the connection instead of answering
//   delay         wait ms=N before answering
//   status0       add one 4-byte attribute of value 0 to the reply data (a
//                 reply is sent even for a command without reply data)
//   extra         add one attribute with the bytes hex=HEX to the reply data
//   size          replace the reply data by bytes=N bytes in attributes of
//                 at most 512 bytes
//   nodata        send the reply without NL80211_ATTR_VENDOR_DATA
//   raw           send hex=HEX as the whole NL80211_ATTR_VENDOR_DATA
// Keys selecting requests: cmd=N (vendor command id; without it every
// vendor command), skip=N (let the first N matches pass), count=N (apply N
// times; 0, the default, always).
#pragma once

#include "TvxSimFaultRule.h"
#include "TvxSimNlMessage.h"

#include <optional>
#include <string>
#include <vector>

struct STvxSimDriverFault {
  enum class Kind { Silent, Error, Close, Delay, Status0, Extra, Size, NoData, Raw };
  Kind kind = Kind::Error;
  std::optional<unsigned> command;
  STvxSimFaultTrigger trigger;
  int code = 5;
  unsigned delayMs = 0;
  size_t bytes = 0;
  TvxSimBytes hex;
};

// What the rules decided for one request.
struct STvxSimDriverEffect {
  bool silent = false;
  bool close = false;
  std::optional<int> error;  // negative errno
  unsigned delayMs = 0;
  bool status0 = false;
  std::vector<TvxSimBytes> extra;
  std::optional<size_t> size;
  bool noData = false;
  std::optional<TvxSimBytes> raw;
};

class TvxSimDriverFaults {
public:
  bool add(const std::string &a_rule, std::string &a_error);
  void clear() { m_rules.clear(); }
  STvxSimDriverEffect decide(unsigned a_command);

private:
  std::vector<STvxSimDriverFault> m_rules;
};
