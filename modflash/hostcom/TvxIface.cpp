/*
 * Adds a wpa_supplicant interface through the global socket and opens its own control connection
 * before marking it connected.
 */
#include "TvxIface.h"

#include "TvxLog.h"

bool TvxIface::add() {
  TVX_LOG_INFO("Adding TvxIface %s %s", m_name.c_str(), m_driver.c_str());
  if (!requestAdd("INTERFACE_ADD " + m_name + "\t\t" + m_driver + "\t" + controlDirectory())) return false;
  if (!openOwnConnection()) return false;
  TVX_LOG_INFO("%s Connected!", m_name.c_str());
  m_connected = true;
  return true;
}
