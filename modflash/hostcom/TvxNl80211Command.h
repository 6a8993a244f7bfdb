// The command interface of the Direct solution: MIB set (vendor command 14),
// MIB query (24) and reset (29) sent to the radio driver as nl80211 vendor
// commands on one interface (TvxNl80211Exchange). The CDC switch is
// TvxCompositeCommand's.
//
// Reply of a MIB query: the payloads of the attributes nested in
// NL80211_ATTR_VENDOR_DATA, appended in order. A payload that does not fit
// the free buffer fails the query ("truncated"), as on the managed path.
#pragma once

#include "TvxCompositeCommand.h"
#include "TvxNl80211Exchange.h"

#include <memory>
#include <string>

class TvxNl80211Command : public TvxCompositeCommand {
public:
  // Creates the netlink handle on the interface; absent when that fails.
  explicit TvxNl80211Command(const std::string &a_interface);
  ~TvxNl80211Command() override;
  TvxNl80211Command(const TvxNl80211Command &) = delete;
  TvxNl80211Command &operator=(const TvxNl80211Command &) = delete;

  bool opened() const { return m_link != nullptr; }

  bool setMib(const uint8_t *a_mib, const uint8_t *a_value, uint32_t a_length) override;
  bool queryMib(const uint8_t *a_mib, uint8_t *a_buffer, uint32_t &a_size) override;
  // Logs the outcome ("Reset issued!" or "Failed to issue reset.") and
  // reports it: a CDC switch whose reset failed did not happen.
  bool reset() override;

protected:
  bool validIdentity() const override { return true; }

private:
  bool checkOpened() const;

  std::unique_ptr<TvxNl80211Exchange> m_link;
};
