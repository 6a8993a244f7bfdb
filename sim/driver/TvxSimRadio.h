// State of one simulated radio behind one wireless interface, free of any
// netlink: the vendor command handler reads and changes it, the control
// interface shows it. Kept general so that later users (statistics, the
// module's CDC switch) extend it.
//
// - MIBs: the module's MIB store (addressed "c-g-r-e"); the CDC control MIB
//   61-7f-1-1 (one byte: 1 CDC mode on, 0 off) exists from
//   start-up with the value 00.
// - Block-ack sessions per peer MAC and TID (0..15) with their window size.
// - Switches: aiming (enable, channel, peer), power mode, DBSC (enable,
//   channel, peer), firmware logs.
// - Crash logs: one text per type (a few KB), replaced through control.
// - Notification filters: a capacity of slots, each empty or holding a
//   16-byte definition.
// - Wireless: what nl80211's queries show of the interface (TvxSimWireless.h).
#pragma once

#include "TvxSimMibStore.h"
#include "TvxSimWireless.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

using TvxSimMac = std::array<uint8_t, 6>;

struct STvxSimSwitches {
  bool aiming = false;
  std::optional<uint8_t> aimingChannel;
  std::optional<TvxSimMac> aimingPeer;
  uint8_t powerMode = 0;
  bool dbsc = false;
  std::optional<uint8_t> dbscChannel;
  std::optional<TvxSimMac> dbscPeer;
  bool firmwareLogs = false;
};

class TvxSimRadio {
public:
  static constexpr size_t TVX_FILTER_DEFINITION_SIZE = 16;
  static constexpr unsigned TVX_DEFAULT_FILTER_CAPACITY = 8;
  static constexpr uint8_t TVX_MAX_TID = 15;

  TvxSimRadio();

  TvxSimMibStore &mibs() { return m_mibs; }
  STvxSimWireless &wireless() { return m_wireless; }
  const STvxSimWireless &wireless() const { return m_wireless; }
  STvxSimSwitches &switches() { return m_switches; }
  const STvxSimSwitches &switches() const { return m_switches; }

  // Block ack: false when the session exists (add) or is missing (delete).
  bool addBlockAck(const TvxSimMac &a_peer, uint8_t a_tid, uint32_t a_window);
  bool deleteBlockAck(const TvxSimMac &a_peer, uint8_t a_tid);
  // Window size of an active session, 0 when there is none.
  uint32_t blockAckWindow(const TvxSimMac &a_peer, uint8_t a_tid) const;

  const std::string &crashLog(uint8_t a_type);
  void setCrashLog(uint8_t a_type, std::string a_text) { m_crashLogs[a_type] = std::move(a_text); }

  unsigned filterCapacity() const { return static_cast<unsigned>(m_filters.size()); }
  void setFilterCapacity(unsigned a_capacity) { m_filters.resize(a_capacity); }
  using FilterDefinition = std::array<uint8_t, TVX_FILTER_DEFINITION_SIZE>;
  const std::optional<FilterDefinition> *filter(unsigned a_id) const;
  bool setFilter(unsigned a_id, const FilterDefinition &a_definition);
  bool removeFilter(unsigned a_id);

  // What a device reset forgets: MIBs return to start-up, sessions and
  // switches are cleared; filters and crash logs stay.
  void reset();

  // "key=value" lines of the whole state, for the control interface.
  std::string describe() const;

private:
  TvxSimMibStore m_mibs;
  STvxSimWireless m_wireless;
  std::map<std::pair<TvxSimMac, uint8_t>, uint32_t> m_blockAcks;
  STvxSimSwitches m_switches;
  std::map<uint8_t, std::string> m_crashLogs;
  std::vector<std::optional<FilterDefinition>> m_filters;
};

std::string tvxSimMacText(const TvxSimMac &a_mac);
