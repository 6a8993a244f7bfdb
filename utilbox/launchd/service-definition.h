// Service definition files: a JSON document whose object member "task" holds
// the settings of one process, periodic or event service.
//
//   key                 type              used by            default
//   task.command        string            all, required      -
//   task.output         string            all                none
//   task.errorOutput    string            all                none
//   task.input          string            periodic, event    none
//   task.signal         string            process            "sigterm" (15)
//   task.retryCount     number            process            3 (also for <= 0)
//   task.retryDelay     number            process            1000 ms (also for <= 0)
//   task.period         string (decimal)  periodic, required non-zero
//   task.delayFirstRun  boolean           periodic           false
//   task.events         array of strings  event, required    -
//   task.concurrent     number            event              0 (one instance)
//
// A key of the wrong JSON type counts as absent.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum service_kind { SERVICE_PROCESS, SERVICE_PERIODIC, SERVICE_EVENT };

enum definition_result {
  DEFINITION_OK,
  DEFINITION_FORMAT,      // not JSON (or unreadable, or too large)
  DEFINITION_STRUCTURE,   // not an object
  DEFINITION_PARAMETERS,  // a required key missing or invalid
};

// Largest definition file read.
inline constexpr size_t SERVICE_DEFINITION_MAX = 65536;

struct service_definition {
  std::string command;
  bool has_output = false, has_error_output = false, has_input = false;
  std::string output, error_output, input;
  int stop_signal = 15;
  int retry_count = 3;
  long retry_delay = 1000;
  int period = 0;
  bool delay_first_run = false;
  std::vector<std::string> events;
  int concurrent = 0;
};

definition_result service_definition_parse(const char *text, size_t length, service_kind kind,
                                           service_definition *def);
// Reads a file named by a definition folder: only a regular file of at most
// `max` bytes, opened without blocking and without following a link. False
// for anything else, or when it cannot be read.
bool definition_file_read(const char *path, size_t max, std::string *text);
definition_result service_definition_load(const char *path, service_kind kind,
                                          service_definition *def);
// Signal number of a "task.signal" word; 15 for an unknown word.
int service_signal_from_name(const char *name);

// Logs why a definition was refused, in the words of the calling register
// function ("Invalid process service format, path '%s'").
#define SERVICE_DEFINITION_LOG_REFUSAL(result, kind_word, path)                           \
  do {                                                                                   \
    if ((result) == DEFINITION_FORMAT)                                                   \
      log_warn("Invalid " kind_word " service format, path '%s'\n", (path));             \
    else if ((result) == DEFINITION_STRUCTURE)                                           \
      log_warn("Invalid " kind_word " service structure, path '%s'\n", (path));          \
    else if ((result) == DEFINITION_PARAMETERS)                                          \
      log_warn("Invalid " kind_word " service parameters, path '%s'\n", (path));         \
  } while (0)
