// The built utilbox's output files and stores, mode by mode: on a full file
// system and on a read-only one the run fails naming the file, leaves no
// temporary beside it and the previous file as it was; a file that exists
// keeps its mode and owner when replaced; a symbolic link at the output's
// name is refused and left alone (these applets run as root and write fixed
// names in shared folders); a second run on a store waits for the first.
// Each case runs in a private mount namespace on shimmed flash partitions
// that hold a configuration store and a board record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flash-runner.h"

namespace {

constexpr unsigned NOR = 3;

struct output_mode {
  const char *command;  // run by the shell; "$UTILBOX" is the built program
  const char *output;   // the file it writes
  bool replaces;        // false: a log appended to (watchirq -o)
  bool until_stopped;   // runs until interrupted when its output can be written
};

const std::vector<output_mode> MODES = {
    {"$UTILBOX sysconf -r", "/tmp/config.json", true, false},
    {"$UTILBOX sysconf -g config -f /tmp/out.bin", "/tmp/out.bin", true, false},
    {"$UTILBOX sysconf -b -g config -f /tmp/out.bin", "/tmp/out.bin", true, false},
    {"$UTILBOX eeprom -j", "/tmp/eeprom.json", true, false},
    {"$UTILBOX stats -s", "/run/stats/system.json", true, false},
    {"timeout 20 $UTILBOX bwmonitor -d -p 1", "/run/stats/bwmonitor.json", true, true},
    {"timeout 20 $UTILBOX watchirq -i lo -o /tmp/irq.log 1", "/tmp/irq.log", false, true},
};

// A board record and a configuration in both clusters, before any case.
void prepare_stores(const temp_dir &dir) {
  flash_partition(dir, 1, "config", NOR, 131072, 65536);
  flash_partition(dir, 5, "hwinfo", NOR, 65536, 4096);
  dir.write("board.cfg", "PRODUCT_ID=BR60\nSERIAL_NO=S9\n");
  dir.write("config.in", "{\"new\":1}");
  child_result run = flash_run(dir,
                               "$UTILBOX eeprom -u /srv/board.cfg >/dev/null && "
                               "$UTILBOX sysconf -s config -f /srv/config.in && "
                               "$UTILBOX sysconf -s config -f /srv/config.in");
  ASSERT_TRUE(run.exited(0)) << run.err;
}

// What a case leaves: the command's status, the folder's names before and
// after the command, the output's content, and its mode and owner (or where
// the link points).
struct outcome {
  child_result run;
  std::string status, baseline, listing, content, stat;
};

// `before` mounts the output's folder $D and makes the output $P before the
// command runs; the previous content is 4096 bytes: a one-page tmpfs is
// then full, also for a file appended to. "/run" is a tmpfs of the case.
// The program and the shim run from copies in /srv: a mount over /tmp hides
// the build tree when the clone lies below /tmp.
outcome run_case(const temp_dir &dir, const output_mode &mode, const std::string &before) {
  std::string previous = "head -c 4096 /dev/zero | tr '\\0' o";
  std::string script = "set -u; mount -t tmpfs run /run && mkdir -p /run/lock /run/stats || exit 98; "
                       "[ -e /srv/utilbox ] || cp \"$UTILBOX\" /srv/utilbox || exit 97; "
                       "[ -e /srv/flash-shim.so ] || cp \"$LD_PRELOAD\" /srv/flash-shim.so || exit 97; "
                       "UTILBOX=/srv/utilbox; export LD_PRELOAD=/srv/flash-shim.so; P=" +
                       std::string(mode.output) + "; D=${P%/*}; PREVIOUS() { " + previous + "; }; " + before +
                       "; ls -A $D > /srv/baseline; " + mode.command +
                       " >/dev/null; echo $? > /srv/status; ls -A $D > /srv/listing; "
                       "cat $P > /srv/content 2>/dev/null; "
                       "if [ -L $P ]; then readlink $P; else stat -c '%a %u %g' $P; fi > /srv/stat 2>/dev/null; true";
  for (const char *name : {"status", "baseline", "listing", "content", "stat"}) dir.write(name, "");
  outcome result;
  result.run = flash_run(dir, script);
  result.status = read_text(dir.file("status"));
  result.baseline = read_text(dir.file("baseline"));
  result.listing = read_text(dir.file("listing"));
  result.content = read_text(dir.file("content"));
  result.stat = read_text(dir.file("stat"));
  return result;
}

const std::string PREVIOUS(4096, 'o');

struct summary {
  const char *contract;
  int tried = 0, failed = 0;
  void count(bool ok) {
    tried++;
    if (!ok) failed++;
  }
  ~summary() { std::printf("contract: utilbox %s: tried %d failed %d\n", contract, tried, failed); }
};

// (a) An output that cannot be written: the run fails, names the file, and
// the previous file is whole and alone in its folder.
TEST(OutputContract, AnOutputThatCannotBeWrittenFailsAndKeepsThePreviousFile) {
  temp_dir dir;
  prepare_stores(dir);
  summary table{"output file on a full or read-only file system"};
  struct fs_case {
    const char *name;
    const char *before;
  };
  const fs_case systems[] = {
      {"full", "mount -t tmpfs -o size=4k full $D && PREVIOUS > $P"},
      {"read-only", "mount -t tmpfs ro $D && PREVIOUS > $P && mount -o remount,ro $D"},
  };
  for (const output_mode &mode : MODES) {
    for (const fs_case &system : systems) {
      SCOPED_TRACE(std::string(mode.command) + " on a " + system.name + " file system");
      outcome got = run_case(dir, mode, system.before);
      // Not the 124 of a monitor that timeout stopped.
      bool ok = got.run.exited(0) && !got.status.empty() && got.status != "0\n" && got.status != "124\n" &&
                got.run.err.find(mode.output) != std::string::npos &&
                got.listing == got.baseline && got.content == PREVIOUS;
      EXPECT_TRUE(ok) << "status " << got.status << "folder: " << got.listing << "standard error: " << got.run.err
                      << "content of " << got.content.size() << " bytes";
      table.count(ok);
    }
  }
}

// (c) A file that exists keeps its mode and owner when replaced, and its
// content when the run fails; a link at the output's name is refused.
TEST(OutputContract, AFileThatExistsKeepsModeAndOwnerAndALinkIsRefused) {
  temp_dir dir;
  prepare_stores(dir);
  summary table{"existing output file"};
  for (const output_mode &mode : MODES) {
    if (!mode.replaces || mode.until_stopped) continue;
    {
      SCOPED_TRACE(std::string(mode.command) + " over a 0600 file of uid 1234");
      outcome got = run_case(dir, mode, "PREVIOUS > $P && chown 1234:1234 $P && chmod 600 $P");
      bool ok = got.status == "0\n" && got.stat == "600 1234 1234\n" && !got.content.empty() &&
                got.content != PREVIOUS && got.listing == got.baseline;
      EXPECT_TRUE(ok) << "status " << got.status << "stat " << got.stat << "folder: " << got.listing
                      << "standard error: " << got.run.err;
      table.count(ok);
    }
    {
      SCOPED_TRACE(std::string(mode.command) + " over a 0640 file of uid 0 gid 1234");
      outcome got = run_case(dir, mode, "PREVIOUS > $P && chown 0:1234 $P && chmod 640 $P");
      bool ok = got.status == "0\n" && got.stat == "640 0 1234\n";
      EXPECT_TRUE(ok) << "status " << got.status << "stat " << got.stat << "standard error: " << got.run.err;
      table.count(ok);
    }
    {
      SCOPED_TRACE(std::string(mode.command) + " at a symbolic link");
      outcome got = run_case(dir, mode, "PREVIOUS > $D/target && ln -s $D/target $P");
      std::string folder = std::string(mode.output).substr(0, std::string(mode.output).rfind('/'));
      bool ok = got.status != "0\n" && !got.status.empty() && got.stat == folder + "/target\n" &&
                got.content == PREVIOUS && got.run.err.find(mode.output) != std::string::npos;
      EXPECT_TRUE(ok) << "status " << got.status << "link " << got.stat << "standard error: " << got.run.err;
      table.count(ok);
    }
  }
  // The services that rewrite their file each period, stopped once they
  // have replaced it.
  const output_mode services[] = {
      {"$UTILBOX bwmonitor -d -p 1", "/run/stats/bwmonitor.json", true, true},
      {"$UTILBOX lldp-server -j /tmp/lldp.json", "/tmp/lldp.json", true, true},
  };
  for (const output_mode &service : services) {
    SCOPED_TRACE(std::string(service.command) + " over a 0600 file of uid 1234");
    std::string command = std::string(service.command) +
                          " >/dev/null 2>&1 & pid=$!; i=0; while kill -0 $pid 2>/dev/null && cmp -s $P /srv/previous "
                          "&& [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; kill -INT $pid; wait $pid; true";
    output_mode stopped = {command.c_str(), service.output, true, true};
    outcome got =
        run_case(dir, stopped, "PREVIOUS > $P && PREVIOUS > /srv/previous && chown 1234:1234 $P && chmod 600 $P");
    bool ok = got.stat == "600 1234 1234\n" && !got.content.empty() && got.content != PREVIOUS;
    EXPECT_TRUE(ok) << "stat " << got.stat << "content " << got.content.substr(0, 40);
    table.count(ok);
  }
  {
    // The log that watchirq appends to: a link at its name is refused too.
    SCOPED_TRACE("watchirq -o at a symbolic link");
    output_mode log = {"timeout 20 $UTILBOX watchirq -i lo -o /tmp/irq.log 1", "/tmp/irq.log", false, true};
    outcome got = run_case(dir, log, "PREVIOUS > $D/target && ln -s $D/target $P");
    bool ok = got.status == "1\n" && got.stat == "/tmp/target\n" && got.content == PREVIOUS &&
              got.run.err.find("/tmp/irq.log") != std::string::npos;
    EXPECT_TRUE(ok) << "status " << got.status << "link " << got.stat << "standard error: " << got.run.err;
    table.count(ok);
  }
  {
    // A failed run leaves the file that exists as it was.
    SCOPED_TRACE("sysconf -g of a missing sector over a file");
    output_mode missing = {"$UTILBOX sysconf -g nosuch -f /tmp/out.bin", "/tmp/out.bin", true, false};
    outcome got = run_case(dir, missing, "PREVIOUS > $P");
    bool ok = got.status != "0\n" && got.content == PREVIOUS && got.listing == got.baseline;
    EXPECT_TRUE(ok) << "status " << got.status << "folder: " << got.listing;
    table.count(ok);
  }
}

// The output that names no regular file is written as a stream: a pipe
// behind /dev/stdout, and a device.
TEST(OutputContract, AnOutputThatIsNoRegularFileIsWrittenInPlace) {
  temp_dir dir;
  prepare_stores(dir);
  child_result run = flash_run(dir,
                               "ln -s /proc/self/fd/1 /tmp/stdout && ls -A /tmp > /srv/before && "
                               "$UTILBOX sysconf -g config -f /tmp/stdout | cat && "
                               "$UTILBOX sysconf -g config -f /dev/null && ls -A /tmp | cmp - /srv/before && "
                               "echo nothing beside && ls -A /dev | grep -c '^null'");
  ASSERT_TRUE(run.exited(0)) << run.err;
  EXPECT_EQ(run.out, "{\"new\":1}nothing beside\n1\n");
}

// Standard output on a full device: the modes that print what they read
// from a store fail and say what they could not write.
TEST(OutputContract, StandardOutputOnAFullDeviceFailsTheRun) {
  temp_dir dir;
  prepare_stores(dir);
  summary table{"standard output of the store modes on /dev/full"};
  const char *modes[] = {"sysconf -l", "sysconf -b -l", "sysconf -g config", "eeprom -d", "eeprom -s"};
  for (const char *mode : modes) {
    SCOPED_TRACE(mode);
    child_result run = flash_run(dir, std::string("mknod /dev/full c 1 7 2>/dev/null; $UTILBOX ") + mode +
                                          " > /dev/full; echo status $? >&2");
    bool ok = run.exited(0) && run.err.find("status 1\n") != std::string::npos &&
              (run.err.find("standard output") != std::string::npos ||
               run.err.find("failed to write '-'") != std::string::npos);
    EXPECT_TRUE(ok) << run.err;
    table.count(ok);
  }
}

// (d) A run on a store while another holds it waits, says so, and leaves the
// store alone until the holder is done: the test holds the partition's lock
// (flock on its "/dev/mtd<N>") and looks at the image meanwhile.
TEST(StoreContract, ASecondRunOnAStoreWaitsForTheFirst) {
  temp_dir dir;
  prepare_stores(dir);
  dir.write("board2.cfg", "PRODUCT_ID=BR60\nSERIAL_NO=T7\n");
  summary table{"two runs on one store"};
  struct store_case {
    const char *command;
    const char *device;
    const char *image;
    const char *after;     // prints the store once both are done
    const char *expected;  // in what `after` prints
  };
  const store_case cases[] = {
      {"$UTILBOX sysconf -s second -f /srv/config.in", "/dev/mtd1", "/srv/mtd1.img", "$UTILBOX sysconf -l",
       "second "},
      {"$UTILBOX sysconf -w", "/dev/mtd1", "/srv/mtd1.img", "$UTILBOX sysconf -g config", "{\"w\":2}"},
      {"$UTILBOX sysconf -e config", "/dev/mtd1", "/srv/mtd1.img", "$UTILBOX sysconf -l", "NAME "},
      {"$UTILBOX eeprom -u /srv/board2.cfg", "/dev/mtd5", "/srv/mtd5.img", "$UTILBOX eeprom -s", "SERIAL_NO=T7"},
      {"$UTILBOX eeprom -w /srv/board2.cfg", "/dev/mtd5", "/srv/mtd5.img", "$UTILBOX eeprom -s", "SERIAL_NO=T7"},
  };
  for (const store_case &entry : cases) {
    SCOPED_TRACE(entry.command);
    std::string script =
        std::string("printf '{\"w\":2}' > /tmp/config.json; exec 9<") + entry.device +
        "; flock 9; : > /srv/second.err; cp " +
        entry.image + " /srv/before.img; " + entry.command + " 9<&- >/dev/null 2>/srv/second.err & pid=$!; " +
        "i=0; until grep -q waiting /srv/second.err || ! kill -0 $pid 2>/dev/null || [ $i -ge 2000 ]; do "
        "i=$((i+1)); sleep 0.01; done; "
        "cat /srv/second.err; cmp -s /srv/before.img " + entry.image + " && echo unchanged while held; "
        "flock -u 9; wait $pid; echo status $?; " + entry.after;
    child_result run = flash_run(dir, script);
    std::string waiting = std::string(": waiting for another run on '") + entry.device + "'\n";
    bool ok = run.exited(0) && run.out.find(waiting) != std::string::npos &&
              run.out.find("unchanged while held\nstatus 0\n") != std::string::npos &&
              run.out.find(entry.expected) != std::string::npos;
    EXPECT_TRUE(ok) << run.out << run.err;
    table.count(ok);
  }
  {
    // Many at once: each one's sector is kept.
    SCOPED_TRACE("six sysconf -s at once");
    child_result run = flash_run(dir,
                                 "for n in 1 2 3 4 5 6; do $UTILBOX sysconf -s s$n -f /srv/config.in 2>/dev/null & "
                                 "done; wait; $UTILBOX sysconf -l | grep -c '^s[1-6] '");
    bool ok = run.exited(0) && run.out == "6\n";
    EXPECT_TRUE(ok) << run.out << run.err;
    table.count(ok);
  }
}

}  // namespace
