/*
 * Manages the library's private state. start stores the flash size override (0 means none) and
 * marks the library started. stop clears the device list and undoes both. deviceList refills the
 * cached list from the lister.
 */
#include "TvxImageLibImpl.h"

#include "TvxLog.h"

#include <utility>

TvxImageLib::TvxImageLibImpl::TvxImageLibImpl(std::unique_ptr<TvxDeviceLister> a_lister)
    : m_lister(std::move(a_lister)) {}

int TvxImageLib::TvxImageLibImpl::start(uint32_t a_flashSizeOverrideKb) {
  if (a_flashSizeOverrideKb != 0)
    TVX_LOG_INFO("Setting user specified flash size %u", a_flashSizeOverrideKb);
  m_flashSizeOverrideKb = a_flashSizeOverrideKb;
  m_started = true;
  return TVX_LIB_OK;
}

int TvxImageLib::TvxImageLibImpl::stop() {
  m_devices.clear();
  m_flashSizeOverrideKb = 0;
  m_started = false;
  return TVX_LIB_OK;
}

int TvxImageLib::TvxImageLibImpl::deviceList(std::vector<TvxDeviceDescription> &a_devices) {
  m_devices.clear();
  // Without a lister the list is empty. A lister error only logs a warning, and the partial list
  // is still returned with TVX_LIB_OK.
  if (m_lister && !m_lister->listDevices(m_devices))
    TVX_LOG_WARNING("Device discovery met an error; %zu device(s) listed", m_devices.size());
  a_devices = m_devices;
  return TVX_LIB_OK;
}
