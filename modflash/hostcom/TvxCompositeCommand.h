// The command face of a managed interface: MIB set, MIB query and reset go
// to the interface (TvxManagedIface, over its control socket); the CDC
// switch is built on them and shared with TvxNl80211Command:
//   1. set the CDC control MIB 61-7f-1-1 to 1 (on) or 0 (off);
//   2. read it back (one byte) and compare;
//   3. reset the module, which then re-enumerates in the new mode.
// A read-back that differs stops before the reset. When switching on fails
// after the MIB was set (read-back failed or differs, reset refused), the
// MIB is set back to 0, so that no later reset switches CDC mode on.
#pragma once

#include "TvxCommandIface.h"

class TvxManagedIface;

class TvxCompositeCommand : public TvxCommandIface {
public:
  static constexpr uint8_t TVX_CDC_MIB[4] = {0x61, 0x7F, 0x01, 0x01};

  explicit TvxCompositeCommand(TvxManagedIface *a_target) : m_target(a_target) {}

  bool setCdcMode(bool a_on) override;
  bool setMib(const uint8_t *a_mib, const uint8_t *a_value, uint32_t a_length) override;
  bool queryMib(const uint8_t *a_mib, uint8_t *a_buffer, uint32_t &a_size) override;
  bool reset() override;

protected:
  // Whether the command face stands for a device that can take commands.
  virtual bool validIdentity() const;

private:
  // Steps 2 and 3.
  bool confirmAndReset(uint8_t a_wanted, const char *a_state);
  void setCdcMibOff();

  TvxManagedIface *m_target;
};
