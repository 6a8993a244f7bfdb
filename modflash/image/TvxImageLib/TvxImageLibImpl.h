// Private state of the image library (not part of its interface); the
// library's own files reach it through m_impl.
#pragma once

#include "TvxAgent.h"
#include "TvxFlashLayout.h"
#include "TvxFlashValidatingReceiver.h"
#include "TvxImageLib.h"
#include "TvxPdbRecord.h"
#include "TvxSerialDevice.h"

#include <array>

class TvxImageLib::TvxImageLibImpl {
public:
  std::unique_ptr<TvxDeviceLister> m_lister;
  STvxUsbScanPaths m_paths;
  std::vector<TvxDeviceDescription> m_devices;  // the last list handed out
  uint32_t m_flashSizeOverrideKb = 0;
  bool m_started = false;
  std::ostream *m_out = &std::cout;
  TvxProgressListener m_progress;

  std::unique_ptr<TvxSerialDevice> m_serial;
  std::unique_ptr<TvxAgent> m_agent;
  std::unique_ptr<TvxFlashLayout> m_layout;
  std::string m_port;
  std::array<std::unique_ptr<TvxPdbRecord>, TVX_DATABASE_KIND_COUNT> m_databases;
  std::vector<STvxFlashRange> m_unrestored;
};
