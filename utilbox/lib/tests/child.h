// Test support: runs code or programs in a child process and collects its
// exit status, standard output and standard error.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct child_result {
  int status = -1;  // wait status
  std::string out;
  std::string err;
  bool exited(int code) const;
};

// Runs `body` in a forked child whose standard output and error go to
// buffers; the child exits with status 0 when `body` returns.
child_result run_child(const std::function<void()> &body);

// Runs `path` with the argument vector `argv` (argv[0] included, so it can
// name the program freely); `prepare` runs in the child before the exec.
child_result run_program(const std::string &path, const std::vector<std::string> &argv,
                         const std::function<void()> &prepare = {});

// Build and source trees of the test run.
std::string build_dir();
std::string source_dir();

// A fresh directory under /tmp, removed with its content by the destructor.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const std::string &path() const { return m_path; }
  std::string file(const std::string &name) const { return m_path + "/" + name; }
  // Writes `content` to `name` (parent folders are created).
  std::string write(const std::string &name, const std::string &content) const;

 private:
  std::string m_path;
};

std::string read_text(const std::string &path);

// Polls `condition` until it holds or `timeout_ms` have passed; returns its
// last answer.
bool wait_for(const std::function<bool()> &condition, int timeout_ms);

// The lines of the file at `path` whose first word is `word`, each split into
// its words; none when the file is missing. The helper programs of the tests
// leave such marks ("start <pid> ...").
std::vector<std::vector<std::string>> lines_starting_with(const std::string &path,
                                                          const std::string &word);
