// A fresh temporary folder per test.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Holds the created folder's path; path() is empty when mkdtemp failed.
class TvxSimTestDir {
public:
  TvxSimTestDir() {
    char pattern[] = "/tmp/tvx-simtest-XXXXXX";
    // mkdtemp replaces the six X's in place and creates the folder, so the array must be writable.
    if (mkdtemp(pattern) != nullptr) m_path = pattern;
  }
  ~TvxSimTestDir() {
    std::error_code ec;
    // The empty check means a failed creation removes nothing, and the error code stops the
    // destructor from throwing.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string &path() const { return m_path; }
  std::string file(const std::string &a_name) const { return m_path + "/" + a_name; }

private:
  std::string m_path;
};
