/*
 * Looks up vendor commands by index in a fixed table of name and command id; both lookups check
 * the index against TVX_CMD_COUNT before reading a row.
 */
#include "TvxVendorCommandTable.h"

#include "TvxVendorEnvelope.h"

namespace {

struct STvxVendorCommandRow {
  const char *name;
  uint16_t id;
};

// Row i serves command index i, so rows must follow the order of TvxVendorCommandIndex; a row left
// out would read as a null name and id 0.
constexpr STvxVendorCommandRow TVX_COMMANDS[TVX_CMD_COUNT] = {
    {"SetMib", TVX_VENDOR_CMD_SET_MIB},
    {"QueryMib", TVX_VENDOR_CMD_QUERY_MIB},
    {"QueryBlockAckStatus", TVX_VENDOR_CMD_BA_STATUS},
    {"SendAddBa", TVX_VENDOR_CMD_ADD_BA},
    {"SendDelBa", TVX_VENDOR_CMD_DEL_BA},
    {"LinkMeasureRequest", TVX_VENDOR_CMD_LINK_MEASURE},
    {"DeviceReset", TVX_VENDOR_CMD_DEVICE_RESET},
    {"EnableAimingMode", TVX_VENDOR_CMD_AIMING_MODE},
    {"RetrieveFwCrashLogs", TVX_VENDOR_CMD_CRASH_LOGS},
    {"EnableFwLogs", TVX_VENDOR_CMD_FW_LOGS},
    {"PowerMode", TVX_VENDOR_CMD_POWER_MODE},
    {"EnableDBSC", TVX_VENDOR_CMD_DBSC},
    {"QueryNotifFilter", TVX_VENDOR_CMD_QUERY_NOTIF_FILTER},
    {"SetNotifFilter", TVX_VENDOR_CMD_SET_NOTIF_FILTER},
};

}  // namespace

const char *TvxVendorCommandName(int a_index) {
  return a_index >= 0 && a_index < TVX_CMD_COUNT ? TVX_COMMANDS[a_index].name : "UnknownCommand";
}

// On false a_id is left untouched.
bool TvxVendorCommandId(int a_index, uint16_t &a_id) {
  if (a_index < 0 || a_index >= TVX_CMD_COUNT) return false;
  a_id = TVX_COMMANDS[a_index].id;
  return true;
}
