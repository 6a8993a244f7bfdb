/*
 * Builds a TvxIface for each interface name the host adds, logging the name and passing the global
 * control connection.
 */
#include "TvxSupplicantIfaceManager.h"

#include "TvxIface.h"
#include "TvxLog.h"

std::unique_ptr<TvxManagedIface> TvxSupplicantIfaceManager::createIface(const std::string &a_name,
                                                                        TvxCtrlConnection &a_global) {
  TVX_LOG_INFO("    Added %s", a_name.c_str());
  return std::make_unique<TvxIface>(a_name, a_global);
}
