/*
 * Reads service definition files and parses their JSON "task" object into a service_definition,
 * with the fields read depending on the service kind. definition_file_read checks the file before
 * and after opening it, and service_definition_parse reports the JSON syntax, the root type and
 * the required parameters as separate results. Missing or out-of-range numbers fall back to
 * defaults or are clamped rather than refused.
 */
#include "service-definition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <jansson.h>

#include "json-path.h"

namespace {

struct signal_name {
  const char *name;
  int number;
};
// Names are matched in lower case exactly as written; any other name, or none, gives 15.
const signal_name SIGNAL_NAMES[] = {
    {"sighup", 1}, {"sigint", 2}, {"sigterm", 15}, {"sigusr1", 10}, {"sigusr2", 12},
};

// Sets `flag` to whether a string is present, copies it only then, and returns the flag.
bool read_optional(const json_t *root, const char *key, bool *flag, std::string *out) {
  const char *text = json_dotget_string(root, key);
  *flag = text != nullptr;
  if (text) *out = text;
  return *flag;
}

void parse_process(const json_t *root, service_definition *def) {
  const char *signal = json_dotget_string(root, "task.signal");
  def->stop_signal = service_signal_from_name(signal);
  double number = 0;
  // retryCount and retryDelay default to 3 and 1000. Values of zero or less keep the default,
  // fractions are truncated (2.7 gives 2), and large values are clamped to 1000000 and 1000000000.
  def->retry_count = 3;
  if (json_dotget_number(root, "task.retryCount", &number) && number > 0)
    def->retry_count = number > 1e6 ? 1000000 : static_cast<int>(number);
  def->retry_delay = 1000;
  if (json_dotget_number(root, "task.retryDelay", &number) && number > 0)
    def->retry_delay = number > 1e9 ? 1000000000L : static_cast<long>(number);
}

bool parse_periodic(const json_t *root, service_definition *def) {
  const char *period = json_dotget_string(root, "task.period");
  if (period == nullptr) return false;
  // The period is a JSON string read with atoi, so "30s" gives 30 while "abc" gives 0 and is
  // refused.
  def->period = std::atoi(period);
  // A zero period cannot arm a timer and a negative one is refused by it.
  if (def->period <= 0) return false;
  // delayFirstRun is optional; when it is absent or not a boolean, the field keeps its value from
  // the reset definition.
  json_dotget_boolean(root, "task.delayFirstRun", &def->delay_first_run);
  return true;
}

bool parse_event(const json_t *root, service_definition *def) {
  json_t *events = json_dotget_array(root, "task.events");
  if (events == nullptr) return false;
  size_t index;
  json_t *value;
  // Elements of "task.events" that are not strings are skipped, and an empty array is still
  // accepted.
  json_array_foreach(events, index, value) {
    if (json_is_string(value)) def->events.emplace_back(json_string_value(value));
  }
  double number = 0;
  // "concurrent" is clamped to the range -1..1000000 and truncated; when absent it keeps its
  // default.
  if (json_dotget_number(root, "task.concurrent", &number)) {
    if (number > 1e6) number = 1e6;
    if (number < -1) number = -1;
    def->concurrent = static_cast<int>(number);
  }
  return true;
}

}  // namespace

int service_signal_from_name(const char *name) {
  if (name == nullptr) return 15;
  for (const signal_name &entry : SIGNAL_NAMES) {
    if (std::strcmp(entry.name, name) == 0) return entry.number;
  }
  return 15;
}

definition_result service_definition_parse(const char *text, size_t length, service_kind kind,
                                           service_definition *def) {
  *def = service_definition{};
  json_error_t error;
  json_t *root = json_loadb(text, length, 0, &error);
  // DEFINITION_FORMAT is for text that is not JSON, DEFINITION_STRUCTURE for a root that is not an
  // object, and DEFINITION_PARAMETERS for a missing command or kind parameter.
  if (root == nullptr) return DEFINITION_FORMAT;
  definition_result result = DEFINITION_OK;
  if (!json_is_object(root)) {
    result = DEFINITION_STRUCTURE;
  } else {
    const char *command = json_dotget_string(root, "task.command");
    bool valid = command != nullptr;
    if (valid) def->command = command;
    read_optional(root, "task.output", &def->has_output, &def->output);
    read_optional(root, "task.errorOutput", &def->has_error_output, &def->error_output);
    if (kind != SERVICE_PROCESS) read_optional(root, "task.input", &def->has_input, &def->input);
    if (kind == SERVICE_PROCESS) parse_process(root, def);
    // The kind parser is called before `valid` is tested, so its fields are filled even when the
    // command is missing.
    if (kind == SERVICE_PERIODIC) valid = parse_periodic(root, def) && valid;
    if (kind == SERVICE_EVENT) valid = parse_event(root, def) && valid;
    if (!valid) result = DEFINITION_PARAMETERS;
  }
  json_decref(root);
  return result;
}

bool definition_file_read(const char *path, size_t max, std::string *text) {
  text->clear();
  // A definition folder may hold anything: a FIFO or a device is not even
  // opened (opening one may block or act), a link is not followed, and what
  // is opened must still be the regular file that was looked at.
  struct stat seen, st;
  // lstat checks the path itself, so a link to a regular file is refused too.
  if (lstat(path, &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  // The inode and device must match what lstat saw, so a file swapped between lstat and open is
  // refused. A file larger than `max` is refused before anything is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != seen.st_ino ||
      st.st_dev != seen.st_dev || st.st_size > static_cast<off_t>(max)) {
    close(fd);
    return false;
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text->append(buffer, static_cast<size_t>(got));
    // The size is checked again while reading because the file may grow after fstat. When the loop
    // ends on overflow or a read error, `got` is not 0 and the result is false.
    if (text->size() > max) break;
  }
  close(fd);
  return got == 0 && text->size() <= max;
}

definition_result service_definition_load(const char *path, service_kind kind,
                                          service_definition *def) {
  std::string text;
  // A file that cannot be read is reported the same way as unparsable text.
  if (!definition_file_read(path, SERVICE_DEFINITION_MAX, &text)) return DEFINITION_FORMAT;
  return service_definition_parse(text.data(), text.size(), kind, def);
}
