// Partition lookup in "/proc/mtd" listings.
#include "mtd.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const char LISTING[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00040000 00010000 \"u-boot\"\n"
    "mtd1: 00010000 00010000 \"config\"\n"
    "mtd2: 00010000 00010000 \"config2\"\n"
    "mtd12: 00800000 00020000 \"rootfs_data\"\n"
    "mtd13: 00010000 00010000 \"hwinfo\"";  // no newline at the end

TEST(MtdListing, FindsPartitionsByWholeName) {
  struct Case { const char *name; int number; } cases[] = {
      {"u-boot", 0}, {"config", 1}, {"config2", 2}, {"rootfs_data", 12}, {"hwinfo", 13},
      {"conf", -1}, {"rootfs", -1}, {"", -1}, {"name", -1}, {"size", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mtd_find_in_listing(LISTING, std::strlen(LISTING), c.name), c.number) << c.name;
}

TEST(MtdListing, MalformedAndCutListings) {
  // The title line is never a partition; a line cut before its closing quote
  // names nothing; a listing cut anywhere is read only up to its length.
  const char title_only[] = "mtd3: 00010000 00010000 \"config\"";
  EXPECT_EQ(mtd_find_in_listing(title_only, std::strlen(title_only), "config"), -1);
  const char open_quote[] = "dev: size erasesize name\nmtd3: 00010000 00010000 \"config\n";
  EXPECT_EQ(mtd_find_in_listing(open_quote, std::strlen(open_quote), "config"), -1);
  const char bad_number[] = "dev: size erasesize name\nmtdx: 00010000 00010000 \"config\"\n";
  EXPECT_EQ(mtd_find_in_listing(bad_number, std::strlen(bad_number), "config"), -1);
  size_t whole = std::strlen(LISTING);
  size_t config_end = std::strstr(LISTING, "\"config\"") - LISTING + std::strlen("\"config\"");
  for (size_t cut = 0; cut <= whole; ++cut)
    EXPECT_EQ(mtd_find_in_listing(LISTING, cut, "config"), cut >= config_end ? 1 : -1) << cut;
}

}  // namespace

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

// Positional reads and writes through a flash_dev over a file.
TEST(MtdFlashDev, WholeLengthReadsAndWrites) {
  char path[] = "/tmp/mtd-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string erased(8192, '\xff');
  ASSERT_TRUE(mtd_write(fd, 0, erased.data(), erased.size()));
  close(fd);
  flash_dev *dev = flash_dev_open_path(path, 8192, 4096);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->size, 8192u);
  EXPECT_TRUE(flash_dev_write(dev, 4090, "0123456789", 10));
  EXPECT_TRUE(flash_dev_sync(dev));
  char buffer[16] = {};
  EXPECT_EQ(flash_dev_read(dev, 4088, buffer, 12), 12);
  EXPECT_EQ(std::string(buffer, 12), "\xff\xff" "0123456789");
  EXPECT_EQ(flash_dev_read(dev, 8186, buffer, 16), 6);  // short only at the end
  flash_dev_close(dev);
  EXPECT_EQ(flash_dev_open_path("/nonexistent/mtd", 1, 1), nullptr);
  unlink(path);
}

}  // namespace
