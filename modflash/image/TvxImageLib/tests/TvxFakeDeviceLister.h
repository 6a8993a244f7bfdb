// In-memory device lister for tests: hands out a fixed list of modules and
// counts how often it was asked (also into a counter of the test's own, which
// outlives the library that owns the lister).
#pragma once

#include "TvxDeviceLister.h"

#include <utility>
#include <vector>

class TvxFakeDeviceLister : public TvxDeviceLister {
public:
  explicit TvxFakeDeviceLister(std::vector<TvxDeviceDescription> a_devices, bool a_result = true,
                               int *a_calls = nullptr)
      : m_devices(std::move(a_devices)), m_result(a_result), m_externalCalls(a_calls) {}

  bool listDevices(std::vector<TvxDeviceDescription> &a_devices) override {
    ++m_calls;
    if (m_externalCalls != nullptr) ++*m_externalCalls;
    a_devices = m_devices;
    return m_result;
  }

  int calls() const { return m_calls; }

private:
  std::vector<TvxDeviceDescription> m_devices;
  bool m_result;
  int m_calls = 0;
  int *m_externalCalls;
};

// A module as USB discovery reports it.
inline TvxDeviceDescription tvxFakeModule(const std::string &a_net, const std::string &a_tty,
                                   const std::string &a_pid, const std::string &a_serial) {
  return TvxDeviceDescription(a_net, a_tty, "7341", a_pid, "/sys/bus/usb/devices/1-" + a_net,
                       a_serial);
}
