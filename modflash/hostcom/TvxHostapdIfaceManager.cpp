/*
 * Supplies the hostapd flavour of a managed host: each module network name becomes a
 * TvxIfaceHostapd that shares the global control connection.
 */
#include "TvxHostapdIfaceManager.h"

#include "TvxIfaceHostapd.h"
#include "TvxLog.h"

std::unique_ptr<TvxManagedIface> TvxHostapdIfaceManager::createIface(const std::string &a_name,
                                                                     TvxCtrlConnection &a_global) {
  TVX_LOG_INFO("    Added Hostapd interface %s", a_name.c_str());
  return std::make_unique<TvxIfaceHostapd>(a_name, a_global);
}
