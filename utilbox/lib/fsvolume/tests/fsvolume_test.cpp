// Identify rules of the volume drivers and the overlay state link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fsvolume.h"

namespace {

// Each row gives four head bytes, the NAND flag and the expected identity; a failing row prints
// its first two bytes and the flag.
TEST(VolumeIdentify, MtdHead) {
  struct row {
    unsigned char head[4];
    bool nand;
    int identity;
  };
  // The marker is recognised on both NOR and NAND, all 0xff counts as jffs2 only on NAND, and a
  // marker with a wrong last byte or all zeros gives FS_NONE.
  const row rows[] = {
      {{0xde, 0xad, 0xc0, 0xde}, false, FS_DEADCODE},
      {{0xde, 0xad, 0xc0, 0xde}, true, FS_DEADCODE},
      {{0x85, 0x19, 0x03, 0x20}, false, FS_JFFS2},  // 0x1985 little-endian
      {{0x19, 0x85, 0x20, 0x03}, false, FS_NONE},   // big-endian is not ours
      {{0xff, 0xff, 0xff, 0xff}, true, FS_JFFS2},   // erased NAND
      {{0xff, 0xff, 0xff, 0xff}, false, FS_NONE},   // erased NOR
      {{0xde, 0xad, 0xc0, 0xdf}, false, FS_NONE},
      {{0x00, 0x00, 0x00, 0x00}, true, FS_NONE},
  };
  for (const row &r : rows)
    EXPECT_EQ(volume_identify_mtd_head(r.head, r.nand), r.identity)
        << std::hex << int(r.head[0]) << " " << int(r.head[1]) << " nand " << r.nand;
}

TEST(VolumeIdentify, Ext4Magic) {
  // Only the bytes 53 EF in that order mean ext4; the swapped bytes and zeros both read as not
  // ready.
  const unsigned char ext4[2] = {0x53, 0xef}, swapped[2] = {0xef, 0x53}, empty[2] = {0, 0};
  EXPECT_EQ(volume_identify_ext4_magic(ext4), FS_EXT4);
  EXPECT_EQ(volume_identify_ext4_magic(swapped), FS_DEADCODE);
  EXPECT_EQ(volume_identify_ext4_magic(empty), FS_DEADCODE);
}

TEST(VolumeIdentify, FileSystemTypes) {
  EXPECT_STREQ(volume_fs_type(FS_JFFS2), "jffs2");
  EXPECT_STREQ(volume_fs_type(FS_UBIFS), "ubifs");
  EXPECT_STREQ(volume_fs_type(FS_EXT4), "ext4");
}

// Each test gets its own empty directory from mkdtemp; TearDown removes the link and then the
// directory, and rmdir only succeeds when nothing else is left in it.
class FsState : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/fsstate.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    unlink((dir + "/.fs_state").c_str());
    rmdir(dir.c_str());
  }
  // The earlier link is removed first, so several rows can run in the same directory.
  void link_to(const char *target) {
    unlink((dir + "/.fs_state").c_str());
    ASSERT_EQ(symlink(target, (dir + "/.fs_state").c_str()), 0);
  }
  std::string dir;
};

TEST_F(FsState, ReadsTheLinkTarget) {
  // Before any link exists, the state reads as unknown.
  EXPECT_EQ(fs_state_get(dir.c_str()), FS_STATE_UNKNOWN) << "missing link";
  struct row {
    const char *target;
    int state;
  };
  // "3" and "7" lie above FS_STATE_READY, "-1" is negative and "1x" has trailing text; the
  // 20-digit target is cut to 15 bytes by readlink and is still out of range, so each of these
  // reads as 0.
  const row rows[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 0}, {"7", 0},
                      {"-1", 0}, {"1x", 0}, {"12345678901234567890", 0}};
  for (const row &r : rows) {
    link_to(r.target);
    EXPECT_EQ(fs_state_get(dir.c_str()), r.state) << "target '" << r.target << "'";
  }
}

TEST_F(FsState, SetReplacesTheLink) {
  // The first set creates a link where none existed; the second replaces it.
  EXPECT_EQ(fs_state_set(dir.c_str(), FS_STATE_PENDING), 0);
  EXPECT_EQ(fs_state_get(dir.c_str()), FS_STATE_PENDING);
  EXPECT_EQ(fs_state_set(dir.c_str(), FS_STATE_READY), 0);
  EXPECT_EQ(fs_state_get(dir.c_str()), FS_STATE_READY);
  char target[8] = {};
  // The stored target is exactly one byte, the decimal digit of the state.
  ASSERT_EQ(readlink((dir + "/.fs_state").c_str(), target, sizeof target - 1), 1);
  EXPECT_STREQ(target, "2");
  // A successful set must leave no temporary link behind.
  EXPECT_NE(access((dir + "/.fs_state.new").c_str(), F_OK), 0) << "temporary link left behind";
}

}  // namespace
