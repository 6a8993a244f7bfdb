// Start-up configuration of the logging library: the process's command line
// and program name, the "--log4c-*" options and the configuration files that
// set context levels by name pattern.
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging-internal.h"
#include "logging.h"
#include "small-file.h"

namespace {

constexpr size_t PATH_BYTES = 4096;
constexpr size_t LINE_BYTES = 1024;  // lines of up to 1023 characters

// Filled once by logging_cmdline(): words points into bytes, and count stays -1 when the file was
// unreadable.
struct cmdline_cache {
  bool read;
  int count;  // -1: unreadable
  char bytes[LOG_CMDLINE_BYTES];
  const char *words[LOG_CMDLINE_WORDS];
};
cmdline_cache cmdline;

// Set on the first lookup even when that lookup fails, so a nullptr name is remembered too and
// never looked up again.
bool program_name_done;
const char *program_name;

bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Trims blanks at both ends in place; returns the first kept character.
char *trim(char *text) {
  while (is_blank(*text)) text++;
  size_t length = std::strlen(text);
  while (length > 0 && is_blank(text[length - 1])) text[--length] = '\0';
  return text;
}

const char *base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A line such as "net* = debug" sets every context whose name matches the glob net*. Later lines
// and later files override earlier ones. Blank lines, comments, lines without '=' and unknown
// level names change nothing.
void apply_line(char *line) {
  line = trim(line);
  if (line[0] == '\0' || line[0] == '#') return;
  char *equals = std::strchr(line, '=');
  if (equals == nullptr) return;
  *equals = '\0';
  const char *pattern = trim(line);
  int level = logging_level_from_name(trim(equals + 1));
  // logging_level_from_name() gives -1 for an unknown name. Neither that nor any level not above
  // LOG_LEVEL_INVALID is applied.
  if (level <= LOG_LEVEL_INVALID) return;
  for (log_context &ctx : log_contexts)
    if (fnmatch(pattern, ctx.name, 0) == 0) ctx.level = level;
}

// Handles "--log4c-dump", "--log4c-info" and "--log4c-help" among words 1 to
// 15; each ends the process.
void handle_options(const char *const *words, int count) {
  // Word 0 is the program itself, so options are looked for from word 1 on, within the cached
  // words.
  for (int i = 1; i < count && i < LOG_CMDLINE_WORDS; i++) {
    if (std::strcmp(words[i], "--log4c-dump") == 0) {
      for (const log_context &ctx : log_contexts) std::printf("%s\n", ctx.name);
      // The dump prints one context name per line and ends the process before any configuration is
      // read.
      std::exit(1);
    }
    if (std::strcmp(words[i], "--log4c-info") == 0) {
      std::printf("%p, %p, %zd\n", static_cast<void *>(log_contexts),
                  static_cast<void *>(log_contexts + LOG_CONTEXT_COUNT),
                  (ssize_t)LOG_CONTEXT_COUNT);
      std::exit(1);
    }
    if (std::strcmp(words[i], "--log4c-help") == 0) {
      std::puts("usage");
      std::exit(1);
    }
  }
}

void read_config_at(const char *format, const char *dir, const char *name) {
  char path[PATH_BYTES];
  int length = dir ? std::snprintf(path, sizeof(path), format, dir, name)
                   : std::snprintf(path, sizeof(path), format, name);
  if (length < 0 || (size_t)length >= sizeof(path)) return;  // a cut path names another file
  logging_read_config(path);
}

// Files are read in this order, so each later one can override the earlier: /etc, $HOME, the
// passwd home directory, then the current directory. For a program named netd that is
// /etc/log4c/netd.conf, then ~/.log4c/netd, then ./netd.conf. When HOME equals the passwd home,
// that file is applied twice with the same result.
void read_config_files(const char *name) {
  read_config_at("/etc/log4c/%s.conf", nullptr, name);
  const char *home = getenv("HOME");
  if (home != nullptr) read_config_at("%s/.log4c/%s", home, name);
  const passwd *user = getpwuid(getuid());
  if (user != nullptr && user->pw_dir != nullptr) read_config_at("%s/.log4c/%s", user->pw_dir, name);
  read_config_at("%s.conf", nullptr, name);
}

// Runs as a constructor, so levels and facility are set before main() logs anything.
__attribute__((constructor)) void logging_start(void) { logging_configure(); }

}  // namespace

// A word counts only once its terminating NUL is seen. For "a\0b\0c" with length 5 the words are
// "a" and "b", and "c" is dropped. Splitting stops at max words.
int logging_split_words(const char *buf, size_t length, const char *words[], int max) {
  int count = 0;
  size_t start = 0;
  for (size_t i = 0; i < length && count < max; i++) {
    if (buf[i] != '\0') continue;
    words[count++] = buf + start;
    start = i + 1;
  }
  return count;
}

int logging_cmdline(const char *const **words) {
  if (!cmdline.read) {
    cmdline.read = true;
    // A command line longer than the buffer is cut, and a last word cut without its NUL is dropped
    // by the split.
    ssize_t length = small_file_read("/proc/self/cmdline", cmdline.bytes, sizeof(cmdline.bytes));
    cmdline.count = length < 0 ? -1
                               : logging_split_words(cmdline.bytes, (size_t)length, cmdline.words,
                                                     LOG_CMDLINE_WORDS);
  }
  *words = cmdline.words;
  return cmdline.count;
}

const char *logging_program_name(void) {
  if (program_name_done) return program_name;
  program_name_done = true;
  const char *const *words;
  int count = logging_cmdline(&words);
  if (count < 1) return nullptr;
  program_name = base_name(words[0]);
  // A command line starting with utilbox takes its second word as the name, unchanged and not cut
  // at slashes.
  if (std::strcmp(program_name, "utilbox") == 0 && count >= 2) program_name = words[1];
  return program_name;
}

void logging_read_config(const char *path) {
  FILE *file = std::fopen(path, "re");
  if (file == nullptr) return;
  char line[LINE_BYTES];
  bool overlong = false;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    // A buffer that filled up without a newline holds only part of a line, unless the file ends
    // there.
    bool complete = std::strchr(line, '\n') != nullptr || std::feof(file);
    // The rest of an overlong line is skipped with it, never read as a line.
    if (!overlong && complete) apply_line(line);
    overlong = !complete;
  }
  std::fclose(file);
}

// Option handling comes first, because it may end the process. All contexts are then reset to off,
// so calling this again discards earlier levels. The facility is chosen before the files are read.
// LOG4CONF is applied last and overrides them.
void logging_configure(void) {
  const char *const *words;
  int count = logging_cmdline(&words);
  if (count > 0) handle_options(words, count);
  for (log_context &ctx : log_contexts) ctx.level = LOG_LEVEL_OFF;
  logging_set_facility(LOG_FACILITY_AUTO);
  const char *name = logging_program_name();
  if (name != nullptr) read_config_files(name);
  const char *conf = getenv("LOG4CONF");
  if (conf != nullptr) logging_read_config(conf);
}
