// The command interface of a radio module that the host's wireless stack
// drives: CDC mode, MIB set, MIB query and reset, carried as vendor commands
// through wpa_supplicant or hostapd (TvxCompositeCommand) or straight to the
// driver over nl80211 (TvxNl80211Command).
//
// A MIB address is four bytes: class, group, row, entry.
#pragma once

#include <cstdint>

class TvxCommandIface {
public:
  virtual ~TvxCommandIface() = default;
  // Switches the module's CDC mode (its USB serial port) on or off: sets the
  // CDC control MIB, reads it back and resets the module.
  virtual bool setCdcMode(bool a_on) = 0;
  virtual bool setMib(const uint8_t *a_mib, const uint8_t *a_value, uint32_t a_length) = 0;
  // a_size: the buffer's capacity on entry, the value's length on return.
  virtual bool queryMib(const uint8_t *a_mib, uint8_t *a_buffer, uint32_t &a_size) = 0;
  virtual bool reset() = 0;
};
