/*
 * Holds one simulated radio's state: the MIB store, block-ack sessions keyed by peer MAC and TID,
 * the switches, crash logs and a sized table of filter slots. The constructor defines the CDC mode
 * MIB and then marks the store's start-up state, the state the MIB store's reset goes back to.
 * Crash logs are made on first request per type. describe renders the whole state as key=value
 * lines for the control interface.
 */
#include "TvxSimRadio.h"

#include <cstdio>

namespace {

// A believable crash dump: numbered register and trace lines, about 3 KB,
// different for each type.
std::string defaultCrashLog(uint8_t a_type) {
  std::string text;
  char line[96];
  // The type appears in the first line, and the task number is type + 3, so logs differ from their
  // first line on.
  snprintf(line, sizeof line, "crash log type %u: assert in task %u\n", a_type, 3u + a_type);
  text += line;
  // Adds lines until the text reaches 3000 characters, so it ends a little past that; the register
  // values shift with the line index and the type.
  for (unsigned i = 0; text.size() < 3000; ++i) {
    snprintf(line, sizeof line, "  [%04u] pc=0x%08X lr=0x%08X sp=0x%08X\n", i,
             0x80001000u + i * 0x24u + a_type, 0x80002000u + i * 0x10u, 0x0003FF00u - i * 16u);
    text += line;
  }
  return text;
}

}  // namespace

TvxSimRadio::TvxSimRadio() : m_filters(TVX_DEFAULT_FILTER_CAPACITY) {
  m_mibs.define("61-7f-1-1", {0});  // CDC mode: one byte, 1 on, 0 off
  m_mibs.markStartUp();
}

bool TvxSimRadio::addBlockAck(const TvxSimMac &a_peer, uint8_t a_tid, uint32_t a_window) {
  // Keyed by the (peer, TID) pair, so one peer holds one session per TID; emplace leaves an
  // existing session and its window unchanged and returns false.
  return m_blockAcks.emplace(std::make_pair(a_peer, a_tid), a_window).second;
}

bool TvxSimRadio::deleteBlockAck(const TvxSimMac &a_peer, uint8_t a_tid) {
  return m_blockAcks.erase(std::make_pair(a_peer, a_tid)) == 1;
}

uint32_t TvxSimRadio::blockAckWindow(const TvxSimMac &a_peer, uint8_t a_tid) const {
  auto found = m_blockAcks.find(std::make_pair(a_peer, a_tid));
  return found == m_blockAcks.end() ? 0 : found->second;
}

const std::string &TvxSimRadio::crashLog(uint8_t a_type) {
  auto found = m_crashLogs.find(a_type);
  // A missing type gets its default text stored, so later calls return the same text until
  // setCrashLog replaces it.
  if (found == m_crashLogs.end()) found = m_crashLogs.emplace(a_type, defaultCrashLog(a_type)).first;
  return found->second;
}

const std::optional<TvxSimRadio::FilterDefinition> *TvxSimRadio::filter(unsigned a_id) const {
  // nullptr for an id beyond capacity, a pointer to an empty optional for a free slot; callers can
  // tell the two apart.
  return a_id < m_filters.size() ? &m_filters[a_id] : nullptr;
}

bool TvxSimRadio::setFilter(unsigned a_id, const FilterDefinition &a_definition) {
  if (a_id >= m_filters.size()) return false;
  // Overwrites a slot whether it is free or occupied.
  m_filters[a_id] = a_definition;
  return true;
}

bool TvxSimRadio::removeFilter(unsigned a_id) {
  // Removing from a free slot fails just like an id out of range.
  if (a_id >= m_filters.size() || !m_filters[a_id]) return false;
  m_filters[a_id].reset();
  return true;
}

void TvxSimRadio::reset() {
  m_mibs.reset();
  m_blockAcks.clear();
  // The filters, their capacity and the crash logs are left as they are.
  m_switches = STvxSimSwitches{};
}

std::string tvxSimMacText(const TvxSimMac &a_mac) {
  // 17 characters of "XX:" groups plus the NUL.
  char text[18];
  snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a_mac[0], a_mac[1], a_mac[2],
           a_mac[3], a_mac[4], a_mac[5]);
  return text;
}

std::string TvxSimRadio::describe() const {
  std::string out;
  auto line = [&out](const std::string &a_key, const std::string &a_value) {
    out += a_key + "=" + a_value + "\n";
  };
  // Prints "-" for an unset value, else the value through the given formatter.
  auto optional = [](const auto &a_value, auto a_text) {
    return a_value ? a_text(*a_value) : std::string("-");
  };
  // Channels go through to_string, so they print as decimal numbers rather than characters.
  auto number = [](uint8_t a_value) { return std::to_string(a_value); };
  const STvxSimSwitches &s = m_switches;
  line("aiming", std::to_string(s.aiming));
  line("aiming_channel", optional(s.aimingChannel, number));
  line("aiming_peer", optional(s.aimingPeer, tvxSimMacText));
  line("power_mode", std::to_string(s.powerMode));
  line("dbsc", std::to_string(s.dbsc));
  line("dbsc_channel", optional(s.dbscChannel, number));
  line("dbsc_peer", optional(s.dbscPeer, tvxSimMacText));
  line("fw_logs", std::to_string(s.firmwareLogs));
  // Sessions are listed in map order, by MAC bytes and then by TID.
  for (const auto &[key, window] : m_blockAcks)
    line("ba " + tvxSimMacText(key.first) + " tid " + std::to_string(key.second),
         std::to_string(window));
  // The capacity is printed first, then only occupied slots, each as 32 upper-case hex digits.
  line("filter_capacity", std::to_string(m_filters.size()));
  for (size_t id = 0; id < m_filters.size(); ++id) {
    if (!m_filters[id]) continue;
    std::string hex;
    char digits[3];
    for (uint8_t byte : *m_filters[id]) {
      snprintf(digits, sizeof digits, "%02X", byte);
      hex += digits;
    }
    line("filter " + std::to_string(id), hex);
  }
  return out;
}
