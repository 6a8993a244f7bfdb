# find_package(WpaClient): the control socket client of wpa_supplicant and
# hostapd (wpa_ctrl_open, wpa_ctrl_request, wpa_ctrl_close), as the imported
# target WpaClient::wpa_client.
#
# Debian's libwpa-client-dev ships the static library libwpa_client.a and the
# header wpa_ctrl.h, and no pkg-config file.

find_path(WpaClient_INCLUDE_DIR wpa_ctrl.h)
find_library(WpaClient_LIBRARY NAMES libwpa_client.a wpa_client)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(WpaClient REQUIRED_VARS WpaClient_LIBRARY WpaClient_INCLUDE_DIR)

if(WpaClient_FOUND AND NOT TARGET WpaClient::wpa_client)
  add_library(WpaClient::wpa_client STATIC IMPORTED)
  set_target_properties(WpaClient::wpa_client PROPERTIES
    IMPORTED_LOCATION "${WpaClient_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${WpaClient_INCLUDE_DIR}")
endif()
mark_as_advanced(WpaClient_INCLUDE_DIR WpaClient_LIBRARY)
