// Private state of the image library (not part of its interface).
#pragma once

#include "TvxImageLib.h"

class TvxImageLib::TvxImageLibImpl {
public:
  explicit TvxImageLibImpl(std::unique_ptr<TvxDeviceLister> a_lister);
  virtual ~TvxImageLibImpl() = default;

  int start(uint32_t a_flashSizeOverrideKb);
  int stop();
  bool isStarted() const { return m_started; }
  uint32_t flashSizeOverrideKb() const { return m_flashSizeOverrideKb; }
  int deviceList(std::vector<TvxDeviceDescription> &a_devices);

private:
  std::unique_ptr<TvxDeviceLister> m_lister;
  std::vector<TvxDeviceDescription> m_devices;  // the last list handed out
  uint32_t m_flashSizeOverrideKb = 0;
  bool m_started = false;
};
