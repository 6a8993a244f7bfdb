#include "TvxVendorCommandTable.h"

namespace {

struct STvxVendorCommandRow {
  const char *name;
  uint16_t id;
};

constexpr STvxVendorCommandRow TVX_COMMANDS[TVX_CMD_COUNT] = {
    {"SetMib", 0x0E},
    {"QueryMib", 0x18},
    {"QueryBlockAckStatus", 0x19},
    {"SendAddBa", 0x0F},
    {"SendDelBa", 0x14},
    {"LinkMeasureRequest", 0x15},
    {"DeviceReset", 0x1D},
    {"EnableAimingMode", 0x1E},
    {"RetrieveFwCrashLogs", 0x20},
    {"EnableFwLogs", 0x21},
    {"PowerMode", 0x01},
    {"EnableDBSC", 0x22},
    {"QueryNotifFilter", 0x23},
    {"SetNotifFilter", 0x24},
};

}  // namespace

const char *TvxVendorCommandName(int a_index) {
  return a_index >= 0 && a_index < TVX_CMD_COUNT ? TVX_COMMANDS[a_index].name : "UnknownCommand";
}

bool TvxVendorCommandId(int a_index, uint16_t &a_id) {
  if (a_index < 0 || a_index >= TVX_CMD_COUNT) return false;
  a_id = TVX_COMMANDS[a_index].id;
  return true;
}
