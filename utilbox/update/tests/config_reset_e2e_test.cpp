// The configuration reset of "update -r" with the built sysconf on a
// shimmed NOR partition: whichever clusters hold "config" before, none holds
// it afterwards, and the other sectors stay.
#include <gtest/gtest.h>

#include <string>

#include "flash-runner.h"

namespace {

constexpr unsigned NOR = 3;

TEST(UpdateConfigReset, NoClusterKeepsConfig) {
  const std::string probe = build_dir() + "/utilbox/update/tests/update_config_reset_probe";
  // Each save in the default mode goes to the older cluster; an erase in the
  // active cluster first copies the generation it replaces into the backup.
  const std::string deleted_a = "Deleting system configuration file (-a)\n";
  const std::string deleted_b = "Deleting system configuration file (-b)\n";
  struct reset_case {
    const char *name, *setup;
    std::string deleted;
  } cases[] = {
      {"config in the active cluster only", "$S -w", deleted_a + deleted_b},
      {"config in both clusters", "$S -w && $S -w", deleted_a + deleted_b},
      {"config in the backup cluster only", "$S -w && $S -w && $S -a -e config", deleted_b},
      {"no config", "$S -s keep -f /tmp/keep", ""},
  };
  const std::string kept = "NAME             SIZE\nkeep             4\n                 4\n";
  for (const reset_case &c : cases) {
    temp_dir dir;
    flash_partition(dir, 1, "config", NOR, 131072, 65536);
    child_result run = flash_run(
        dir, std::string("ln -s \"$UTILBOX\" /tmp/sysconf && S=/tmp/sysconf && "
                         "printf '{\"admin\":\"s3cret\"}' > /tmp/config.json && printf keep > /tmp/keep && "
                         "{ $S -s keep -f /tmp/keep && ") +
                 c.setup + "; } >/dev/null 2>&1 && $S -a -l >/dev/null && " + probe +
                 " /tmp/sysconf && $S -a -l && $S -b -l");
    EXPECT_TRUE(run.exited(0)) << c.name << ": " << run.status << " " << run.err;
    EXPECT_EQ(run.out, c.deleted + kept + kept) << c.name;
  }
}

}  // namespace
