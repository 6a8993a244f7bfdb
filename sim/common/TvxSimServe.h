// The life of a simulator program once its options are read, the same for
// every simulator:
//   1. a stop pipe, and a handler that writes to it on SIGTERM, SIGINT and
//      SIGHUP, both set up before anything starts, so that a signal during
//      start-up stops the program as soon as it serves; SIGPIPE is ignored
//      (a client that goes away is seen as a write error);
//   2. start; on failure the message goes to standard error, status 1;
//   3. the ready file, when asked for: the endpoint and a line end written
//      to "<file>.tmp" and renamed over the file, so that a reader sees the
//      whole line or nothing; a file that cannot be written is status 1;
//   4. the endpoint printed as the first line of standard output: callers
//      wait for it;
//   5. serve until the stop pipe is readable: status 0, or 1 when serving
//      failed.
#pragma once

#include <functional>
#include <string>

struct STvxSimService {
  const char *program = "";  // the name that starts each message
  std::string readyFile;     // empty: none
  std::function<bool(std::string &a_error)> start;
  std::function<std::string()> endpoint;  // where it serves, once started
  std::function<bool(int a_stopFd)> run;
};

// Runs the steps above; the program's exit status.
int tvxSimServe(const STvxSimService &a_service);

// Writes a_line and a line end to a_path through a temporary file renamed
// over it; false when any step fails.
bool tvxSimWriteReadyFile(const std::string &a_path, const std::string &a_line);
