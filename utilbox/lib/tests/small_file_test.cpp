// The small-file reader: bounded by the buffer, text always ended, failures
// told by -1 and errno.
#include "small-file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "child.h"

namespace {

TEST(SmallFile, ReadsWholeOrCutAtTheBound) {
  temp_dir dir;
  struct {
    std::string content;
    size_t size;
    ssize_t read;
    std::string text;
  } cases[] = {
      {"1234\n", 16, 5, "1234\n"},   // whole, ended
      {"", 16, 0, ""},               // empty file
      {"abcdefgh", 8, 7, "abcdefg"}, // the NUL takes the last byte
      {"abcdefgh", 1, 0, ""},        // room for the NUL only
  };
  for (const auto &c : cases) {
    char buf[17];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(small_file_text(dir.write("file", c.content).c_str(), buf, c.size), c.read) << c.content;
    EXPECT_EQ(std::string(buf), c.text) << c.content;
    EXPECT_EQ(buf[c.size], 'x') << "wrote past the bound of " << c.size;
  }
  char raw[4];
  EXPECT_EQ(small_file_read(dir.write("file", std::string("a\0bcdef", 7)).c_str(), raw, sizeof raw), 4);
  EXPECT_EQ(std::string(raw, 4), std::string("a\0bc", 4));
}

TEST(SmallFile, FailuresGiveMinusOneWithErrnoAndAnEmptyText) {
  temp_dir dir;
  char buf[8] = "stale";
  errno = 0;
  EXPECT_EQ(small_file_text(dir.file("missing").c_str(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "stale");
  errno = 0;
  EXPECT_EQ(small_file_text(dir.path().c_str(), buf, sizeof buf), -1);  // a directory opens, reads fail
  EXPECT_EQ(errno, EISDIR);
  EXPECT_STREQ(buf, "");
}

}  // namespace
