// An output of modflash: a file that appears under its name only when it is
// complete, or standard output, checked.
//
// A file's content goes to a temporary file beside the final one (same
// folder, so the rename stays on one file system) that takes the mode and
// owner of the file it replaces; commit() syncs it to the disk and renames
// it into place. Other hard links of the old file keep the old content. A file that is not committed, because the work failed or the stream
// could not be written, is removed: a failed run leaves no file, and never a
// half-written one in place of an older complete one. A destination that
// exists and is no regular file (a terminal, a pipe, /dev/null) is written
// directly: renaming over it would replace it. Through a symbolic link, the
// file it names is replaced and the link stays.
//
// With an empty name the output is standard output (the stream given):
// nothing is renamed, and commit() flushes it and fails when it could not
// be written (a full disk, a closed pipe).
#pragma once

#include <fstream>
#include <ostream>
#include <string>

class TvxOutputFile {
public:
  explicit TvxOutputFile(std::string a_path) : m_path(std::move(a_path)) {}
  // An empty a_path writes to a_standardOutput.
  TvxOutputFile(std::string a_path, std::ostream &a_standardOutput)
      : m_path(std::move(a_path)), m_standardOutput(&a_standardOutput) {}
  ~TvxOutputFile();
  TvxOutputFile(const TvxOutputFile &) = delete;
  TvxOutputFile &operator=(const TvxOutputFile &) = delete;

  // Creates the temporary file; false (logged) when it cannot be made.
  bool open();
  std::ostream &stream();
  // Flushes, closes and renames the file into place; false (logged, the
  // temporary file removed) when any of it fails.
  bool commit();
  // What failed, naming the output ("Unable to write standard output: No
  // space left on device"); "" while nothing failed.
  const std::string &failure() const { return m_failure; }

  // Flushes a standard output stream; false with a_failure set when it
  // could not be written.
  static bool flushStandardOutput(std::ostream &a_out, std::string &a_failure);

private:
  bool toStandardOutput() const { return m_path.empty() && m_standardOutput != nullptr; }
  bool fail(const std::string &a_what, int a_error);
  void discard();

  std::string m_path;
  std::ostream *m_standardOutput = nullptr;
  std::string m_temporary;  // "" when writing the destination directly
  std::ofstream m_stream;
  std::string m_failure;
};
