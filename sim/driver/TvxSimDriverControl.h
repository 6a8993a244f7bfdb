// The control interface of the simulated driver: one request per line on a
// Unix stream socket; the answer is zero or more data lines followed by one
// line "OK [text]" or "ERR <message>". Requests:
//
//   event [iface=NAME] id=N [payload=HEX]     an event of the radio (record built)
//   event [iface=NAME] record=HEX             the record given whole
//   event [iface=NAME] data=HEX               the whole vendor data given raw
//   event [iface=NAME] text=TEXT...           the event text raw (rest of line)
//       options before text=: digits=N (field 5), ifindex=N|none,
//       vendor=N|none, subcmd=N|none, gcmd=N, nodata, count=N, rate=N
//       (count > 1 repeats the event, rate per second, 0 = as fast as the
//       members read)
//   fault RULE | faults-clear                  see TvxSimDriverFaults.h
//   log | log-clear                            the request log, one line each
//   mib [iface=NAME] C-G-R-E[=HEX]             show or set (define) a MIB
//   state [iface=NAME]                         the radio's state, key=value lines
//   crashlog [iface=NAME] type=N (bytes=N | text=TEXT...)
//   filters [iface=NAME] capacity=N
//   iface NAME                                 serve one more interface
//   wifi [iface=NAME] KEY=VALUE...             the interface as nl80211 shows it
//   station [iface=NAME] mac=MAC KEY=VALUE...  add or replace a station
//   stations-clear [iface=NAME]                no stations
//   country [CC]                               the regulatory domain (none: unset)
//       (keys of wifi and station: TvxSimWireless.h)
//   clients | members | stats                  counters as key=value
//   drop                                       close every program's connection
//   stop                                       end the simulator
#pragma once

#include <string>
#include <vector>

class TvxSimDriver;

class TvxSimDriverControl {
public:
  static std::string execute(TvxSimDriver &a_driver, const std::string &a_line);

  // The client's side. Sends one request on the connected socket a_fd and
  // reads its answer up to the final OK or ERR line; when the socket fails
  // or closes first, what came and "ERR control socket closed".
  static std::string ask(int a_fd, const std::string &a_request);
  // Whether a whole answer ends with its OK line.
  static bool succeeded(const std::string &a_answer);
  // Connects to a_path, sends the words as one request and prints the
  // answer: 0 for OK, 1 for ERR or no answer.
  static int request(const std::string &a_path, const std::vector<std::string> &a_words);
};
