// vendorctl's command table: 17 rows, each with its name, description,
// parameter syntax (as the help shows it), parameter parser and executor.
// Parsed commands are queued in command-line order and run in that order.
#pragma once

#include "TvxCommandIface.h"
#include "VendorCtlArguments.h"

#include <memory>
#include <string>
#include <vector>

// The parameters of one parsed command (each command uses its own few).
struct VendorCtlParameters {
  TvxMacAddress mac{};
  unsigned long tid = 0, window = 0, txPower = 0, maxTxPower = 0;
  unsigned long value = 0, channel = 0;
  bool hasChannelAndMac = false;
  std::vector<TvxMibAddress> mibs;
  std::vector<std::vector<uint8_t>> mibValues;  // smib: one value per address
  unsigned long seconds = 0, crashType = 0, crashDest = 1;
  enum class Notif { Show, Remove, Set } notif = Notif::Show;
  bool hasFilterId = false;
  unsigned long filterId = 0, classId = 0, serviceId = 0;
  bool dropAction = false;
};

struct VendorCtlCommandEntry {
  const char *name;
  const char *description;
  bool linkCommand;  // block-ack and link-measurement commands (not used further)
  bool (*execute)(TvxCommandIface &a_iface, const VendorCtlParameters *a_parameters);
  // Consumes the command's parameters; false after printing why.
  bool (*parse)(VendorCtlArguments &a_arguments, VendorCtlParameters &a_parameters);
  const char *syntax;
};

struct VendorCtlQueuedCommand {
  const VendorCtlCommandEntry *entry;
  std::unique_ptr<VendorCtlParameters> parameters;
};

const std::vector<VendorCtlCommandEntry> &VendorCtlCommands();
const VendorCtlCommandEntry *VendorCtlFindCommand(const std::string &a_name);
