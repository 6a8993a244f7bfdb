// The vendor commands by command index: the name used in messages and the
// vendor command id carried in the header. Any other index is
// "UnknownCommand" and has no id.
#pragma once

#include <cstdint>

enum TvxVendorCommandIndex : int {
  TVX_CMD_SET_MIB = 0,
  TVX_CMD_QUERY_MIB = 1,
  TVX_CMD_QUERY_BA_STATUS = 2,
  TVX_CMD_SEND_ADD_BA = 3,
  TVX_CMD_SEND_DEL_BA = 4,
  TVX_CMD_LINK_MEASURE_REQUEST = 5,
  TVX_CMD_DEVICE_RESET = 6,
  TVX_CMD_ENABLE_AIMING_MODE = 7,
  TVX_CMD_RETRIEVE_FW_CRASH_LOGS = 8,
  TVX_CMD_ENABLE_FW_LOGS = 9,
  TVX_CMD_POWER_MODE = 10,
  TVX_CMD_ENABLE_DBSC = 11,
  TVX_CMD_QUERY_NOTIF_FILTER = 12,
  TVX_CMD_SET_NOTIF_FILTER = 13,
  TVX_CMD_COUNT = 14,
};

const char *TvxVendorCommandName(int a_index);
// False for an index outside the table.
bool TvxVendorCommandId(int a_index, uint16_t &a_id);
