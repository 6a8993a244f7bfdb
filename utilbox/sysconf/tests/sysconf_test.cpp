// The configuration store on an emulated NOR partition: layout, cluster
// choice, serial wrap, damaged clusters, and the applet's operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "child.h"
#include "store-fixture.h"
#include "sysconf.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

uint32_t serial_of(nor_store &store, int cluster) {
  sysconf_header header;
  std::memcpy(&header, store.nor->bytes.data() + cluster * store.flash.cluster_size, sizeof header);
  return header.serial;
}

void save_sector(sysconf_flash *flash, sysconf_mode mode, const char *name, const std::string &text) {
  sysconf_image image;
  int cluster;
  ASSERT_EQ(flash_load(flash, mode, &image, &cluster), 0);
  ASSERT_TRUE(image_set(&image, name, bytes_of(text)));
  ASSERT_EQ(flash_save(flash, mode, &image, &cluster), 0);
}

TEST(SysconfStore, ErasedPartitionGetsAnEmptyStore) {
  nor_store store(8192, 4096);
  flash_recover(&store.flash);
  EXPECT_EQ(serial_of(store, 0), 1u);
  EXPECT_EQ(serial_of(store, 1), 0u);
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "");
  sysconf_image image;
  EXPECT_EQ(flash_cluster_read(&store.flash, 1, &image), CLUSTER_CLEAN);
  uint64_t erases = store.nor->erases;
  flash_recover(&store.flash);  // clean now: nothing is written
  EXPECT_EQ(store.nor->erases, erases);
}

TEST(SysconfStore, DefaultSavesAlternateActiveAndBackupRewriteInPlace) {
  nor_store store(8192, 4096);
  flash_recover(&store.flash);
  save_sector(&store.flash, SYSCONF_MODE_DEFAULT, "config", "one");
  EXPECT_EQ(serial_of(store, 0), 1u);
  EXPECT_EQ(serial_of(store, 1), 2u);
  save_sector(&store.flash, SYSCONF_MODE_DEFAULT, "config", "two");
  EXPECT_EQ(serial_of(store, 0), 3u);
  EXPECT_EQ(serial_of(store, 1), 2u);
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "config=two;");
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_BACKUP), "config=one;");

  // -a: the active cluster in place, serials kept; the backup receives the
  // generation it replaces.
  save_sector(&store.flash, SYSCONF_MODE_ACTIVE, "config", "three");
  EXPECT_EQ(serial_of(store, 0), 3u);
  EXPECT_EQ(serial_of(store, 1), 2u);
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "config=three;");
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_BACKUP), "config=two;");

  // -b: the backup cluster in place.
  save_sector(&store.flash, SYSCONF_MODE_BACKUP, "other", "four");
  EXPECT_EQ(serial_of(store, 1), 2u);
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_BACKUP), "config=two;other=four;");
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "config=three;");
}

TEST(SysconfStore, SerialWrapKeepsTheNewestCluster) {
  nor_store store(8192, 4096);
  flash_recover(&store.flash);
  // As if the store had been saved 2^32 - 3 times.
  sysconf_image image;
  image_reset(&image, 0xFFFFFFFCu);
  ASSERT_TRUE(flash_cluster_write(&store.flash, 1, image));
  image_reset(&image, 0xFFFFFFFDu);
  ASSERT_TRUE(flash_cluster_write(&store.flash, 0, image));
  for (int i = 0; i < 6; ++i) {
    std::string text = "save " + std::to_string(i);
    save_sector(&store.flash, SYSCONF_MODE_DEFAULT, "config", text);
    EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "config=" + text + ";") << i;
  }
  EXPECT_EQ(serial_of(store, 0), 3u);  // 0xFFFFFFFD + 6 saves, alternating
  EXPECT_EQ(serial_of(store, 1), 2u);
}

// Offsets into cluster 0 of a one-sector store ("config" = `text`).
constexpr size_t SECTOR_HEADER = SYSCONF_HEADER_SIZE;
constexpr size_t SECTOR_NAME = SECTOR_HEADER + 72;
constexpr size_t SECTOR_LENGTH = SECTOR_HEADER + 88;
constexpr size_t SECTOR_DATA = SECTOR_HEADER + SYSCONF_HEADER_SIZE;

TEST(SysconfStore, DamagedClustersAreRepairedFromTheOther) {
  struct damage_case {
    const char *what;
    std::function<void(uint8_t *cluster)> damage;
  };
  const damage_case cases[] = {
      {"bad CRC", [](uint8_t *c) { c[SECTOR_DATA] ^= 0x01; }},
      {"name without NUL", [](uint8_t *c) { std::memset(c + SECTOR_NAME, 'x', 16); }},
      {"length past the cluster",
       [](uint8_t *c) { uint32_t l = 5000; std::memcpy(c + SECTOR_LENGTH, &l, 4); }},
      {"length past the end",
       [](uint8_t *c) { uint32_t l = 4000; std::memcpy(c + SECTOR_LENGTH, &l, 4); }},
      {"unknown magic", [](uint8_t *c) { c[SECTOR_HEADER] = 0x12; }},
      {"empty start name", [](uint8_t *c) { c[72] = 0; }},
  };
  for (const damage_case &c : cases) {
    nor_store store(8192, 4096);
    flash_recover(&store.flash);
    save_sector(&store.flash, SYSCONF_MODE_DEFAULT, "config", "old");
    save_sector(&store.flash, SYSCONF_MODE_DEFAULT, "config", "new generation");
    ASSERT_EQ(serial_of(store, 0), 3u);  // cluster 0 holds "new generation"
    c.damage(store.nor->bytes.data());
    flash_recover(&store.flash);
    EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "config=old;") << c.what;
    EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_BACKUP), "config=old;") << c.what;
  }
}

TEST(SysconfStore, DecompressionBombIsDropped) {
  nor_store store(65536, 4096);
  flash_recover(&store.flash);
  save_sector(&store.flash, SYSCONF_MODE_DEFAULT, "small", "kept");
  // A sector whose zlib data inflates past the limit, with a correct CRC.
  std::vector<uint8_t> zeros(SYSCONF_SECTOR_MAX + 4096, 0);
  uLongf packed_size = compressBound(zeros.size());
  std::vector<uint8_t> packed(packed_size);
  ASSERT_EQ(compress2(packed.data(), &packed_size, zeros.data(), zeros.size(), 9), Z_OK);
  packed.resize(packed_size);
  sysconf_header header = {};
  header.magic = SYSCONF_MAGIC_SECTOR;
  std::strcpy(header.name, "bomb");
  header.length = uint32_t(packed.size());
  header.crc = uint32_t(crc32(0, packed.data(), packed.size()));
  sysconf_header finish = {};
  finish.magic = SYSCONF_MAGIC_FINISH;
  std::strcpy(finish.name, "finish");
  // Cluster 1 is active: replace its finish header by the bomb and a finish.
  uint8_t *cluster = store.nor->bytes.data() + store.flash.cluster_size;
  size_t at;
  sysconf_image image;
  uint64_t extent;
  ASSERT_EQ(flash_cluster_read(&store.flash, 1, &image, &extent), CLUSTER_CLEAN);
  at = extent - SYSCONF_HEADER_SIZE;
  std::memcpy(cluster + at, &header, sizeof header);
  std::memcpy(cluster + at + sizeof header, packed.data(), packed.size());
  std::memcpy(cluster + at + sizeof header + packed.size(), &finish, sizeof finish);
  EXPECT_EQ(flash_cluster_read(&store.flash, 1, &image), CLUSTER_DAMAGED);
  EXPECT_EQ(describe_image(image), "small=kept;");
}

TEST(SysconfStore, ClustersSharingAnEraseBlockAreSavedWithTheRiskNoted) {
  // One erase block for both clusters: rewriting either erases the other.
  // The start of a run does not take that risk to lay out cluster 0; saves
  // do, and say so.
  nor_store store(8192, 8192);
  flash_recover(&store.flash);
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "");
  EXPECT_EQ(store.nor->bytes[0], 0xFF);  // cluster 0 not laid out
  for (sysconf_mode mode : {SYSCONF_MODE_DEFAULT, SYSCONF_MODE_ACTIVE, SYSCONF_MODE_BACKUP}) {
    std::string text = "saved in mode " + std::to_string(mode);
    save_sector(&store.flash, mode, "config", text);
    EXPECT_TRUE(store.flash.shared_block_risked) << mode;
    EXPECT_EQ(describe(&store.flash, mode), "config=" + text + ";") << mode;
  }
  // Clusters of their own: no risk noted.
  nor_store roomy(8192, 4096);
  flash_recover(&roomy.flash);
  save_sector(&roomy.flash, SYSCONF_MODE_DEFAULT, "config", "text");
  EXPECT_FALSE(roomy.flash.shared_block_risked);
}

TEST(SysconfStore, GoodClusterIsNotRewrittenWhenItsTwinCannotBeRepaired) {
  // Two generations in one erase block (written where each cluster had a
  // block of its own), then cluster 0's finish header is damaged: repairing
  // it would erase the block, and so would rewriting cluster 1, the only
  // good copy. Neither happens.
  nor_store written(8192, 4096);
  flash_recover(&written.flash);
  save_sector(&written.flash, SYSCONF_MODE_DEFAULT, "config", "kept");
  nor_store store(8192, 8192);
  store.nor->bytes = written.nor->bytes;
  store.nor->bytes[SYSCONF_HEADER_SIZE] ^= 0xFF;  // cluster 0: start header, then finish
  std::vector<uint8_t> before = store.nor->bytes;
  flash_recover(&store.flash);
  EXPECT_EQ(store.nor->bytes, before);
  EXPECT_EQ(store.nor->erases, 0u);
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "config=kept;");
}

TEST(SysconfStore, ReadableClusterIsLoadedWhenTheChosenOneCannotBeRepaired) {
  // As above, but the damaged cluster is the active one: every run loads
  // the other, older generation instead of failing.
  nor_store written(8192, 4096);
  flash_recover(&written.flash);
  save_sector(&written.flash, SYSCONF_MODE_DEFAULT, "config", "older");  // cluster 1
  save_sector(&written.flash, SYSCONF_MODE_DEFAULT, "config", "newer");  // cluster 0
  nor_store store(8192, 8192);
  store.nor->bytes = written.nor->bytes;
  store.nor->bytes[SYSCONF_HEADER_SIZE] ^= 0xFF;  // cluster 0's sector header
  std::vector<uint8_t> before = store.nor->bytes;
  flash_recover(&store.flash);
  EXPECT_EQ(store.nor->bytes, before);
  for (sysconf_mode mode : {SYSCONF_MODE_DEFAULT, SYSCONF_MODE_ACTIVE, SYSCONF_MODE_BACKUP}) {
    sysconf_image image;
    int cluster = -1;
    EXPECT_EQ(flash_load(&store.flash, mode, &image, &cluster), 0) << mode;
    EXPECT_EQ(cluster, 1) << mode;
    EXPECT_EQ(describe_image(image), "config=older;") << mode;
  }
  // A save goes to the unreadable cluster: the older generation, the only
  // good one, stays the backup.
  save_sector(&store.flash, SYSCONF_MODE_DEFAULT, "config", "newest");
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "config=newest;");
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_BACKUP), "config=older;");
  store.nor->bytes = before;
  // Neither cluster readable: the load fails.
  store.nor->bytes[8192 / 2 + SYSCONF_HEADER_SIZE] ^= 0xFF;
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "!");
}

TEST(SysconfStore, ImageLargerThanTheClusterIsNotWritten) {
  nor_store store(8192, 4096);
  flash_recover(&store.flash);
  std::mt19937 random(7);
  std::string noise(5000, '\0');
  for (char &c : noise) c = char(random());
  sysconf_image image;
  int cluster;
  ASSERT_EQ(flash_load(&store.flash, SYSCONF_MODE_DEFAULT, &image, &cluster), 0);
  image_set(&image, "noise", bytes_of(noise));
  std::vector<uint8_t> before = store.nor->bytes;
  EXPECT_EQ(flash_save(&store.flash, SYSCONF_MODE_DEFAULT, &image, &cluster), FLASH_ERR_CLUSTER);
  EXPECT_EQ(store.nor->bytes, before);
}

// The applet's operations on a store, in a child process (errors are fatal);
// the flash as the child leaves it at its exit comes back to the store.
uint8_t *shared_flash = nullptr;
nor_store *child_store = nullptr;
void copy_flash_out() {
  std::memcpy(shared_flash, child_store->nor->bytes.data(), child_store->nor->bytes.size());
}

// `output`, when given, becomes the child's standard output.
child_result run_sysconf(nor_store &store, std::vector<std::string> args, const char *output = nullptr) {
  size_t size = store.nor->bytes.size();
  void *shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw std::runtime_error("mmap failed");
  shared_flash = static_cast<uint8_t *>(shared);
  std::memcpy(shared_flash, store.nor->bytes.data(), size);
  child_result result = run_child([&] {
    child_store = &store;
    std::atexit(copy_flash_out);
    if (output != nullptr) {
      int fd = open(output, O_WRONLY | O_CLOEXEC);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) std::_Exit(99);
      close(fd);
    }
    args.insert(args.begin(), "sysconf");
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    sysconf_options options;
    int status = sysconf_parse(int(argv.size()), argv.data(), &options);
    if (status != 0) std::exit(status);
    sysconf_run(&store.flash, options);
  });
  std::memcpy(store.nor->bytes.data(), shared_flash, size);
  munmap(shared, size);
  return result;
}

// Output that cannot be written is a failure, named on standard error.
TEST(SysconfApplet, StandardOutputThatCannotBeWrittenFails) {
  nor_store store(8192, 4096);
  flash_recover(&store.flash);
  save_sector(&store.flash, SYSCONF_MODE_DEFAULT, "config", "{}");
  for (std::vector<std::string> args : {std::vector<std::string>{"-l"}, {"-g", "config"}}) {
    child_result run = run_sysconf(store, args, "/dev/full");
    EXPECT_TRUE(run.exited(1)) << args[0] << ": " << run.status;
    EXPECT_NE(run.err.find("failed to write '-'"), std::string::npos) << args[0] << ": " << run.err;
  }
}

TEST(SysconfApplet, OperationsAndTheirErrors) {
  temp_dir dir;
  std::string input = dir.write("in.txt", "{\"hostname\":\"bridge\"}");
  std::string empty = dir.write("empty.txt", "");
  nor_store store(8192, 4096);
  flash_recover(&store.flash);
  child_result list = run_sysconf(store, {"-l"});
  EXPECT_TRUE(list.exited(0));
  EXPECT_EQ(list.out, "NAME             SIZE\n");

  ASSERT_TRUE(run_sysconf(store, {"-s", "config", "-f", input}).exited(0));
  save_sector(&store.flash, SYSCONF_MODE_DEFAULT, "empty", "");
  list = run_sysconf(store, {"-l"});
  EXPECT_TRUE(list.exited(0)) << list.err;
  EXPECT_EQ(list.out, "NAME             SIZE\nconfig           21\nempty            0\n                 21\n");

  std::string output = dir.file("out.txt");
  EXPECT_TRUE(run_sysconf(store, {"-g", "config", "-f", output}).exited(0));
  EXPECT_EQ(read_text(output), "{\"hostname\":\"bridge\"}");
  struct stat info;
  ASSERT_EQ(stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(run_sysconf(store, {"-g", "config"}).out, "{\"hostname\":\"bridge\"}");

  struct error_case {
    std::vector<std::string> args;
    std::string message;
  };
  const error_case errors[] = {
      {{"-e", "nosuch"}, "not found: 'nosuch'\n"},
      {{"-g", "nosuch"}, "not found: 'nosuch'\n"},
      {{"-g", "empty"}, "not found: 'empty'\n"},
      {{"-s", "x"}, "stdin as input currently not supported (use option -f)\n"},
      {{"-s", "x", "-f", "-"}, "stdin as input currently not supported (use option -f)\n"},
      {{"-s", "x", "-f", empty}, "not valid: '" + empty + "'\n"},
      {{"-s", "x", "-f", dir.file("missing")},
       "failed to open '" + dir.file("missing") + "': No such file or directory (2)\n"},
      {{"-g", "config", "-f", dir.file("no/dir")},
       "failed to open '" + dir.file("no/dir") + "': No such file or directory (2)\n"},
      {{"-s", "0123456789abcdef", "-f", input}, "Too long sector name given: 0123456789abcdef 16\n"},
  };
  for (const error_case &c : errors) {
    std::vector<uint8_t> before = store.nor->bytes;
    child_result result = run_sysconf(store, c.args);
    EXPECT_TRUE(result.exited(1)) << c.message;
    EXPECT_THAT(result.err, EndsWith(c.message));
    EXPECT_EQ(store.nor->bytes, before) << c.message;
  }

  EXPECT_TRUE(run_sysconf(store, {"-s", "0123456789abcde", "-f", input}).exited(0));
  EXPECT_TRUE(run_sysconf(store, {"-e", "empty"}).exited(0));
  for (int i = 3; i <= 16; ++i) {
    std::string name = "s" + std::to_string(i);
    ASSERT_TRUE(run_sysconf(store, {"-s", name, "-f", input}).exited(0)) << name;
  }
  child_result full = run_sysconf(store, {"-s", "seventeenth", "-f", input});
  EXPECT_TRUE(full.exited(1));
  EXPECT_THAT(full.err, EndsWith("failed to replace: 'seventeenth'\n"));
}

TEST(SysconfApplet, UsageErrors) {
  nor_store store(8192, 4096);
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-x"}, {"-h"}}) {
    child_result result = run_sysconf(store, args);
    EXPECT_TRUE(result.exited(255));
    EXPECT_THAT(result.err, HasSubstr("usage: sysconf [OPTION]\n"));
  }
}

}  // namespace
