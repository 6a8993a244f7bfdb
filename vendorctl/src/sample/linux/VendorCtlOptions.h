// vendorctl's options. Each argument is matched against an option by its
// first two characters; option messages go to standard error.
#pragma once

#include "VendorCtlCommandTable.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

struct VendorCtlOptions {
  enum class Input { Interface, EventFile } input = Input::Interface;
  std::string interfaceName, eventFileName;
  enum class Output { Text, BinaryFile, Json, JsonTcp, AimingJson } output = Output::Text;
  std::string outputFileName, host, port;
  unsigned long eventWaitSeconds = 0;
  std::unique_ptr<std::set<int>> dropSet;  // made on the first -f
  std::vector<VendorCtlQueuedCommand> commands;
  bool helpRequested = false;
};

// False after an option error (the run ends with status 254); -h stops the
// parse with helpRequested set.
bool ParseVendorCtlOptions(int a_argc, char **a_argv, VendorCtlOptions &a_options);
void PrintVendorCtlHelp(const char *a_program);
