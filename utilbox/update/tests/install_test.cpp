// The decisions of the upgrade that need no flash: where the run is (RAM
// root or not), the running bank and the bank switch (with fake
// fw_printenv/fw_setenv first on PATH), the hand-over command line and its
// quoting of hostile file names (run through real shells), and the
// read-back comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bank.h"
#include "child.h"
#include "ramroot.h"
#include "readback.h"

using ::testing::HasSubstr;

namespace {

// Resumes each search just past the inserted text, so a replacement that itself contains `from` is
// not replaced again and the loop cannot run forever; an empty `from` would match at every
// position.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Prepends the "#!/bin/sh" line and sets mode 0755, so the shells in these tests can run the
// script as a command by its path, as they would run the tool it replaces.
std::string write_script(const temp_dir &dir, const std::string &name, const std::string &body) {
  std::string path = dir.write(name, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// In these cases ramroot_decide gives 1 only when the mount text names no overlay or squashfs root
// and "<tmp>/root" is a directory; a root of either type gives 0, and a /tmp folder that does not
// exist gives -1, an error kept apart from "not the RAM root".
TEST(UpdateRamRoot, DecidesFromMountAndTmp) {
  temp_dir tmp;
  EXPECT_EQ(ramroot_decide("overlayfs:/overlay on / type overlay (rw)\n", tmp.path().c_str()), 0);
  EXPECT_EQ(ramroot_decide("/dev/root on / type squashfs (ro)\n", tmp.path().c_str()), 0);
  // A regular file named "root" must not count, so the answer stays 0.
  tmp.write("root", "a file is not the RAM root");
  EXPECT_EQ(ramroot_decide("", tmp.path().c_str()), 0);
  unlink(tmp.file("root").c_str());
  // The file is unlinked first because mkdir fails on a path that already exists; only then does
  // the directory test give 1.
  mkdir(tmp.file("root").c_str(), 0755);
  EXPECT_EQ(ramroot_decide("", tmp.path().c_str()), 1);
  // An overlay root is the installed firmware, whatever /tmp holds.
  EXPECT_EQ(ramroot_decide("overlayfs:/overlay on / type overlay\n", tmp.path().c_str()), 0);
  EXPECT_EQ(ramroot_decide("", tmp.file("missing").c_str()), -1);
}

// The expected commands show the options following the file name in the order -v -u -f -r;
// writeonly, set in the second case, adds no option to the hand-over line.
TEST(UpdateRamRoot, CommandLineOfPlainNames) {
  // One row per command line: the five update_options flags, the file name and the exact string
  // ramroot_command must return.
  struct Case {
    bool verbose, utility, force, reset, writeonly;
    const char *file, *command;
  } cases[] = {
      {false, false, false, false, false, "/tmp/latest.bin",
       "/sbin/newroot.sh '/bin/sh -c \"/usr/sbin/update /tmp/latest.bin; /sbin/reboot\"'"},
      {true, true, true, true, true, "/tmp/fw-2.1_RevA+b,c:d=e@f%g.bin",
       "/sbin/newroot.sh '/bin/sh -c \"/usr/sbin/update /tmp/fw-2.1_RevA+b,c:d=e@f%g.bin -v -u -f -r; "
       "/sbin/reboot\"'"},
      {false, false, true, false, false, "fw.bin", "/sbin/newroot.sh '/bin/sh -c \"/usr/sbin/update fw.bin -f; /sbin/reboot\"'"},
  };
  for (const Case &c : cases) {
    update_options options;
    options.verbose = c.verbose, options.utility = c.utility, options.force = c.force;
    options.reset = c.reset, options.writeonly = c.writeonly;
    std::strcpy(options.file, c.file);
    EXPECT_EQ(ramroot_command(options), c.command);
  }
}

// The command line goes through the shell that runs it, the shell that a
// newroot.sh hands its argument to, and the RAM root's "/bin/sh -c": the
// updater must receive the name as it was given, and nothing else may run.
TEST(UpdateRamRoot, HostileNamesReachTheUpdaterUnchanged) {
  // newroot hands its first argument to "/bin/sh -c", which adds the second shell layer the real
  // script adds.
  temp_dir dir;
  std::string newroot = write_script(dir, "newroot", "exec /bin/sh -c \"$1\"\n");
  // The updater writes each argument it receives on its own line into "args", so the exact argv
  // can be compared with the name given.
  std::string updater = write_script(dir, "updater", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                                         dir.file("args") + "\n");
  std::string reboot = write_script(dir, "reboot", "echo rebooted > " + dir.file("rebooted") + "\n");
  // Any name that breaks out of its quoting creates this file; its absence after each run shows
  // that nothing but the updater ran.
  std::string pwned = dir.file("pwned");
  // The names cover a space, breaking out of single and of double quotes, $(...) and backtick
  // substitution, a backslash with a variable, a bare semicolon, and a name that looks like an
  // option.
  const std::string names[] = {
      "/tmp/a b.bin",
      "/tmp/x';touch " + pwned + ";'",
      "/tmp/x\";touch " + pwned + ";\"",
      "/tmp/$(touch " + pwned + ")",
      "/tmp/`touch " + pwned + "`",
      "/tmp/it's \"quoted\" \\ back$HOME",
      "/tmp/semi;touch " + pwned,
      "-x",
  };
  for (const std::string &name : names) {
    update_options options;
    options.verbose = true;
    std::strcpy(options.file, name.c_str());
    std::string command = ramroot_command(options);
    command = replace_all(command, "/sbin/newroot.sh", newroot);
    command = replace_all(command, "/usr/sbin/update", updater);
    command = replace_all(command, "/sbin/reboot", reboot);
    // Outputs from the previous name are removed, so a stale "args" or "rebooted" file cannot let
    // this name pass.
    unlink(dir.file("args").c_str());
    unlink(dir.file("rebooted").c_str());
    // The outermost "sh -c" is the first of the three shells the command goes through.
    child_result run = run_program("/bin/sh", {"sh", "-c", command});
    EXPECT_TRUE(run.exited(0)) << command << run.err;
    // The name must arrive as one argument followed by "-v": for "-x" this shows it is still
    // passed as the file, not taken as an option.
    EXPECT_EQ(read_text(dir.file("args")), name + "\n-v\n") << command;
    EXPECT_EQ(read_text(dir.file("rebooted")), "rebooted\n") << command;
    EXPECT_NE(access(pwned.c_str(), F_OK), 0) << "the name ran a command: " << command;
  }
}

// The rows show the parse rules: the key must be exactly "active", the value must be all digits
// with no trailing text, the first "active=" line wins (so "active=2\nactive=1" gives 2), and the
// range is not limited here, so 0 and 7 come back as they are.
TEST(UpdateBank, ParsesTheEnvironmentAnswer) {
  struct Case {
    const char *output;
    int bank;
  } cases[] = {
      {"active=1\n", 1},        {"active=2", 2},      {"active=0\n", 0},
      {"active=7\n", 7},        {"active=x\n", -1},   {"active=\n", -1},
      {"active=2abc\n", -1},    {"changed=1\n", -1},  {"## Error: \"active\" not defined\n", -1},
      {"", -1},                 {"activex=1\n", -1},  {"active=2\nactive=1\n", 2},
  };
  for (const Case &c : cases) EXPECT_EQ(bank_parse_env(c.output), c.bank) << c.output;
}

TEST(UpdateBank, OtherBank) {
  // bank_other maps each of the two banks to the other one.
  EXPECT_EQ(bank_other(1), 2);
  EXPECT_EQ(bank_other(2), 1);
}

// fw_printenv and fw_setenv stand-ins first on PATH; fw_setenv logs its
// arguments and fails when the file "setenv-fails" exists.
class UpdateBankTools : public ::testing::Test {
 protected:
  // fw_printenv prints the "env" file, or the error line for an undefined variable when that file
  // is absent; fw_setenv appends its arguments to "setenv.log" and exits with the status of the
  // final `[` test, so it fails only while "setenv-fails" exists. Putting "<dir>/bin" in front of
  // PATH makes both scripts win over any installed tools.
  void SetUp() override {
    saved_path = std::getenv("PATH");
    write_script(dir, "bin/fw_printenv", "cat " + dir.file("env") + " 2>/dev/null || echo '## Error: \"active\" not defined'\n");
    write_script(dir, "bin/fw_setenv",
                 "echo \"$*\" >> " + dir.file("setenv.log") + "\n[ ! -e " + dir.file("setenv-fails") + " ]\n");
    setenv("PATH", (dir.file("bin") + ":" + saved_path).c_str(), 1);
  }
  // Restores the PATH taken in SetUp, so later tests find the real tools again.
  void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }
  temp_dir dir;
  std::string saved_path;
};

// The order traced here: a valid "active" variable wins over the boot-bank file; without it, the
// file's number plus one is the bank ("1\n" gives 2, "0" gives 1); unreadable text or a missing
// file gives 0, and so does "active=0".
TEST_F(UpdateBankTools, ActiveBankFromTheVariableThenTheBootBankFile) {
  std::string bootbank = dir.file("bootbank");
  dir.write("env", "active=2\n");
  EXPECT_EQ(bank_active(bootbank.c_str()), 2);
  dir.write("bootbank", "1\n");
  EXPECT_EQ(bank_active(bootbank.c_str()), 2);  // the variable wins
  dir.write("env", "active=1\n");
  EXPECT_EQ(bank_active(bootbank.c_str()), 1);
  unlink(dir.file("env").c_str());
  EXPECT_EQ(bank_active(bootbank.c_str()), 2);  // "/proc/bootbank" holds bank - 1
  dir.write("bootbank", "0");
  EXPECT_EQ(bank_active(bootbank.c_str()), 1);
  dir.write("bootbank", "junk");
  EXPECT_EQ(bank_active(bootbank.c_str()), 0);
  unlink(bootbank.c_str());
  EXPECT_EQ(bank_active(bootbank.c_str()), 0);
  dir.write("env", "active=0\n");
  EXPECT_EQ(bank_active(bootbank.c_str()), 0);
  dir.write("env", "active=3\n");
  EXPECT_EQ(bank_active(bootbank.c_str()), 3);  // refused by the caller
}

// bank_switch(target, file) writes target minus one into the boot-bank file when the file exists
// (1 gives "0") and then sets "changed" to 0; without the file it sets "active" to the target
// first, then "changed".
TEST_F(UpdateBankTools, SwitchThroughTheBootBankFileOrTheVariable) {
  std::string bootbank = dir.write("bootbank", "1\n");
  EXPECT_TRUE(bank_switch(1, bootbank.c_str()));
  EXPECT_EQ(read_text(bootbank), "0");
  EXPECT_EQ(read_text(dir.file("setenv.log")), "changed 0\n");

  unlink(dir.file("setenv.log").c_str());
  std::string missing = dir.file("no/bootbank");
  EXPECT_TRUE(bank_switch(2, missing.c_str()));
  EXPECT_EQ(read_text(dir.file("setenv.log")), "active 2\nchanged 0\n");

  unlink(dir.file("setenv.log").c_str());
  dir.write("setenv-fails", "");
  // The failing fw_setenv stops the sequence at its first call, so "changed" is never logged.
  EXPECT_FALSE(bank_switch(2, missing.c_str()));
  EXPECT_EQ(read_text(dir.file("setenv.log")), "active 2\n");  // nothing after the failed step
  // With the boot-bank file present, the only fw_setenv call is "changed 0", and its failure makes
  // the whole switch fail.
  EXPECT_FALSE(bank_switch(1, bootbank.c_str()));               // "changed" cannot be reset
}

// The running bank from a made-up system: its mounts, the sysfs entries of
// its block devices and its kernel command line.
TEST(UpdateBank, RunningBankFromTheMountedRootThenTheCommandLine) {
  // Each row gives the mounts as "<major>:<minor> <point>" pairs, the kernel command line and the
  // expected bank; in these rows a resolved root or /rom device decides before the command line
  // does, as in the second row, where a loop device over mtdblock4 ("firmware1") gives 1 despite
  // "active=2".
  struct Case {
    const char *what;
    const char *mountinfo;  // "<major>:<minor> <mount point>" lines
    const char *cmdline;
    int bank;
  } cases[] = {
      {"the partition itself", "31:5 /", "", 2},
      {"a loop device over a partition, below the overlay", "0:35 /\n7:0 /rom", "active=2", 1},
      {"a UBI block device", "0:35 /\n254:1 /rom", "", 2},
      {"a named disk partition", "259:3 /", "", 1},
      {"a loop device over a file", "7:1 /", "", 0},
      {"a bank mounted elsewhere", "8:1 /\n31:5 /mnt", "", 0},
      {"a single-boot partition, the command line", "31:7 /", "console=ttyS0 active=2 quiet", 2},
      {"another root, the command line", "8:1 /", "active=1", 1},
      {"no bank on the command line", "8:1 /", "active=3 xactive=1 active=", 0},
  };
  temp_dir dir;
  // The symlink "sys/dev/block/<major:minor>" points at "../../<path>" relative to sys/dev/block,
  // so it resolves to "sys/<path>" as it does in sysfs.
  auto device = [&](const std::string &number, const std::string &path) {
    std::filesystem::create_directories(dir.file("sys/" + path));
    std::filesystem::create_directories(dir.file("sys/dev/block"));
    std::filesystem::create_symlink("../../" + path, dir.file("sys/dev/block/" + number));
  };
  // The names decide the bank: an MTD named "firmware2" gives 2, a UBI device on MTD 6 named
  // "ubi2" gives 2, and a disk partition with PARTNAME=firmware1 gives 1; a file-backed loop, an
  // sda partition with no PARTNAME and an MTD named plain "firmware" give no bank from the device.
  device("31:5", "devices/virtual/mtd/mtd5/mtdblock5");
  dir.write("sys/class/mtd/mtd5/name", "firmware2\n");
  device("7:0", "devices/virtual/block/loop0");
  dir.write("sys/devices/virtual/block/loop0/loop/backing_file", "/dev/mtdblock4\n");
  dir.write("sys/class/mtd/mtd4/name", "firmware1\n");
  device("254:1", "devices/virtual/block/ubiblock0_1");
  dir.write("sys/class/ubi/ubi0/mtd_num", "6\n");
  dir.write("sys/class/mtd/mtd6/name", "ubi2\n");
  device("259:3", "devices/platform/mmc/block/mmcblk0/mmcblk0p3");
  dir.write("sys/devices/platform/mmc/block/mmcblk0/mmcblk0p3/uevent", "MAJOR=259\nMINOR=3\nPARTNAME=firmware1\n");
  device("7:1", "devices/virtual/block/loop1");
  dir.write("sys/devices/virtual/block/loop1/loop/backing_file", "/srv/images/firmware2.img\n");
  device("8:1", "devices/pci/block/sda/sda1");
  dir.write("sys/devices/pci/block/sda/sda1/uevent", "MAJOR=8\nMINOR=1\n");
  device("31:7", "devices/virtual/mtd/mtd7/mtdblock7");
  dir.write("sys/class/mtd/mtd7/name", "firmware\n");
  for (const Case &c : cases) {
    std::string mountinfo;
    std::istringstream lines(c.mountinfo);
    for (std::string line; std::getline(lines, line);) {
      // The mount point is taken after the first space, so a point containing spaces would stay
      // whole.
      std::string number = line.substr(0, line.find(' ')), point = line.substr(line.find(' ') + 1);
      // Builds a mountinfo line in the kernel's field order (mount id, parent id, major:minor,
      // root, mount point, options, separator, type, source, super options); only the device
      // number and the mount point vary.
      mountinfo += "22 1 " + number + " / " + point + " ro,relatime - squashfs /dev/root ro\n";
    }
    dir.write("mountinfo", mountinfo);
    dir.write("cmdline", std::string(c.cmdline) + "\n");
    bank_sources sources;
    // The strings are kept in named locals because bank_sources holds only their c_str() pointers,
    // which must stay valid until bank_running returns.
    std::string mountinfo_path = dir.file("mountinfo"), sys = dir.file("sys"), cmdline = dir.file("cmdline");
    sources.mountinfo = mountinfo_path.c_str();
    sources.sys = sys.c_str();
    sources.cmdline = cmdline.c_str();
    EXPECT_EQ(bank_running(sources), c.bank) << c.what;
  }
}

TEST(UpdateReadback, ComparesTheDeviceWithTheVerifiedBytes) {
  temp_dir dir;
  std::vector<uint8_t> data(200000);
  // The i / 251 term keeps blocks 65536 bytes apart from matching: i * 7 repeats every 256 bytes,
  // but i / 251 differs by 261 between i and i + 65536, so those bytes differ by 5.
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + i / 251);
  std::string device = dir.file("device");
  std::string content(data.begin(), data.end());
  // Only the first data.size() bytes of the device are compared, so the trailing 0xff bytes must
  // not fail the check.
  dir.write("device", content + std::string(5000, '\xff'));  // a partition is larger than its image
  EXPECT_TRUE(readback_device(device.c_str(), data.data(), data.size()));
  // The first and last byte, and the bytes on either side of offset 65536, are each changed alone,
  // and readback_first_difference must report exactly that index.
  for (size_t at : {size_t(0), size_t(65535), size_t(65536), data.size() - 1}) {
    std::string changed = content;
    changed[at] ^= 0x10;
    dir.write("device", changed);
    EXPECT_FALSE(readback_device(device.c_str(), data.data(), data.size())) << at;
    EXPECT_EQ(readback_first_difference(reinterpret_cast<const uint8_t *>(changed.data()), data.data(), data.size()), at);
  }
  // A device shorter than the image by even one byte, or one that cannot be opened, fails the
  // read-back.
  dir.write("device", content.substr(0, data.size() - 1));  // one byte short
  EXPECT_FALSE(readback_device(device.c_str(), data.data(), data.size()));
  EXPECT_FALSE(readback_device(dir.file("missing").c_str(), data.data(), data.size()));
}

}  // namespace
