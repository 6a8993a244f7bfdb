// Power cuts during every kind of save of the built `sysconf` on a
// file-backed NOR partition, and during the repair of a damaged cluster at
// its start: the flash shim records the writes into the block device's page
// cache and their write-backs, and every cut point of that record
// (flash-cuts.h) must leave a store that the next run loads as it was
// before, or as the run left it, every sector intact. Each case prints the
// cut points it tried and the points that lost data. Partitions whose two
// clusters share an erase block cannot keep a generation safe while the
// other is written: their figures are printed, and each save there warns.
// Then the syncs between the steps of a cluster write are switched off, and
// the same runs must find losses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "flash-cuts.h"
#include "flash-runner.h"
#include "store-fixture.h"

using ::testing::HasSubstr;

namespace {

constexpr unsigned NOR = 3;

struct shape {
  const char *name;
  uint64_t size;
  uint32_t erase_size;
};
// Two erase blocks (one per cluster), three (the middle block shared by both
// clusters, which these stores do not reach), eight (clusters of four
// blocks, content spanning several).
const shape SHAPES[] = {{"2x4096", 8192, 4096}, {"3x4096", 12288, 4096}, {"8x1024", 8192, 1024}};
const int STORE_SECTORS[] = {1, 5, 16};

// A store that shares an erase block between its clusters: three blocks
// with a sector that takes each cluster into the middle one, and a single
// block.
struct shared_shape {
  shape geometry;
  size_t noise;  // bytes of incompressible data in an extra sector
};
const shared_shape SHARED_SHAPES[] = {{{"3x4096", 12288, 4096}, 4200}, {{"1x8192", 8192, 8192}, 0}};

std::string sector_text(int index, int generation) {
  std::string text = "sector " + std::to_string(index) + " generation " + std::to_string(generation);
  for (int i = 0; i < (index * 7 + generation * 3) % 23; ++i) text += char('a' + (i * 5 + index) % 26);
  return text;
}

void store_generation(sysconf_flash *flash, int sectors, int generation, int changed_every, size_t noise) {
  sysconf_image image;
  int cluster;
  ASSERT_EQ(flash_load(flash, SYSCONF_MODE_DEFAULT, &image, &cluster), 0);
  for (int i = 0; i < sectors; ++i)
    if (generation == 0 || i % changed_every == 0) {
      char name[16];
      std::snprintf(name, sizeof name, "s%02d", i);
      image_set(&image, name, bytes_of(sector_text(i, generation)));
    }
  if (noise > 0 && generation == 1) {
    std::mt19937 random(11);
    std::string bytes(noise, '\0');
    for (char &c : bytes) c = char(random());
    image_set(&image, "noise", bytes_of(bytes));
  }
  ASSERT_EQ(flash_save(flash, SYSCONF_MODE_DEFAULT, &image, &cluster), 0);
}

// One kind of save: the applet's options for a store whose last sector is
// `last` and whose slots are `full` or not.
struct save_kind {
  const char *name;
  bool backup;  // writes the backup cluster in place
  std::function<std::string(const std::string &last, bool full)> options;
};
const save_kind SAVES[] = {
    {"default", false, [](const std::string &, bool) { return "-s s00 -f /srv/changed"; }},
    {"-a", false, [](const std::string &, bool) { return "-a -s s00 -f /srv/changed"; }},
    {"-b", true, [](const std::string &, bool) { return "-b -s s00 -f /srv/changed"; }},
    {"-s", false,
     [](const std::string &, bool full) { return std::string("-s ") + (full ? "s15" : "added") + " -f /srv/longer"; }},
    {"-e", false, [](const std::string &last, bool) { return "-e " + last; }},
};

std::vector<uint8_t> image_of(const temp_dir &dir) {
  std::string text = read_text(dir.file("mtd1.img"));
  return std::vector<uint8_t>(text.begin(), text.end());
}

void add(cut_figures *sum, const cut_figures &more) {
  sum->tried += more.tried;
  sum->lost += more.lost;
}

// A run of the built applet on a traced partition.
struct traced_run {
  std::vector<uint8_t> end;  // the partition as the run left it
  std::vector<trace_event> trace;
  std::string err;
};

traced_run run_traced(const shape &geometry, const std::vector<uint8_t> &start, const std::string &options,
                      const char *safeguard_off) {
  temp_dir dir;
  flash_partition(dir, 0, "u-boot", NOR, 65536, 65536);
  flash_partition(dir, 1, "config", NOR, unsigned(geometry.size), geometry.erase_size);
  dir.write("mtd1.img", std::string(start.begin(), start.end()));
  dir.write("mtd1.trace", "");
  dir.write("changed", "changed by the applet");
  dir.write("longer", "a sector set by -s, a little longer than the others");
  child_result result =
      flash_run(dir, std::string("UTILBOX_TEST_SWITCH=") + safeguard_off + " $UTILBOX sysconf " + options);
  EXPECT_TRUE(result.exited(0)) << options << ": " << result.err;
  traced_run run;
  run.end = image_of(dir);
  run.trace = trace_load(dir.file("mtd1.trace"));
  run.err = result.err;
  return run;
}

// The store loaded in `mode` from a partition image, after the repair that
// the start of the next run makes.
std::string next_run_sees(const shape &geometry, const std::vector<uint8_t> &image, sysconf_mode mode) {
  nor_store next(geometry.size, geometry.erase_size);
  next.nor->bytes = image;
  flash_recover(&next.flash);
  return describe(&next.flash, mode);
}

// What the start of the next run and its load decide from: the serials of
// both start headers, and each cluster's read state, extent and sectors.
std::string clusters_read(sysconf_flash *flash) {
  uint32_t serials[2] = {0, 0};
  bool headers = flash_read_serials(flash, serials);
  std::string key = std::to_string(headers) + " " + std::to_string(serials[0]) + " " + std::to_string(serials[1]) + "\n";
  for (int c = 0; c < 2; ++c) {
    sysconf_image image;
    uint64_t extent = 0;
    cluster_state state = flash_cluster_read(flash, c, &image, &extent);
    key += std::to_string(state) + " " + std::to_string(image.start.serial) + " " + std::to_string(extent) + " " +
           describe_image(image) + "\n";
  }
  return key;
}

// Every cut point of the run; `intact` judges what the next run loads after
// its start has repaired the store. The repair and the load depend only on
// what the clusters read: many cut points read alike (a cluster torn at
// different bytes reads as unreadable), and each reading is judged once.
cut_figures cut_everywhere(const shape &geometry, const std::vector<uint8_t> &start, const traced_run &run,
                           const std::function<bool(sysconf_flash *)> &intact) {
  std::vector<uint8_t> replayed;
  std::map<std::string, bool> verdicts;
  stderr_silenced quiet;
  cut_figures figures = trace_cuts(
      start, run.trace, geometry.erase_size,
      [&](const std::vector<uint8_t> &state) {
        nor_store next(geometry.size, geometry.erase_size);
        next.nor->bytes = state;
        std::string reading = clusters_read(&next.flash);
        auto known = verdicts.find(reading);
        if (known != verdicts.end()) return known->second;
        flash_recover(&next.flash);
        return verdicts[reading] = intact(&next.flash);
      },
      &replayed);
  EXPECT_EQ(replayed, run.end) << "the replay of the trace ends where the run did";
  return figures;
}

struct save_case {
  const shape &geometry;
  int sectors;
  size_t noise;
};

// One save of `kind` on a store of two generations; the figures of its cuts.
cut_figures save_and_cut(const save_case &c, const save_kind &kind, const char *safeguard_off, std::string *err) {
  nor_store store(c.geometry.size, c.geometry.erase_size);
  flash_recover(&store.flash);
  store_generation(&store.flash, c.sectors, 0, 1, c.noise);
  store_generation(&store.flash, c.sectors, 1, 2, c.noise);
  std::string active_old = describe(&store.flash, SYSCONF_MODE_DEFAULT);
  std::string backup_old = describe(&store.flash, SYSCONF_MODE_BACKUP);
  EXPECT_NE(active_old, backup_old);
  sysconf_image image;
  int cluster;
  EXPECT_EQ(flash_load(&store.flash, kind.backup ? SYSCONF_MODE_BACKUP : SYSCONF_MODE_DEFAULT, &image, &cluster), 0);
  std::string last;
  for (const sysconf_sector &sector : image.slots)
    if (sector.used) last = sector.name;
  std::vector<uint8_t> start = store.nor->bytes;
  traced_run run = run_traced(c.geometry, start, kind.options(last, image.used == int(SYSCONF_SLOTS)), safeguard_off);
  *err = run.err;
  std::string active_new = next_run_sees(c.geometry, run.end, SYSCONF_MODE_DEFAULT);
  std::string backup_new = next_run_sees(c.geometry, run.end, SYSCONF_MODE_BACKUP);
  EXPECT_NE(kind.backup ? backup_old : active_old, kind.backup ? backup_new : active_new) << "the save changed nothing";
  return cut_everywhere(c.geometry, start, run, [&](sysconf_flash *flash) {
    std::string active = describe(flash, SYSCONF_MODE_DEFAULT);
    if (!kind.backup) return active == active_old || active == active_new;
    // The backup is rewritten in place; a cut there leaves the active store
    // as it was and the backup old, new, or repaired from the active one.
    std::string backup = describe(flash, SYSCONF_MODE_BACKUP);
    return active == active_old && (backup == backup_old || backup == backup_new || backup == active_old);
  });
}

TEST(PowerCut, EverySaveKindShapeAndStore) {
  cut_figures total;
  for (const shape &geometry : SHAPES)
    for (int sectors : STORE_SECTORS)
      for (const save_kind &kind : SAVES) {
        std::string err;
        cut_figures figures = save_and_cut({geometry, sectors, 0}, kind, "", &err);
        EXPECT_EQ(figures.lost, 0u) << geometry.name << " " << sectors << " " << kind.name;
        EXPECT_THAT(err, ::testing::Not(HasSubstr("warning"))) << geometry.name << " " << sectors << " " << kind.name;
        std::printf("power cut: sysconf %-7s partition %-6s %2d sectors: tried %6llu lost %llu\n", kind.name,
                    geometry.name, sectors, (unsigned long long)figures.tried, (unsigned long long)figures.lost);
        add(&total, figures);
      }
  std::printf("power cut: sysconf saves: tried %llu lost %llu\n", (unsigned long long)total.tried,
              (unsigned long long)total.lost);
}

// Clusters that share an erase block: no order of writes keeps one
// generation safe while the other is written. Each save warns; the figures
// are printed.
TEST(PowerCut, SavesWhereTheClustersShareAnEraseBlock) {
  for (const shared_shape &shared : SHARED_SHAPES)
    for (const save_kind &kind : SAVES) {
      std::string err;
      cut_figures figures = save_and_cut({shared.geometry, 5, shared.noise}, kind, "", &err);
      EXPECT_THAT(err, HasSubstr("sysconf: warning: both clusters of the partition 'config' share an erase block: "
                                 "a power cut during this save can lose both generations\n"))
          << shared.geometry.name << " " << kind.name;
      std::printf("power cut: sysconf %-7s partition %-6s (clusters share an erase block): tried %6llu lost %llu\n",
                  kind.name, shared.geometry.name, (unsigned long long)figures.tried,
                  (unsigned long long)figures.lost);
    }
}

// A store with cluster `damaged` unreadable: the start of the next run
// repairs it from the other, traced.
cut_figures recover_and_cut(const shape &geometry, int damaged, const char *safeguard_off) {
  nor_store store(geometry.size, geometry.erase_size);
  flash_recover(&store.flash);
  store_generation(&store.flash, 5, 0, 1, 0);
  store_generation(&store.flash, 5, 1, 2, 0);
  uint64_t base = damaged * store.flash.cluster_size;
  std::vector<uint8_t> start = store.nor->bytes;
  std::fill(start.begin() + base, start.begin() + base + 4, 0x00);
  store.nor->bytes = start;
  sysconf_image other;
  EXPECT_EQ(flash_cluster_read(&store.flash, 1 - damaged, &other), CLUSTER_CLEAN);
  std::string good = describe_image(other);
  traced_run run = run_traced(geometry, start, "-l", safeguard_off);
  EXPECT_EQ(next_run_sees(geometry, run.end, SYSCONF_MODE_DEFAULT), good);
  EXPECT_EQ(next_run_sees(geometry, run.end, SYSCONF_MODE_BACKUP), good);
  return cut_everywhere(geometry, start, run,
                        [&](sysconf_flash *flash) { return describe(flash, SYSCONF_MODE_DEFAULT) == good; });
}

// A cut while the start of a run repairs one cluster from the other must not
// take the good cluster with it.
TEST(PowerCut, RecoveryOfEitherCluster) {
  cut_figures total;
  for (const shape &geometry : SHAPES)
    for (int damaged = 0; damaged < 2; ++damaged) {
      cut_figures figures = recover_and_cut(geometry, damaged, "");
      EXPECT_EQ(figures.lost, 0u) << geometry.name << " damaged cluster " << damaged;
      std::printf("power cut: sysconf recovery of cluster %d, partition %-6s: tried %6llu lost %llu\n", damaged,
                  geometry.name, (unsigned long long)figures.tried, (unsigned long long)figures.lost);
      add(&total, figures);
    }
  std::printf("power cut: sysconf recoveries: tried %llu lost %llu\n", (unsigned long long)total.tried,
              (unsigned long long)total.lost);
}

// Without the syncs between its steps, a cluster write reaches the flash in
// any order of blocks, and the backup and the active cluster together: the
// same saves and repairs must lose data.
TEST(PowerCut, WithoutSyncsSavesAndRepairsLoseData) {
  uint64_t saves_lost = 0, repairs_lost = 0;
  for (const shape &geometry : SHAPES) {
    for (int sectors : STORE_SECTORS)
      for (const save_kind &kind : SAVES) {
        std::string err;
        saves_lost += save_and_cut({geometry, sectors, 0}, kind, "no-sync", &err).lost;
      }
    for (int damaged = 0; damaged < 2; ++damaged) repairs_lost += recover_and_cut(geometry, damaged, "no-sync").lost;
  }
  EXPECT_GT(saves_lost, 0u);
  EXPECT_GT(repairs_lost, 0u);
  std::printf("mutation: sysconf saves: no-sync found %llu losses\n", (unsigned long long)saves_lost);
  std::printf("mutation: sysconf recoveries: no-sync found %llu losses\n", (unsigned long long)repairs_lost);
}

}  // namespace
