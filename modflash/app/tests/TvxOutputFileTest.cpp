// Output files appear under their names only when complete.
#include "TvxLog.h"
#include "TvxOutputFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string text(const fs::path &a_path) {
  std::ifstream in(a_path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TvxOutputFileTest : public testing::Test {
protected:
  void SetUp() override {
    TvxLog::getInstance().open("/dev/null", false);
    char pattern[] = "/tmp/tvx-outputfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    TvxLog::releaseInstance();
    fs::remove_all(m_dir);
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator())); }

  fs::path m_dir;
};

TEST_F(TvxOutputFileTest, AppearsOnlyOnCommit) {
  const fs::path path = m_dir / "out.txt";
  {
    TvxOutputFile file(path);
    ASSERT_TRUE(file.open());
    file.stream() << "complete\n";
    EXPECT_FALSE(fs::exists(path));  // not while it is written
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(text(path), "complete\n");
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::others_read);

  // Work that fails leaves the older file as it was and nothing beside it.
  {
    TvxOutputFile file(path);
    ASSERT_TRUE(file.open());
    file.stream() << "half";
  }
  EXPECT_EQ(text(path), "complete\n");
  EXPECT_EQ(entries(), 1u);

  // A folder that does not exist: refused at open.
  TvxOutputFile missing(m_dir / "none" / "out.txt");
  EXPECT_FALSE(missing.open());
  EXPECT_FALSE(missing.commit());
}

// The file replaced keeps its mode and owner: a private file stays private.
// Another hard link of the old file keeps the old content.
TEST_F(TvxOutputFileTest, ReplacedFileKeepsModeAndOwner) {
  const fs::path path = m_dir / "private.xml", other = m_dir / "other.xml";
  std::ofstream(path) << "old";
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);  // the tests run as root
  fs::create_hard_link(path, other);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    TvxOutputFile file(path);
    ASSERT_TRUE(file.open());
    file.stream() << "new";
    ASSERT_TRUE(file.commit());
  }
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(text(path), "new");
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 5678u);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced whole
  EXPECT_EQ(text(other), "old");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(TvxOutputFileTest, LinksAndSpecialFilesStayWhatTheyAre) {
  const fs::path target = m_dir / "target.txt", link = m_dir / "link.txt";
  std::ofstream(target) << "old";
  fs::create_symlink(target, link);
  TvxOutputFile viaLink(link);
  ASSERT_TRUE(viaLink.open());
  viaLink.stream() << "new";
  ASSERT_TRUE(viaLink.commit());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(text(target), "new");

  TvxOutputFile null("/dev/null");
  ASSERT_TRUE(null.open());
  null.stream() << "discarded";
  ASSERT_TRUE(null.commit());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
