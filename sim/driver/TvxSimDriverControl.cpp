/*
 * Turns one control line into an answer for the simulated driver, and on the client side sends a
 * line and collects its answer. parse splits a line into a verb, key=value pairs, bare words and a
 * trailing text= remainder. execute dispatches on the verb to helpers that call TvxSimDriver and
 * its radios, and each answer ends with a line from ok or err. ask, succeeded and request form the
 * client: they write one line, read until the last whole line starts with OK or ERR, and turn that
 * into exit status 0 or 1.
 */
#include "TvxSimDriverControl.h"

#include "TvxSimDriver.h"
#include "TvxSimEventText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Request {
  std::string verb;
  std::map<std::string, std::string> keys;
  std::vector<std::string> words;
  std::optional<std::string> text;  // text=..., the rest of the line
};

// Only the first " text=" counts, and it needs a leading space. It is cut off before tokenizing so
// spaces inside it survive. Example: "event iface=wl0 nodata text=a b" gives verb event, keys
// {iface: wl0}, words {nodata} and text "a b". A key given twice keeps its last value.
Request parse(const std::string &a_line) {
  Request request;
  std::string line = a_line;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t text = line.find(" text=");
  if (text != std::string::npos) {
    request.text = line.substr(text + 6);
    line.erase(text);
  }
  std::istringstream in(line);
  in >> request.verb;
  std::string word;
  while (in >> word) {
    size_t equals = word.find('=');
    if (equals == std::string::npos) request.words.push_back(word);
    else request.keys[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return request;
}

// Base 0 lets "0x1F" read as hex and a leading 0 as octal. Empty text or any trailing character
// fails.
bool number(const std::string &a_text, long &a_value) {
  char *end = nullptr;
  a_value = strtol(a_text.c_str(), &end, 0);
  return !a_text.empty() && *end == '\0';
}

std::string ok(const std::string &a_text = "") { return a_text.empty() ? "OK\n" : "OK " + a_text + "\n"; }
std::string err(const std::string &a_text) { return "ERR " + a_text + "\n"; }

// An optional u32 attribute: "none" leaves it out.
bool envelopeValue(const Request &a_request, const char *a_key, std::optional<uint32_t> &a_value) {
  auto found = a_request.keys.find(a_key);
  if (found == a_request.keys.end()) return true;
  if (found->second == "none") {
    a_value.reset();
    return true;
  }
  long value = 0;
  if (!number(found->second, value)) return false;
  a_value = static_cast<uint32_t>(value);
  return true;
}

// The interface is resolved first; with no iface= the driver picks its first radio. The body
// sources are tried in the order id, record, data, text, and only the first one present is used.
std::string event(TvxSimDriver &a_driver, const Request &a_request) {
  uint32_t ifindex = 0;
  std::string iface = a_request.keys.count("iface") ? a_request.keys.at("iface") : "";
  if (a_driver.radio(iface, &ifindex) == nullptr) return err("no interface " + iface);
  auto key = [&a_request](const char *a_key) -> const std::string * {
    auto found = a_request.keys.find(a_key);
    return found == a_request.keys.end() ? nullptr : &found->second;
  };
  // Without count= or rate= the event goes out once, and rate 0 means no pacing.
  long id = 0, digits = 0, count = 1, rate = 0;
  std::optional<long> digitsOverride;
  if (key("digits")) {
    if (!number(*key("digits"), digits)) return err("bad digits");
    digitsOverride = digits;
  }
  if ((key("count") && (!number(*key("count"), count) || count < 1)) ||
      (key("rate") && (!number(*key("rate"), rate) || rate < 0)))
    return err("bad count or rate");
  STvxSimEventMessage message;
  if (key("id")) {
    auto payload = TvxSimEventText::fromHex(key("payload") ? *key("payload") : "");
    // The id must fit the byte that radioEvent and the record take.
    if (!number(*key("id"), id) || id < 0 || id > 255 || !payload) return err("bad id or payload");
    message = a_driver.radioEvent(ifindex, {static_cast<uint8_t>(id), *payload});
    // With digits= the data from radioEvent is rebuilt from the same record and formatted with the
    // override. The envelope radioEvent filled in is kept.
    if (digitsOverride) {
      TvxSimBytes record = TvxSimEventText::record(static_cast<uint8_t>(id), *payload);
      message.data = TvxSimEventText::vendorData(
          static_cast<uint32_t>(id), TvxSimEventText::text(record, 0, ifindex, digitsOverride));
    }
  } else if (key("record")) {
    auto record = TvxSimEventText::fromHex(*key("record"));
    if (!record) return err("bad record");
    message.data = TvxSimEventText::vendorData(0, TvxSimEventText::text(*record, 0, ifindex, digitsOverride));
  } else if (key("data")) {
    auto data = TvxSimEventText::fromHex(*key("data"));
    if (!data) return err("bad data");
    message.data = *data;
  } else if (a_request.text) {
    message.data = TvxSimEventText::vendorData(0, *a_request.text);
  } else {
    return err("event needs id=, record=, data= or text=");
  }
  // The resolved ifindex is set before envelopeValue runs, so ifindex=N replaces it and
  // ifindex=none removes the attribute.
  message.ifindex = ifindex;
  long command = 103;
  if (!envelopeValue(a_request, "ifindex", message.ifindex) ||
      !envelopeValue(a_request, "vendor", message.vendorId) ||
      !envelopeValue(a_request, "subcmd", message.subcmd) ||
      (key("gcmd") && !number(*key("gcmd"), command)))
    return err("bad envelope value");
  // gcmd is narrowed to the 8-bit genl command, so gcmd=359 sends 103.
  message.command = static_cast<uint8_t>(command);
  // nodata clears hasData, so the event is sent without its data attribute whatever source filled
  // message.data.
  for (const auto &word : a_request.words)
    if (word == "nodata") message.hasData = false;
  a_driver.emit(message, static_cast<unsigned>(count), static_cast<unsigned>(rate));
  return ok();
}

// clients, members and stats all return this same key=value block, closed by the OK line.
std::string counters(TvxSimDriver &a_driver) {
  return "clients=" + std::to_string(a_driver.clientCount()) + "\n" +
         "members=" + std::to_string(a_driver.memberCount()) + "\n" +
         "requests=" + std::to_string(a_driver.requestCount()) + "\n" +
         "events_sent=" + std::to_string(a_driver.eventsSent()) + "\n" +
         "events_dropped=" + std::to_string(a_driver.eventsDropped()) + "\n" +
         "events_pending=" + std::to_string(a_driver.pendingEvents()) + "\n" +
         "unread_bytes=" + std::to_string(a_driver.unreadBytes()) + "\n" + ok();
}

// execute only passes the verbs it lists here, so anything that is not state, wifi, station,
// stations-clear, mib or filters falls through to crashlog.
std::string radioRequest(TvxSimDriver &a_driver, const Request &a_request, const std::string &a_line) {
  std::string iface = a_request.keys.count("iface") ? a_request.keys.at("iface") : "";
  TvxSimRadio *radio = a_driver.radio(iface);
  if (radio == nullptr) return err("no interface " + iface);
  if (a_request.verb == "state") return radio->describe() + ok();
  if (a_request.verb == "wifi" || a_request.verb == "station") {
    std::string error;
    bool done = a_request.verb == "wifi" ? radio->wireless().set(a_request.keys, error)
                                         : radio->wireless().setStation(a_request.keys, error);
    return done ? ok() : err(error);
  }
  if (a_request.verb == "stations-clear") {
    radio->wireless().stations.clear();
    return ok();
  }
  if (a_request.verb == "mib") {
    // "mib C-G-R-E" or "mib C-G-R-E=HEX" (the only key that is not iface)
    std::string address, hex;
    bool set = false;
    // "C-G-R-E=HEX" parses as a key named by the address, so the address is taken from the one key
    // that is not iface. With several such keys, the last in the map's sorted order wins.
    for (const auto &[key, value] : a_request.keys)
      if (key != "iface") address = key, hex = value, set = true;
    // Without '=', the address must be the only bare word.
    if (!set && a_request.words.size() == 1) address = a_request.words[0];
    if (address.empty()) return err("mib needs C-G-R-E[=HEX]");
    if (set) {
      auto value = TvxSimEventText::fromHex(hex);
      if (!value || !radio->mibs().define(address, *value)) return err("bad MIB " + a_line);
      return ok();
    }
    const TvxSimBytes *value = radio->mibs().find(address);
    return value == nullptr ? err("no MIB " + address) : "value=" + TvxSimEventText::hex(*value) + "\n" + ok();
  }
  long type = 0, bytes = 0, capacity = 0;
  if (a_request.verb == "filters") {
    // capacity must lie between 0 and 0xFFFE.
    if (!a_request.keys.count("capacity") || !number(a_request.keys.at("capacity"), capacity) ||
        capacity < 0 || capacity > 0xFFFE)
      return err("filters needs capacity=N");
    radio->setFilterCapacity(static_cast<unsigned>(capacity));
    return ok();
  }
  // crashlog
  if (!a_request.keys.count("type") || !number(a_request.keys.at("type"), type) || type < 0 || type > 255)
    return err("crashlog needs type=N");
  std::string text;
  if (a_request.text) {
    text = *a_request.text;
  } else if (a_request.keys.count("bytes") && number(a_request.keys.at("bytes"), bytes) && bytes >= 0) {
    // bytes=N makes N characters cycling a to z, with every 64th character a line end. For
    // example, i=63 gives '\n' and i=64 gives 'a'+12, which is 'm'.
    for (long i = 0; i < bytes; ++i) text += static_cast<char>(i % 64 == 63 ? '\n' : 'a' + i % 26);
  } else {
    return err("crashlog needs bytes=N or text=TEXT");
  }
  radio->setCrashLog(static_cast<uint8_t>(type), text);
  return ok();
}

}  // namespace

// Verbs are matched in this order, and anything unmatched answers ERR with the verb quoted.
std::string TvxSimDriverControl::execute(TvxSimDriver &a_driver, const std::string &a_line) {
  Request request = parse(a_line);
  const std::string &verb = request.verb;
  if (verb == "event") return event(a_driver, request);
  if (verb == "fault") {
    std::string error;
    // The rule is the raw text after "fault " rather than the parsed keys, so TvxSimDriverFaults
    // parses its own syntax. Trailing carriage returns and spaces are trimmed.
    std::string rule = a_line.substr(a_line.find("fault") + 6);
    while (!rule.empty() && (rule.back() == '\r' || rule.back() == ' ')) rule.pop_back();
    return a_driver.faults().add(rule, error) ? ok() : err(error);
  }
  if (verb == "faults-clear") {
    a_driver.faults().clear();
    return ok();
  }
  if (verb == "log") {
    std::string out;
    for (const auto &line : a_driver.requestLog()) out += line + "\n";
    return out + ok();
  }
  if (verb == "log-clear") {
    a_driver.clearLog();
    return ok();
  }
  if (verb == "country") {
    // country with no word clears the domain.
    a_driver.setCountry(request.words.empty() ? "" : request.words[0]);
    return ok();
  }
  if (verb == "state" || verb == "mib" || verb == "crashlog" || verb == "filters" || verb == "wifi" ||
      verb == "station" || verb == "stations-clear")
    return radioRequest(a_driver, request, a_line);
  if (verb == "iface") {
    std::string error;
    // iface takes exactly one bare word as the new interface's name.
    if (request.words.size() != 1) return err("iface needs a name");
    return a_driver.addInterface(request.words[0], error) ? ok() : err(error);
  }
  if (verb == "clients" || verb == "members" || verb == "stats") return counters(a_driver);
  if (verb == "drop") {
    a_driver.dropClients();
    return ok();
  }
  if (verb == "stop") {
    a_driver.requestStop();
    return ok();
  }
  return err("unknown request '" + verb + "'");
}

namespace {

// The last whole line of a_answer ("" when it does not end with a line end).
std::string lastLine(const std::string &a_answer) {
  // With "a\nOK\n" the search starts before the final line end, finds the '\n' at index 1 and
  // returns "OK\n". A one-line answer finds none and returns the whole string.
  if (a_answer.empty() || a_answer.back() != '\n') return "";
  const size_t start = a_answer.size() < 2 ? std::string::npos : a_answer.rfind('\n', a_answer.size() - 2);
  return a_answer.substr(start == std::string::npos ? 0 : start + 1);
}

bool finished(const std::string &a_answer) {
  const std::string last = lastLine(a_answer);
  // rfind with position 0 tests only for a prefix.
  return last.rfind("OK", 0) == 0 || last.rfind("ERR", 0) == 0;
}

}  // namespace

// The line end is appended so the server sees one whole request. Reading continues across short
// reads until finished sees the closing line.
std::string TvxSimDriverControl::ask(int a_fd, const std::string &a_request) {
  const std::string request = a_request + "\n";
  if (a_fd < 0 || write(a_fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    return "ERR control socket closed\n";
  std::string answer;
  char buffer[4096];
  while (!finished(answer)) {
    const ssize_t got = read(a_fd, buffer, sizeof buffer);
    // A failed or closed read returns what came plus an ERR line, so succeeded reports false.
    if (got <= 0) return answer + "ERR control socket closed\n";
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer;
}

bool TvxSimDriverControl::succeeded(const std::string &a_answer) { return lastLine(a_answer).rfind("OK", 0) == 0; }

int TvxSimDriverControl::request(const std::string &a_path, const std::vector<std::string> &a_words) {
  std::string line;
  for (const std::string &word : a_words) line += (line.empty() ? "" : " ") + word;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address and the size-1 copy keep sun_path terminated when a_path is too long.
  strncpy(address.sun_path, a_path.c_str(), sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    fprintf(stderr, "tvx_driver_sim: cannot reach %s: %s\n", a_path.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    return 1;
  }
  const std::string answer = ask(fd, line);
  close(fd);
  fputs(answer.c_str(), stdout);
  // What the server sent is printed whatever the outcome; only the exit status depends on the OK
  // line.
  return succeeded(answer) ? 0 : 1;
}
