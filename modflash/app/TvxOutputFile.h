// An output file that appears under its name only when it is complete.
//
// The content goes to a temporary file beside the final one (same folder,
// so the rename stays on one file system); commit() renames it into place.
// A file that is not committed, because the work failed or the stream could
// not be written, is removed: a failed run leaves no file, and never a
// half-written one in place of an older complete one. A destination that
// exists and is no regular file (a terminal, a pipe, /dev/null) is written
// directly: renaming over it would replace it. Through a symbolic link, the
// file it names is replaced and the link stays.
#pragma once

#include <fstream>
#include <string>

class TvxOutputFile {
public:
  explicit TvxOutputFile(std::string a_path) : m_path(std::move(a_path)) {}
  ~TvxOutputFile();
  TvxOutputFile(const TvxOutputFile &) = delete;
  TvxOutputFile &operator=(const TvxOutputFile &) = delete;

  // Creates the temporary file; false (logged) when it cannot be made.
  bool open();
  std::ostream &stream() { return m_stream; }
  // Flushes, closes and renames the file into place; false (logged, the
  // temporary file removed) when any of it fails.
  bool commit();

private:
  void discard();

  std::string m_path;
  std::string m_temporary;  // "" when writing the destination directly
  std::ofstream m_stream;
};
