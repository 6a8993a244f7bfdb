// A requested piece of work on one flash area and the file that goes with it
// (an empty name when none was typed).
#pragma once

#include <string>

struct STvxFileRequest {
  bool requested = false;
  std::string file;
};

// The same request for each area of the module's flash. The XML requests
// leave the image unused.
struct STvxAreaRequests {
  STvxFileRequest image;
  STvxFileRequest otp;
  STvxFileRequest config;
  STvxFileRequest motp;

  bool anyDatabase() const { return otp.requested || config.requested || motp.requested; }
  bool any() const { return image.requested || anyDatabase(); }
};
