/*
 * Re-executes the test program under unshare in new mount, network and PID namespaces, and marks
 * the new run with an environment variable. The command line is read back from /proc, and root,
 * unshare and namespace support are checked first. On success execv replaces the process. Every
 * other path returns, with why set except for the run inside and test listing.
 */
#include "namespaces.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

std::vector<std::string> own_arguments(void) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> words;
  // /proc/self/cmdline ends each argument with a NUL, so each getline yields one argument, the
  // program name first.
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words;
}

bool namespaces_possible(std::string *why) {
  if (geteuid() != 0) {
    *why = "new mount, network and PID namespaces need root";
    return false;
  }
  if (access("/usr/bin/unshare", X_OK) != 0) {
    *why = "/usr/bin/unshare is missing (util-linux)";
    return false;
  }
  pid_t probe = fork();
  // The namespaces are tried in a throwaway child so this process keeps its own. Exit 0 means they
  // can be made.
  if (probe == 0) _exit(unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) == 0 ? 0 : 1);
  int status = 0;
  waitpid(probe, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "this machine refuses new mount, network and PID namespaces";
    return false;
  }
  return true;
}

}  // namespace

void rerun_in_namespaces(const char *inside_variable, std::string *why) {
  if (getenv(inside_variable)) return;
  std::vector<std::string> words = own_arguments();
  for (const std::string &word : words)
    if (word.rfind("--gtest_list_tests", 0) == 0) return;
  if (!namespaces_possible(why)) return;
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    *why = "cannot read /proc/self/exe";
    return;
  }
  std::vector<std::string> command = {"unshare", "--mount", "--net", "--pid", "--fork",
                                      "--kill-child", "--mount-proc", "--", self};
  // Index 0 is skipped, since the resolved executable path stands in for the program name.
  for (size_t i = 1; i < words.size(); ++i) command.push_back(words[i]);
  std::vector<char *> argv;
  for (std::string &word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Set before execv so the new run inherits it. It is removed again only if execv returned, which
  // means it failed.
  setenv(inside_variable, "1", 1);
  execv("/usr/bin/unshare", argv.data());
  unsetenv(inside_variable);
  *why = std::string("cannot execute unshare: ") + std::strerror(errno);
}
