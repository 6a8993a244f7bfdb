/*
 * Decides whether the updater runs inside the RAM root, and builds and runs the command that
 * restarts it there. Detection first reads the "/bin/mount" output for an overlay mark and only
 * then looks in the temporary directory. The hand-over quotes the file name once for each of the
 * three shells it passes through, innermost first: `shell_word`, then `double_quoted_body`, then
 * `single_quoted_body`. The resulting command line goes to `std::system`.
 */
#include "ramroot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "logging.h"
#include "update-log.h"

namespace {

const char MOUNT_COMMAND[] = "/bin/mount 2>&1";
const char OVERLAY_MARK[] = "overlayfs:";
const char RAMROOT_DIR[] = "root";
// "/bin/mount" lists a few dozen mounts; more than this is not a mount table.
constexpr size_t MOUNT_OUTPUT_MAX = 64 * 1024;

// The characters that no shell level treats specially; a word built only of them needs no quoting
// at any level.
bool plain_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("/._-+,:=@%", c) != nullptr;
}

// `text` for the inside of a double-quoted shell string.
std::string double_quoted_body(const std::string &text) {
  std::string out;
  for (char c : text) {
    // Inside double quotes only these four characters keep a special meaning, so a backslash
    // before each is enough.
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

// `text` for the inside of a single-quoted shell string.
std::string single_quoted_body(const std::string &text) {
  std::string out;
  // A single quote cannot appear inside single quotes. The string is closed, an escaped quote is
  // added, and the string is reopened: a'b becomes a'\''b.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

}  // namespace

int ramroot_decide(const std::string &mount_output, const char *tmp_dir) {
  // An overlay decides the matter at once, and the temporary directory is not read at all.
  if (mount_output.find(OVERLAY_MARK) != std::string::npos) {
    update_debug("overlay is mounted\n");
    update_debug("overlay implies not newroot\n");
    return 0;
  }
  update_debug("no overlay\n");
  DIR *dir = opendir(tmp_dir);
  if (!dir) return -1;
  bool found = false;
  // The loop stops at the first entry named "root". `stat` then confirms that it is a directory,
  // because a plain file of that name does not count.
  for (dirent *entry; !found && (entry = readdir(dir)) != nullptr;) {
    if (std::strcmp(entry->d_name, RAMROOT_DIR) != 0) continue;
    std::string path = std::string(tmp_dir) + "/" + RAMROOT_DIR;
    struct stat info;
    found = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (found) update_debug("found newroot dir: '%s'\n", path.c_str());
  }
  closedir(dir);
  if (found) {
    update_debug("in newroot\n");
    return 1;
  }
  update_debug("no '%s/root' implies not newroot\n", tmp_dir);
  return 0;
}

bool ramroot_detect(const char *tmp_dir) {
  std::string output;
  int status = 0;
  // A mount command that cannot run or ends with a non-zero status is fatal, in the same form as
  // an unreadable directory.
  if (!command_output(MOUNT_COMMAND, MOUNT_OUTPUT_MAX, &output, &status) || status != 0)
    fatal("failed to identify root type (%d)", -1);
  int decision = ramroot_decide(output, tmp_dir);
  if (decision < 0) fatal("failed to identify root type (%d)", decision);
  return decision == 1;
}

std::string shell_word(const std::string &text) {
  // An empty text is not plain, so it becomes the word '' and still counts as one argument.
  bool plain = !text.empty();
  for (char c : text) plain = plain && plain_character(c);
  if (plain) return text;
  std::string word = "'";
  word += single_quoted_body(text);
  word += '\'';
  return word;
}

std::string ramroot_command(const update_options &options) {
  std::string inner = "/usr/sbin/update " + shell_word(options.file);
  if (options.verbose) inner += " -v";
  if (options.utility) inner += " -u";
  if (options.force) inner += " -f";
  if (options.reset) inner += " -r";
  // The reboot follows the update whatever its outcome, because the shell runs both commands
  // separated by ";".
  inner += "; /sbin/reboot";
  // The RAM root's "/bin/sh -c" reads `inner`; newroot.sh's shell reads it
  // between double quotes; the shell that runs this line between single quotes.
  return "/sbin/newroot.sh '" + single_quoted_body("/bin/sh -c \"" + double_quoted_body(inner) + "\"") + "'";
}

int ramroot_handover(const update_options &options) {
  std::string command = ramroot_command(options);
  update_debug("cmd: '%s'\n", command.c_str());
  // `std::system` gives -1 when no shell could be started, and otherwise a wait status. Only a
  // normal exit with code 0 counts as success.
  int status = std::system(command.c_str());
  if (status == -1) {
    update_error("system() failed\n");
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    update_error("child returned error: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : status);
  } else {
    return 0;
  }
  update_error("failed to exe /sbin/newroot.sh\n");
  std::fprintf(stderr, "newroot_init() failed\n");
  return 1;
}
