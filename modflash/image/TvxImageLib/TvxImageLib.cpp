#include "TvxImageLib.h"

#include "TvxImageLibImpl.h"
#include "TvxLog.h"

#include <utility>

namespace {
constexpr const char *TVX_IMAGE_LIB_NAME = "libtvximage";
constexpr const char *TVX_IMAGE_LIB_VERSION = "0.0.0";
}  // namespace

TvxImageLib::TvxImageLib(std::unique_ptr<TvxDeviceLister> a_lister)
    : m_impl(std::make_unique<TvxImageLibImpl>(std::move(a_lister))) {}

TvxImageLib::~TvxImageLib() = default;

int TvxImageLib::start(uint32_t a_flashSizeOverrideKb) {
  return m_impl ? m_impl->start(a_flashSizeOverrideKb) : TVX_LIB_NO_IMPLEMENTATION;
}

int TvxImageLib::stop() { return m_impl ? m_impl->stop() : TVX_LIB_NO_IMPLEMENTATION; }

bool TvxImageLib::isStarted() const { return m_impl && m_impl->isStarted(); }

uint32_t TvxImageLib::flashSizeOverrideKb() const {
  return m_impl ? m_impl->flashSizeOverrideKb() : 0;
}

void TvxImageLib::setVerbosity(int a_level) { TvxLog::setVerbosity(a_level); }

int TvxImageLib::deviceList(std::vector<TvxDeviceDescription> &a_devices) {
  a_devices.clear();
  return m_impl ? m_impl->deviceList(a_devices) : TVX_LIB_NO_IMPLEMENTATION;
}

std::string TvxImageLib::versionText() {
  return std::string(TVX_IMAGE_LIB_NAME) + ": " + TVX_IMAGE_LIB_VERSION + " " + __DATE__ +
         " " + __TIME__ + " build";
}
