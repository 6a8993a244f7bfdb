// The external tools that write the firmware, run as the firmware's shell
// runs them: each command is one shell command line (the tools are found
// through PATH or named by their full paths), and success is exit status 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Runs `command` and keeps at most `max` bytes of its standard output in
// `out`. False when it cannot be started; `status` receives the wait status.
bool command_output(const char *command, size_t max, std::string *out, int *status);

// Starts `command` with a pipe on its standard input, writes the `length`
// bytes of `data` in one piece and closes the pipe. True when everything
// was written and the command ended with status 0. Logs "cmd: '...'",
// "fwrite() failed", "pclose(): '...' failed" or "written: N bytes".
bool command_pipe(const char *command, const uint8_t *data, size_t length);

// Runs `command` through the shell (logged "cmd: '...'"). True when it ends
// with status 0.
bool command_run(const char *command);
