/*
 * Tests of the command-line parser TvxFlashOpts. parse() builds an argument vector the way main
 * receives it, runs the parser with string output and error streams, and returns the flag, the
 * streams' text and the options object for its accessors. Invalid lines are checked by the exact
 * text on each stream; valid lines by what the accessors return. Later tests pin down rules the
 * parser keeps: the first of -q and -e wins, the last -w replaces earlier ones, a second parse
 * starts from scratch, and -kl is left out of the usage text.
 */
#include "TvxFlashOpts.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Owns an argument vector the way main receives it.
class Arguments {
public:
  // The program name is put first as argv[0]. Pointers are taken only after all strings are in
  // place, so later inserts cannot move them.
  explicit Arguments(std::vector<std::string> a_args) : m_strings(std::move(a_args)) {
    m_strings.insert(m_strings.begin(), "modflash");
    for (const std::string &s : m_strings) m_pointers.push_back(s.c_str());
    // A null pointer ends the vector, as argv[argc] does for main.
    m_pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(m_strings.size()); }
  const char *const *argv() const { return m_pointers.data(); }

private:
  std::vector<std::string> m_strings;
  std::vector<const char *> m_pointers;
};

struct Parsed {
  // Held by unique_ptr so the strings do not move while the options object built from their
  // pointers is alive, even when Parsed itself is moved.
  std::unique_ptr<Arguments> args;
  std::unique_ptr<TvxFlashOpts> opts;
  bool ok = false;
  std::string out;
  std::string err;
};

// Returns the options together with their arguments, so accessors such as devicePort() can be used
// after the call.
Parsed parse(std::vector<std::string> a_args) {
  Parsed parsed;
  parsed.args = std::make_unique<Arguments>(std::move(a_args));
  parsed.opts = std::make_unique<TvxFlashOpts>(parsed.args->argc(), parsed.args->argv());
  std::ostringstream out, err;
  // Each stream gets its own buffer so a test can tell which one a message went to.
  parsed.ok = parsed.opts->parse(out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

// Exact texts the parser prints, shared by the cases below.
const std::string RANGE_ERROR = "ERROR: Format of the address 0x<start_address>:0x<len> is incorrect\n";
const std::string ONLY_ONE = "Only one of -a, -s or -m can be submitted at a time.\n";
const std::string MANAGED_FORMAT = "Unrecognized managed host configuration format\n";
const std::string MANAGED_BAD = "Unrecognized managed host configuration\n";

TEST(TvxFlashOptsTest, InvalidCommandLinesFailWithTheirMessages) {
  // Every case must make parse() return false. Empty strings mean the parser writes nothing to
  // that stream. MIB address and range errors go to standard output, while the two
  // managed-configuration errors go to standard error.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{}, "", ""},                                  // nothing after the program name
      {{"image.bin"}, "", ""},                       // stray word
      {{"-"}, "", ""},                               // too short
      {{"-zz"}, "", ""},                             // unknown option
      {{"-I"}, "", ""},                              // names are case sensitive
      {{"-p"}, "", ""},                              // required argument at the end
      {{"-p", "-i"}, "", ""},                        // ... or followed by an option
      {{"-d"}, "", ""},
      {{"-bi"}, "", ""},
      {{"-bn", "-c"}, "", ""},
      {{"-g"}, "", ""},
      {{"-g", "-1"}, "", ""},
      {{"-g", "abc"}, "", ""},
      {{"-si"}, "", ""},
      {{"-si", "12k"}, "", ""},
      {{"-si", "4294967296"}, "", ""},
      {{"-q"}, "", ""},
      {{"-e", "-r"}, "", ""},
      {{"-q", "0x1000"}, RANGE_ERROR, ""},
      {{"-e", "0x1000:"}, RANGE_ERROR, ""},
      {{"-e", "0xZZ:0x10"}, RANGE_ERROR, ""},
      {{"-q", "0x0:0x10", "-e", "0x10"}, RANGE_ERROR, ""},  // a dropped range is still checked
      {{"-wf"}, "", ""},                             // address and file both required
      {{"-wf", "0x7D000"}, "", ""},
      {{"-wf", "0x7D000", "-r"}, "", ""},
      {{"-wf", "0x7D000:0x100", "rescue.bin"}, "", ""},
      {{"-wf", "0x100000000", "rescue.bin"}, "", ""},
      {{"-m"}, "", ""},
      // Addresses are refused with the settings database's own reasons.
      {{"-m", "1db-60-2-1"}, "ERROR: MIB address expect 4 address elements; c-g-r-e\n", ""},
      {{"-m", "1db-60-2-1-100"}, "ERROR: Invalid entry id \"100\" in MIB address 1db-60-2-1-100\n", ""},
      {{"-x", "1db-60-2-1-zz"}, "ERROR: Invalid entry id \"zz\" in MIB address 1db-60-2-1-zz\n", ""},
      {{"-a", "1db-0-2-1-6", "01"}, "ERROR: class id cannot be 0\n", ""},
      {{"-s", "1db-60-ff-1-6", "01"}, "ERROR: group id cannot be ff\n", ""},
      {{"-x", "2db-60-2-0x0-6"}, "ERROR: row id cannot be 0\n", ""},
      {{"-s", "1db-60-2-1-6"}, "", ""},              // value missing
      {{"-a", "1db-60-2-1-6", "-r"}, "", ""},
      {{"-s", "1db-60-2-1-6", "123"}, "", ""},       // odd number of digits
      {{"-s", "1db-60-2-1-6", "12g4"}, "", ""},      // not a hex digit
      {{"-m", "2db-12-7-1-4", "-x", "1db-60-2-1-6"}, ONLY_ONE, ""},
      {{"-s", "1db-60-2-1-6", "20", "-a", "1db-60-2-1-7", "01"}, ONLY_ONE, ""},
      {{"-m", "2db-12-7-1-4", "-m", "2db-12-7-1-5"}, ONLY_ONE, ""},
      {{"-w"}, "", ""},
      {{"-w", "ap"}, "", MANAGED_FORMAT},
      {{"-w", "foo:/x"}, "", MANAGED_BAD},
      {{"-w", "ap:"}, "", MANAGED_BAD},
      {{"-w", ":/var/run/hostapd"}, "", MANAGED_BAD},
      {{"-h", "-zz"}, "", ""},                       // options after -h are still parsed
      {{"-v", "extra"}, "", ""},
  };
  // The arguments are joined into one line only to name the case when a check fails.
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    Parsed parsed = parse(c.args);
    EXPECT_FALSE(parsed.ok) << line;
    EXPECT_EQ(parsed.out, c.out) << line;
    EXPECT_EQ(parsed.err, c.err) << line;
  }
}

TEST(TvxFlashOptsTest, FlashOptionsTakeOptionalFileNames) {
  // -c and -o are followed by another option or by nothing. They count as requested with an empty
  // file name.
  Parsed p = parse({"-c", "-o"});
  ASSERT_TRUE(p.ok);
  const STvxAreaRequests &flash = p.opts->flashRequests();
  EXPECT_TRUE(flash.config.requested);
  EXPECT_TRUE(flash.otp.requested);
  EXPECT_EQ(flash.config.file, "");
  EXPECT_EQ(flash.otp.file, "");
  EXPECT_FALSE(flash.image.requested);
  EXPECT_FALSE(flash.motp.requested);

  // An option's file name is taken only from a following word that is not an option: "-o" before
  // "-r" stays without a name, and "-d out" sets the folder.
  p = parse({"-i", "image.bin", "-d", "out", "-n", "motp.bin", "-o", "-r"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts->flashRequests().image.file, "image.bin");
  EXPECT_EQ(p.opts->flashRequests().motp.file, "motp.bin");
  EXPECT_TRUE(p.opts->flashRequests().otp.requested);
  EXPECT_EQ(p.opts->flashRequests().otp.file, "");
  EXPECT_EQ(p.opts->folder(), "out");
  EXPECT_TRUE(p.opts->reset());
}

TEST(TvxFlashOptsTest, BackupAndXmlRequests) {
  // Backup options -b? take a file. XML options -xo and -xn are requested without one, while -xc
  // and -xf take the following word.
  Parsed p = parse({"-bi", "i.bin", "-bo", "o.bin", "-bc", "c.bin", "-bn", "n.bin", "-xo",
                    "-xc", "c.xml", "-xn", "-xf", "db.bin"});
  ASSERT_TRUE(p.ok);
  const STvxAreaRequests &backup = p.opts->backupRequests();
  EXPECT_EQ(backup.image.file, "i.bin");
  EXPECT_EQ(backup.otp.file, "o.bin");
  EXPECT_EQ(backup.config.file, "c.bin");
  EXPECT_EQ(backup.motp.file, "n.bin");
  const STvxAreaRequests &xml = p.opts->xmlRequests();
  EXPECT_TRUE(xml.otp.requested);
  EXPECT_EQ(xml.otp.file, "");
  EXPECT_EQ(xml.config.file, "c.xml");
  EXPECT_TRUE(xml.motp.requested);
  EXPECT_FALSE(xml.image.requested);
  EXPECT_TRUE(p.opts->xmlFromFile().requested);
  EXPECT_EQ(p.opts->xmlFromFile().file, "db.bin");
  // Backup and XML options never request flashing.
  EXPECT_FALSE(p.opts->flashRequests().any());

  // -xf alone parses with an empty file name; the file check comes later, when the conversion
  // runs.
  p = parse({"-xf"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->xmlFromFile().requested);
  EXPECT_EQ(p.opts->xmlFromFile().file, "");
}

TEST(TvxFlashOptsTest, FirstOfPrintAndEraseWinsAndKeepsItsRange) {
  // -q takes a range and an optional output file. The later -e is dropped, though its range is
  // still checked for format.
  Parsed p = parse({"-q", "0x1000:0x20", "dump.txt", "-e", "0x0:0x10"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->printMemory());
  EXPECT_FALSE(p.opts->eraseMemory());
  EXPECT_EQ(p.opts->range().start, 0x1000u);
  EXPECT_EQ(p.opts->range().length, 0x20u);
  EXPECT_EQ(p.opts->printFile(), "dump.txt");

  // Here -e comes first, so the later -q is dropped with its range and its file name, while -r
  // still applies.
  p = parse({"-e", "0x0:0x10", "-q", "0x1000:0x20", "dump.txt", "-r"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->eraseMemory());
  EXPECT_FALSE(p.opts->printMemory());
  EXPECT_EQ(p.opts->range().start, 0x0u);
  EXPECT_EQ(p.opts->range().length, 0x10u);
  EXPECT_EQ(p.opts->printFile(), "");
  EXPECT_TRUE(p.opts->reset());

  // The range is read as hex without a prefix, so "328" gives length 0x328. Without a third word
  // there is no print file.
  p = parse({"-q", "F0000:328"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->printMemory());
  EXPECT_EQ(p.opts->range().start, 0xF0000u);
  EXPECT_EQ(p.opts->range().length, 0x328u);
  EXPECT_EQ(p.opts->printFile(), "");
}

TEST(TvxFlashOptsTest, WriteFileTakesAnAddressAndAFile) {
  // -wf takes a plain hex address, where leading zeros are accepted, and then a file name kept as
  // typed.
  Parsed p = parse({"-wf", "0x0007D000", "modflash-rescue-0x0007D000-0x100.bin", "-r"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->writeFile().requested);
  EXPECT_EQ(p.opts->writeFile().file, "modflash-rescue-0x0007D000-0x100.bin");
  EXPECT_EQ(p.opts->writeAddress(), 0x7D000u);
  EXPECT_TRUE(p.opts->reset());
  EXPECT_FALSE(p.opts->printMemory() || p.opts->eraseMemory());
  p = parse({"-t"});
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.opts->writeFile().requested);
}

TEST(TvxFlashOptsTest, MibActionsStoreAddressAndValue) {
  // "1db" selects database 0 and the hex parts fill the address: class 0x60, entry 6. The trailing
  // seventh element still parses.
  Parsed p = parse({"-m", "1db-60-2-1-6-7"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->queryMib());
  EXPECT_EQ(p.opts->mibEditCount(), 1);
  EXPECT_EQ(p.opts->mib().selector, "1db");
  EXPECT_EQ(p.opts->mib().database, 0);
  EXPECT_EQ(p.opts->mib().address.classId, 0x60);
  EXPECT_EQ(p.opts->mib().address.entryId, 0x06);

  // -s needs a value of hex byte pairs after the address.
  p = parse({"-s", "1db-60-2-1-6", "2001"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->setMib());
  EXPECT_EQ(p.opts->mibValue(), (std::vector<uint8_t>{0x20, 0x01}));  // order as typed

  // The -a value "aBcD0001" keeps its typed order: AB CD 00 01.
  p = parse({"-a", "2db-12-7-1-4", "aBcD0001"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->addMib());
  EXPECT_EQ(p.opts->mib().address.classId, 0x12);
  EXPECT_EQ(p.opts->mibValue(), (std::vector<uint8_t>{0xAB, 0xCD, 0x00, 0x01}));

  // -x takes only an address, so no value is stored.
  p = parse({"-x", "2db-12-7-1-4"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->deleteMib());
  EXPECT_FALSE(p.opts->queryMib());
  EXPECT_TRUE(p.opts->mibValue().empty());
}

TEST(TvxFlashOptsTest, FlagsNumbersAndPort) {
  // -h and -v parse together; the parser accepts both and the program decides which one wins.
  Parsed p = parse({"-p", "wlan0", "-g", "3", "-si", "4096", "-r", "-l", "-f", "-t", "-nq",
                    "-kq", "-kl", "-h", "-v"});
  ASSERT_TRUE(p.ok) << p.out << p.err;
  ASSERT_NE(p.opts->devicePort(), nullptr);
  EXPECT_STREQ(p.opts->devicePort(), "wlan0");
  // The -g and -si numbers are decimal.
  EXPECT_EQ(p.opts->verbosity(), 3);
  EXPECT_EQ(p.opts->flashSizeKb(), 4096u);
  EXPECT_TRUE(p.opts->reset());
  EXPECT_TRUE(p.opts->listDevices());
  EXPECT_TRUE(p.opts->suppressPrompts());
  EXPECT_TRUE(p.opts->deviceInfo());
  EXPECT_TRUE(p.opts->motpCheck());
  EXPECT_TRUE(p.opts->securityBitQuery());
  EXPECT_TRUE(p.opts->securityBitLock());
  EXPECT_TRUE(p.opts->help());
  EXPECT_TRUE(p.opts->version());

  // Defaults without these options: no port, verbosity 0, flash size 0 and prompts not suppressed.
  p = parse({"-t"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.opts->devicePort(), nullptr);
  EXPECT_EQ(p.opts->verbosity(), 0);
  EXPECT_EQ(p.opts->flashSizeKb(), 0u);
  EXPECT_FALSE(p.opts->suppressPrompts());
}

TEST(TvxFlashOptsTest, ManagedConfiguration) {
  Parsed p = parse({"-t"});
  ASSERT_TRUE(p.ok);
  // By default the configuration is not hostapd-managed and uses the path shown.
  EXPECT_FALSE(p.opts->managedConfig().managedByHostapd());
  EXPECT_EQ(p.opts->managedConfig().globalControlPath(), "/var/run/wpa_supplicant-global");

  // The "ap:" prefix selects hostapd management, and the rest of the word is the control path.
  p = parse({"-w", "ap:/var/run/hostapd-global"});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.opts->managedConfig().managedByHostapd());
  EXPECT_EQ(p.opts->managedConfig().globalControlPath(), "/var/run/hostapd-global");

  // Only the first colon separates the kind from the path, so "/b:c" keeps its colon.
  p = parse({"-w", "ap:/a", "-w", "sta:/b:c"});  // the last one replaces the first
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.opts->managedConfig().managedByHostapd());
  EXPECT_EQ(p.opts->managedConfig().globalControlPath(), "/b:c");
}

// Parsing the same object twice gives the same result. Without a reset at the start of parse(),
// the repeated -q would count as the second of -q/-e.
TEST(TvxFlashOptsTest, ParsingAgainStartsFromScratch) {
  Arguments args({"-c", "cfg.bin", "-q", "0x1:0x2"});
  TvxFlashOpts opts(args.argc(), args.argv());
  std::ostringstream out, err;
  ASSERT_TRUE(opts.parse(out, err));
  ASSERT_TRUE(opts.parse(out, err));  // a second pass must not see "-q" as dropped
  EXPECT_TRUE(opts.printMemory());
  EXPECT_EQ(opts.range().length, 2u);
  EXPECT_EQ(opts.flashRequests().config.file, "cfg.bin");
}

TEST(TvxFlashOptsTest, UsageNamesTheProgramAndLeavesOutSecurityBitLock) {
  Arguments args({"-h"});
  TvxFlashOpts opts(args.argc(), args.argv());
  std::ostringstream usage;
  opts.printUsage(usage);
  // rfind(..., 0) checks that the usage starts with this text; the program name is the one in
  // argv[0].
  EXPECT_EQ(usage.str().rfind("Usage: modflash [\n    [-p <device_name>]\n", 0), 0u);
  // -kl is parsed, as the flags test shows, but the usage never mentions it.
  EXPECT_EQ(usage.str().find("-kl"), std::string::npos);
  std::ostringstream examples;
  opts.printExamples(examples);
  EXPECT_NE(examples.str().find("     > modflash -m 2db-12-7-1-4\n"), std::string::npos);
}

}  // namespace
