/*
 * Test helpers that fork a child with standard output and error sent to memory files, run a
 * callback or exec a program there, then collect the wait status and both captured streams. They
 * also find the build and source trees, manage a temporary directory, poll conditions and pick
 * words from marker files.
 */
#include "child.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

std::string read_fd(int fd) {
  std::string text;
  char buf[4096];
  // The child's writes moved the offset it shares with this descriptor to the end, so rewind
  // before reading back.
  lseek(fd, 0, SEEK_SET);
  ssize_t got;
  while ((got = read(fd, buf, sizeof(buf))) > 0) text.append(buf, (size_t)got);
  return text;
}

}  // namespace

bool child_result::exited(int code) const {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

child_result run_child(const std::function<void()> &body) {
  int out = memfd_create("child-out", MFD_CLOEXEC);
  int err = memfd_create("child-err", MFD_CLOEXEC);
  if (out < 0 || err < 0) throw std::runtime_error("memfd_create failed");
  // Pending buffered output is flushed first so the child does not inherit it and print it a
  // second time.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // MFD_CLOEXEC is on the original descriptors only; dup2 gives 1 and 2 without it, so an exec'd
    // program keeps them.
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(0);
  }
  child_result result;
  // The child is waited for before reading, so all its output is already in the memory files.
  waitpid(pid, &result.status, 0);
  result.out = read_fd(out);
  result.err = read_fd(err);
  close(out);
  close(err);
  return result;
}

child_result run_program(const std::string &path, const std::vector<std::string> &argv,
                         const std::function<void()> &prepare) {
  return run_child([&] {
    if (prepare) prepare();
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    // execv returns only on failure; 127 then marks the program as not run, and _exit skips atexit
    // handlers and stdio buffers inherited from the parent.
    execv(path.c_str(), args.data());
    std::perror("execv");
    _exit(127);
  });
}

std::string build_dir() {
  const char *dir = getenv("TVX_BUILD_DIR");
  return dir ? dir : TEST_BUILD_DIR;
}

std::string source_dir() {
  const char *dir = getenv("TVX_SOURCE_DIR");
  return dir ? dir : TEST_SOURCE_DIR;
}

temp_dir::temp_dir() {
  char name[] = "/tmp/utilbox-test-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = name;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string temp_dir::write(const std::string &name, const std::string &content) const {
  std::string path = file(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << content;
  return path;
}

std::string read_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool wait_for(const std::function<bool()> &condition, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    // One last check after the deadline, so a condition that turned true during the final sleep
    // still counts.
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<std::vector<std::string>> lines_starting_with(const std::string &path,
                                                          const std::string &word) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string field; words >> field;) fields.push_back(field);
    if (!fields.empty() && fields[0] == word) out.push_back(fields);
  }
  return out;
}
