// The image library: everything the command session does with a radio module
// goes through this facade. Its state lives in the private implementation;
// every operation answers TVX_LIB_NO_IMPLEMENTATION when that is missing.
//
// So far the library carries its own start and stop, the flash size override
// and the device list; the connection and the flash, backup, erase, print and
// database operations join it with the serial agents.
#pragma once

#include "TvxDeviceDescription.h"
#include "TvxDeviceLister.h"
#include "TvxImageLibCodes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TvxImageLib {
public:
  // The lister is where the device list comes from (USB discovery in the
  // program, an in-memory list in tests).
  explicit TvxImageLib(std::unique_ptr<TvxDeviceLister> a_lister);
  virtual ~TvxImageLib();
  TvxImageLib(const TvxImageLib &) = delete;
  TvxImageLib &operator=(const TvxImageLib &) = delete;

  // Starts the library. A non-zero size (KB) replaces flash size detection.
  int start(uint32_t a_flashSizeOverrideKb);
  // Releases what start set up; the library can be started again.
  int stop();
  bool isStarted() const;
  // 0 while the flash size is detected from the module.
  uint32_t flashSizeOverrideKb() const;

  void setVerbosity(int a_level);

  // Fills a_devices with the modules present now. A scan that met an error
  // is logged; the modules it did find are still listed.
  int deviceList(std::vector<TvxDeviceDescription> &a_devices);

  // "libtvximage: 0.0.0 <build date> <build time> build"
  static std::string versionText();

private:
  class TvxImageLibImpl;
  std::unique_ptr<TvxImageLibImpl> m_impl;
};
