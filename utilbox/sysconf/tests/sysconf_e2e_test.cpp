// The built `sysconf` on shimmed partitions: NOR through "/dev/mtdblock<N>",
// NAND through a UBI volume prepared with ubinize and (a stand-in) ubiformat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flash-runner.h"
#include "store-fixture.h"

using ::testing::HasSubstr;

namespace {

constexpr unsigned NOR = 3, NAND = 4;

TEST(SysconfE2e, NorPartitionThroughMtdblock) {
  temp_dir dir;
  flash_partition(dir, 0, "u-boot", NOR, 65536, 65536);
  flash_partition(dir, 1, "config", NOR, 131072, 65536);
  child_result run = flash_run(dir,
                               "printf '{\"a\":1}' > /tmp/config.json && $UTILBOX sysconf -w && "
                               "rm /tmp/config.json && $UTILBOX sysconf -r && cat /tmp/config.json && "
                               "stat -c ' %a' /tmp/config.json && $UTILBOX sysconf -l");
  ASSERT_TRUE(run.exited(0)) << run.err;
  EXPECT_EQ(run.out, "{\"a\":1} 644\nNAME             SIZE\nconfig           7\n                 7\n");

  // The image as the program left it reads back in process, byte for byte.
  nor_store store(131072, 65536);
  std::string image = read_text(dir.file("mtd1.img"));
  store.nor->bytes.assign(image.begin(), image.end());
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "config={\"a\":1};");
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_BACKUP), "");
}

TEST(SysconfE2e, MissingPartitionAndUsage) {
  temp_dir dir;
  flash_partition(dir, 0, "configx", NOR, 131072, 65536);
  child_result run = flash_run(dir, "$UTILBOX sysconf -l");
  EXPECT_TRUE(run.exited(1));
  EXPECT_THAT(run.err, HasSubstr("mtdpart_init() failed, exiting\n"));
  run = flash_run(dir, "$UTILBOX sysconf");
  EXPECT_TRUE(run.exited(255));
  EXPECT_THAT(run.err, HasSubstr("usage: sysconf [OPTION]\n"));
}

TEST(SysconfE2e, NandPartitionIsFormattedAsUbiAndWrittenByLebChanges) {
  temp_dir dir;
  flash_partition(dir, 3, "config", NAND, 1024 * 1024, 131072, 2048, '\0');
  dir.write("ubi_ctrl", "");
  dir.write("ubi0_0.geometry", "4 126976\n");
  // The real ubinize; ubiformat stands in for the one that needs a real MTD
  // and puts the image on the partition. Both note their arguments.
  dir.write("bin/ubinize", "#!/bin/sh\necho \"ubinize $*\" >> /srv/tools.log\n"
                           "cp /tmp/config.cfg.tmp /srv/ubinize.cfg\nexec /usr/sbin/ubinize \"$@\"\n");
  dir.write("bin/ubiformat", "#!/bin/sh\necho \"ubiformat $*\" >> /srv/tools.log\n"
                             "echo to-stdout\ncp \"$4\" /srv/mtd3.img\n");
  chmod(dir.file("bin/ubinize").c_str(), 0755);
  chmod(dir.file("bin/ubiformat").c_str(), 0755);
  dir.write("in.txt", "configuration on NAND");
  child_result run = flash_run(dir,
                               "ls -A /tmp > /srv/tmp.before && "
                               "$UTILBOX sysconf -l && $UTILBOX sysconf -s config -f /srv/in.txt && "
                               "$UTILBOX sysconf -g config && ls -A /tmp | diff /srv/tmp.before -");
  ASSERT_TRUE(run.exited(0)) << run.err;
  // /tmp left as it was (it holds the clone's mount point when the clone lies there).
  EXPECT_EQ(run.out, "NAME             SIZE\nconfiguration on NAND");
  EXPECT_EQ(read_text(dir.file("tools.log")),
            "ubinize -o /tmp/config.ubi.tmp -p 128KiB -m 2048 /tmp/config.cfg.tmp\n"
            "ubiformat /dev/mtd3 -y -f /tmp/config.ubi.tmp\n");
  EXPECT_EQ(read_text(dir.file("ubinize.cfg")),
            "[config]\nmode=ubi\nimage=/tmp/config.bin.tmp\nvol_id=0\nvol_size=496KiB\n"
            "vol_type=dynamic\nvol_name=config\n");
  std::string log = read_text(dir.file("shim.log"));
  EXPECT_THAT(log, HasSubstr("attach 3\ndetach 0\nattach 3\n"));
  // Each cluster write replaces whole LEBs (the start LEB of a cluster is
  // changed three times: invalid header, body, header).
  EXPECT_THAT(log, HasSubstr("leb-change 0 126976\nleb-change 0 126976\nleb-change 0 126976\n"));
  EXPECT_THAT(log, HasSubstr("leb-change 2 126976\n"));

  // The volume as the program left it reads back in process.
  nor_store store(4 * 126976, 126976);
  std::string volume = read_text(dir.file("ubi0_0.img"));
  ASSERT_EQ(volume.size(), 4u * 126976);
  store.nor->bytes.assign(volume.begin(), volume.end());
  EXPECT_EQ(describe(&store.flash, SYSCONF_MODE_DEFAULT), "config=configuration on NAND;");
}

}  // namespace
