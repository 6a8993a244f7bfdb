// Power cuts during every kind of `sysconf` save, at every erase and every
// programmed byte of the mtdblock write path: the next run must load the
// store as it was before the save or as the save left it, every sector
// intact. Each case prints the cut points it tried and the points that lost
// data.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "store-fixture.h"

namespace {

struct shape {
  const char *name;
  uint64_t size;
  uint32_t erase_size;
};
// Two erase blocks (one per cluster), three (the middle block shared by both
// clusters), eight (clusters of four blocks, content spanning several).
const shape SHAPES[] = {{"2x4096", 8192, 4096}, {"3x4096", 12288, 4096}, {"8x1024", 8192, 1024}};
const int STORE_SECTORS[] = {1, 5, 16};

std::string sector_text(int index, int generation) {
  std::string text = "sector " + std::to_string(index) + " generation " + std::to_string(generation);
  for (int i = 0; i < (index * 7 + generation * 3) % 23; ++i) text += char('a' + (i * 5 + index) % 26);
  return text;
}

void store_generation(sysconf_flash *flash, int sectors, int generation, int changed_every) {
  sysconf_image image;
  int cluster;
  ASSERT_EQ(flash_load(flash, SYSCONF_MODE_DEFAULT, &image, &cluster), 0);
  for (int i = 0; i < sectors; ++i)
    if (generation == 0 || i % changed_every == 0) {
      char name[16];
      std::snprintf(name, sizeof name, "s%02d", i);
      image_set(&image, name, bytes_of(sector_text(i, generation)));
    }
  ASSERT_EQ(flash_save(flash, SYSCONF_MODE_DEFAULT, &image, &cluster), 0);
}

// One kind of save: the mode it runs in and what it changes.
struct save_kind {
  const char *name;
  sysconf_mode mode;
  std::function<void(sysconf_image *)> change;
};

const save_kind SAVES[] = {
    {"default", SYSCONF_MODE_DEFAULT,
     [](sysconf_image *image) { image_set(image, "s00", bytes_of("changed in the default mode")); }},
    {"-a", SYSCONF_MODE_ACTIVE,
     [](sysconf_image *image) { image_set(image, "s00", bytes_of("changed in the active cluster")); }},
    {"-b", SYSCONF_MODE_BACKUP,
     [](sysconf_image *image) { image_set(image, "s00", bytes_of("changed in the backup cluster")); }},
    {"-s", SYSCONF_MODE_DEFAULT,
     [](sysconf_image *image) {
       const char *name = image->used < int(SYSCONF_SLOTS) ? "added" : "s15";
       image_set(image, name, bytes_of("a sector set by -s, a little longer than the others"));
     }},
    {"-e", SYSCONF_MODE_DEFAULT,
     [](sysconf_image *image) {
       for (int i = SYSCONF_SLOTS - 1; i >= 0; --i)
         if (image->slots[i].used) {
           image_erase(image, image->slots[i].name.c_str());
           return;
         }
     }},
};

struct cut_figures {
  uint64_t tried = 0, lost = 0;
};

// Replays the recorded operations of one save to every cut point and judges
// the next run's store with `intact`.
cut_figures try_every_cut(const shape &geometry, const std::vector<uint8_t> &start,
                          const std::vector<nor_op> &trace,
                          const std::function<bool(sysconf_flash *)> &intact) {
  cut_figures figures;
  bool last_lost = false;
  nor_for_each_cut(start, trace, [&](const std::vector<uint8_t> &state, bool changed) {
    figures.tried++;
    if (changed) {
      nor_store next(geometry.size, geometry.erase_size);
      next.nor->bytes = state;
      flash_recover(&next.flash);
      last_lost = !intact(&next.flash);
    }
    if (last_lost) figures.lost++;
  });
  return figures;
}

TEST(PowerCut, EverySaveKindShapeAndStore) {
  uint64_t total_tried = 0, total_lost = 0;
  for (const shape &geometry : SHAPES)
    for (int sectors : STORE_SECTORS)
      for (const save_kind &kind : SAVES) {
        nor_store store(geometry.size, geometry.erase_size);
        flash_recover(&store.flash);
        store_generation(&store.flash, sectors, 0, 1);
        store_generation(&store.flash, sectors, 1, 2);
        std::string active_old = describe(&store.flash, SYSCONF_MODE_DEFAULT);
        std::string backup_old = describe(&store.flash, SYSCONF_MODE_BACKUP);
        ASSERT_NE(active_old, backup_old);

        sysconf_image image;
        int cluster;
        ASSERT_EQ(flash_load(&store.flash, kind.mode, &image, &cluster), 0);
        kind.change(&image);
        std::vector<uint8_t> start = store.nor->bytes;
        store.nor->recording = true;
        ASSERT_EQ(flash_save(&store.flash, kind.mode, &image, &cluster), 0)
            << geometry.name << " " << sectors << " " << kind.name;
        store.nor->recording = false;
        std::string active_new = describe(&store.flash, SYSCONF_MODE_DEFAULT);
        std::string backup_new = describe(&store.flash, SYSCONF_MODE_BACKUP);
        bool backup_save = kind.mode == SYSCONF_MODE_BACKUP;
        ASSERT_NE(backup_save ? backup_old : active_old, backup_save ? backup_new : active_new);

        cut_figures figures =
            try_every_cut(geometry, start, store.nor->trace, [&](sysconf_flash *flash) {
              std::string active = describe(flash, SYSCONF_MODE_DEFAULT);
              if (!backup_save) return active == active_old || active == active_new;
              // The backup is rewritten in place; a cut there leaves the
              // active store as it was and the backup old, new, or repaired
              // from the active one.
              std::string backup = describe(flash, SYSCONF_MODE_BACKUP);
              return active == active_old &&
                     (backup == backup_old || backup == backup_new || backup == active_old);
            });
        EXPECT_EQ(figures.tried, nor_cut_points(store.nor->trace));
        EXPECT_EQ(figures.lost, 0u) << geometry.name << " " << sectors << " " << kind.name;
        std::printf("power cut: sysconf %-7s partition %-6s %2d sectors: tried %6llu lost %llu\n",
                    kind.name, geometry.name, sectors, (unsigned long long)figures.tried,
                    (unsigned long long)figures.lost);
        total_tried += figures.tried;
        total_lost += figures.lost;
      }
  std::printf("power cut: sysconf saves: tried %llu lost %llu\n", (unsigned long long)total_tried,
              (unsigned long long)total_lost);
}

// A cut while the start of a run repairs one cluster from the other must not
// take the good cluster with it.
TEST(PowerCut, RecoveryOfEitherCluster) {
  uint64_t total_tried = 0, total_lost = 0;
  for (const shape &geometry : SHAPES)
    for (int damaged = 0; damaged < 2; ++damaged) {
      nor_store store(geometry.size, geometry.erase_size);
      flash_recover(&store.flash);
      store_generation(&store.flash, 5, 0, 1);
      store_generation(&store.flash, 5, 1, 2);
      uint64_t base = damaged * store.flash.cluster_size;
      std::vector<uint8_t> start = store.nor->bytes;
      std::fill(start.begin() + base, start.begin() + base + 4, 0x00);
      store.nor->bytes = start;
      sysconf_image other;
      ASSERT_EQ(flash_cluster_read(&store.flash, 1 - damaged, &other), CLUSTER_CLEAN);
      std::string good = describe_image(other);
      store.nor->recording = true;
      flash_recover(&store.flash);
      store.nor->recording = false;
      ASSERT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), good);
      cut_figures figures = try_every_cut(geometry, start, store.nor->trace, [&](sysconf_flash *flash) {
        return describe(flash, SYSCONF_MODE_DEFAULT) == good;
      });
      EXPECT_EQ(figures.lost, 0u) << geometry.name << " damaged cluster " << damaged;
      std::printf("power cut: sysconf recovery of cluster %d, partition %-6s: tried %6llu lost %llu\n",
                  damaged, geometry.name, (unsigned long long)figures.tried,
                  (unsigned long long)figures.lost);
      total_tried += figures.tried;
      total_lost += figures.lost;
    }
  std::printf("power cut: sysconf recoveries: tried %llu lost %llu\n",
              (unsigned long long)total_tried, (unsigned long long)total_lost);
}

}  // namespace
