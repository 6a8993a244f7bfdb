/*
 * Adds a hostapd interface through the global socket and opens its own connection. It then sends
 * the access-point setup commands in order, followed by ENABLE. Any failed step abandons the
 * interface, and add returns false.
 */
#include "TvxIfaceHostapd.h"

#include "TvxLog.h"

namespace {
constexpr const char *TVX_AP_SETUP[] = {"SET ssid talvex-host-com-config", "SET channel 1", "SET hw_mode ad"};
// The element count comes from the array itself, so adding a setup command needs no other change.
constexpr int TVX_AP_SETUP_COUNT = sizeof TVX_AP_SETUP / sizeof TVX_AP_SETUP[0];
}  // namespace

bool TvxIfaceHostapd::add() {
  TVX_LOG_INFO("Adding TvxIfaceHostapd %s", m_name.c_str());
  if (!requestAdd("ADD " + m_name + " " + controlDirectory())) return false;
  if (!openOwnConnection()) return false;
  for (int step = 0; step < TVX_AP_SETUP_COUNT; ++step) {
    if (requestOwn(TVX_AP_SETUP[step]) >= 0 && replyOk()) continue;
    TVX_LOG_ERROR("Failed AP setup command %s. AP not enabled.", TVX_AP_SETUP[step]);
    TVX_LOG_ERROR("AP preparation failed at command %d of %d. Unable to enable AP", step + 1,
                  TVX_AP_SETUP_COUNT);
    abandon();
    return false;
  }
  if (requestOwn("ENABLE") < 0 || !replyOk()) {
    TVX_LOG_ERROR("AP for hostapd support could not be set. Ensure that CountryCode  FR has been enabled "
                  "(iw reg set FR) to allow channel 4");
    abandon();
    return false;
  }
  TVX_LOG_INFO("%s Connected!", m_name.c_str());
  m_connected = true;
  return true;
}
