// The built `update -i` and `update -c` on files made by the real tools. The
// board file "/etc/board" is set in a private mount namespace.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child.h"
#include "fixtures.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string utilbox() { return build_dir() + "/utilbox/utilbox"; }

child_result update(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"update"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(utilbox(), argv);
}

// `update` with "/etc/board" holding `board` (printf format).
child_result update_on_board(const std::string &board, const std::string &args) {
  std::string script = "mount -t tmpfs none /etc && printf '" + board + "' > /etc/board && exec '" + utilbox() +
                       "' update " + args;
  return run_program("/usr/bin/unshare", {"unshare", "-m", "sh", "-c", script});
}

class UpdateE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new temp_dir;
    fixture_kernel(dir->path(), 3000);
    fixture_squashfs(dir->path(), 20000);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static temp_dir *dir;
};
temp_dir *UpdateE2e::dir = nullptr;

TEST_F(UpdateE2e, InfoOfEachFormat) {
  const std::string &d = dir->path();
  struct info_case {
    std::string path;
    const char *text;
  } cases[] = {
      {fixture_legacy(d, FIXTURE_REVISION), "revision=Tandorix25_32M-RevA\nformat=legacy/raw\ntype=kernel\n"},
      {fixture_fit(d, FIXTURE_REVISION, "crc32 sha256", true), "revision=Tandorix25_32M-RevA\nformat=fit/raw\ntype=multi\n"},
      {fixture_fit_squashfs(d, FIXTURE_REVISION), "revision=Tandorix25_32M-RevA\nformat=fit-squashfs/raw\ntype=multi\n"},
      {fixture_tar(d, FIXTURE_REVISION, true), "revision=Tandorix25_32M-RevA\nformat=tar/fit\ntype=multi\n"},
      {fixture_targz(d, FIXTURE_PRODUCT), "revision=Tandorix25_32M\nformat=targz/raw\ntype=multi\n"},
      {fixture_cvimg(d, FIXTURE_REVISION), "revision=Tandorix25_32M-RevA\nformat=cvimg/raw\ntype=multi\n"},
      {fixture_ubi(d, FIXTURE_REVISION, false), "revision=Tandorix25_32M-RevA\nformat=ubi/legacy\ntype=multi\n"},
  };
  for (const info_case &c : cases) {
    child_result run = update({"-i", c.path});
    EXPECT_TRUE(run.exited(0)) << c.path << run.err;
    EXPECT_EQ(run.err, c.text);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(UpdateE2e, InfoFailures) {
  std::string broken = dir->file("broken.img");
  std::vector<uint8_t> bytes = fixture_read(fixture_legacy(dir->path(), FIXTURE_REVISION));
  bytes[100] ^= 1;
  fixture_write(broken, bytes);
  child_result run = update({"-i", broken});
  EXPECT_TRUE(run.exited(1));
  EXPECT_THAT(run.err, HasSubstr("failed to extract firmware info\n"));
  run = update({"-v", "-i", broken});
  EXPECT_THAT(run.err, HasSubstr("\x1b[0;31merror:\x1b[0m payload corrupted\n"));
  EXPECT_THAT(run.err, HasSubstr("\x1b[0;31merror:\x1b[0m failed to verify\n"));
  EXPECT_THAT(run.out, HasSubstr("\x1b[1;36mdebug:\x1b[0m file format: 'legacy'\n"));

  fixture_write(dir->file("short.img"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 499));
  run = update({"-i", dir->file("short.img")});
  EXPECT_TRUE(run.exited(1));
  EXPECT_THAT(run.err, HasSubstr("unsupported file format (use legacy/fit/ubi/cvimg/tar)\n"));
  run = update({"-c", dir->file("absent.img")});
  EXPECT_TRUE(run.exited(1));
  EXPECT_THAT(run.err, HasSubstr("open(): '" + dir->file("absent.img") + "': No such file or directory (2)\n"));
}

TEST_F(UpdateE2e, CheckVerdictsAndStatuses) {
  std::string fit = fixture_fit(dir->path(), FIXTURE_REVISION, "sha1", false);
  std::string broken = dir->file("broken.itb");
  std::vector<uint8_t> bytes = fixture_read(fit);
  bytes[bytes.size() / 2] ^= 0x10;
  fixture_write(broken, bytes);
  struct check_case {
    const char *board;
    std::string args;
    const char *out;
    int status;
  } cases[] = {
      {"RevA\\n", "-c " + fit, "valid\n", 0},
      {"Reva\\n", "-c " + fit, "incompatible\n", 2},
      {"Reva\\n", "-c -f " + fit, "valid\n", 0},
      {"RevA\\n", "-c " + broken, "invalid\n", 1},
      {"RevA\\n", "-c -f " + broken, "invalid\n", 1},
  };
  for (const check_case &c : cases) {
    child_result run = update_on_board(c.board, c.args);
    EXPECT_TRUE(run.exited(c.status)) << c.args << run.err;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
}

// The verdict is the check's result: a check whose verdict cannot be written
// has failed, whatever the verdict.
TEST_F(UpdateE2e, AVerdictThatCannotBeWrittenFailsTheCheck) {
  std::string fit = fixture_fit(dir->path(), FIXTURE_REVISION, "sha1", false);
  child_result run = update_on_board("RevA\\n", "-c " + fit + " >/dev/full");
  EXPECT_TRUE(run.exited(1)) << run.err;
  EXPECT_THAT(run.err, HasSubstr("update: cannot write standard output"));
}

// Images that an upgrade cannot install: -i, -c and -w agree that they are
// invalid, and each names the reason without -v.
TEST_F(UpdateE2e, WhatTheUpgradeRefusesTheCheckRefuses) {
  const std::string &d = dir->path();
  const std::string mkimage = "SOURCE_DATE_EPOCH=1700000000 mkimage -A arm64 -O linux -C none -a 0x80000 -e 0x80000 "
                              "-n " + std::string(FIXTURE_REVISION) + " ";
  fixture_run(mkimage + "-T kernel_noload -d '" + d + "/kernel.bin' '" + d + "/noload.img' >/dev/null");
  fixture_run(mkimage + "-T multi -d '" + d + "/kernel.bin:" + d + "/kernel.bin' '" + d + "/multi.img' >/dev/null");
  fixture_run(mkimage + "-T filesystem -d '" + d + "/kernel.bin' '" + d + "/fs.img' >/dev/null");
  fixture_fit(d, FIXTURE_REVISION, "sha1", false, "lz4.itb");
  fixture_run("sed -i 's/compression = \"none\"/compression = \"lz4\"/' '" + d +
              "/lz4.itb.its' && SOURCE_DATE_EPOCH=1700000000 mkimage -f '" + d + "/lz4.itb.its' '" + d +
              "/lz4.itb' >/dev/null");
  fixture_run("rm -rf '" + d + "/dirtree' && mkdir -p '" + d + "/dirtree/" + FIXTURE_PRODUCT + "' && printf 'product=" +
              FIXTURE_PRODUCT + "\\n' > '" + d + "/dirtree/FWHW_FILE' && tar -C '" + d +
              "/dirtree' -czf '" + d + "/dir.tgz' FWHW_FILE " + FIXTURE_PRODUCT + " -C '" + d + "' kernel.bin");
  struct refused_case {
    const char *file;
    const char *reason;
  } cases[] = {
      {"noload.img", "error: unknown image type: 14\n"},
      {"multi.img", "error: no kernel data in a legacy image of type 'multi'\nerror: null image data\n"},
      {"fs.img", "error: no kernel data in a legacy image of type 'filesystem'\nerror: null image data\n"},
      {"lz4.itb", "error: unknown comp: 'lz4'\nerror: null image data\n"},
      {"dir.tgz", "error: failed to find firmware file\n"},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = d + "/" + c.file;
    child_result run = update_on_board("RevA\\n", "-c " + path);
    EXPECT_TRUE(run.exited(1)) << run.status;
    EXPECT_EQ(run.out, "invalid\n");
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    run = update_on_board("RevA\\n", "-i " + path);
    EXPECT_TRUE(run.exited(1)) << run.status;
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    EXPECT_THAT(run.err, HasSubstr("failed to extract firmware info\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("type=")));
    run = update_on_board("RevA\\n", "-w " + path);
    EXPECT_TRUE(run.exited(1)) << run.status;
    EXPECT_THAT(run.err, HasSubstr(c.reason));
    EXPECT_THAT(run.err, HasSubstr("invalid or corrupted firmware\n"));
  }
}

TEST_F(UpdateE2e, UsageAndAnotherBoardsImage) {
  child_result run = update({"-h"});
  EXPECT_TRUE(run.exited(0));
  EXPECT_THAT(run.err, HasSubstr("usage: update [-hcifvu] [file]\n"));
  EXPECT_THAT(run.err, HasSubstr("  -w, --writeonly"));
  run = update({"-x"});
  EXPECT_TRUE(run.exited(1));
  EXPECT_THAT(run.err, HasSubstr("invalid option -- 'x'\n"));
  EXPECT_THAT(run.err, HasSubstr("usage: update"));
  std::string legacy = fixture_legacy(dir->path(), FIXTURE_REVISION);
  run = update_on_board("RevB", legacy);
  EXPECT_TRUE(run.exited(1));
  EXPECT_THAT(run.err, HasSubstr("incompatible platform or revision\n"));
}

// A bridge whose boot environment lies: the boot loader started bank 2 (the
// word "active=2" it passes on the kernel command line), but the environment
// names bank 1 as active, so the upgrade would go to bank 2; or it cannot be
// read at all, which would make the bridge a single-boot one. Started from a
// shell that is not the serial console, `update` refuses before it detaches,
// so its caller gets the refusal; nothing is written. The namespace has the
// board file, the environment tools and the command line, and an overlay
// mounted as the firmware's root overlay is ("overlayfs:/overlay").
TEST_F(UpdateE2e, RunningBankIsNeverTheTarget) {
  std::string legacy = fixture_legacy(dir->path(), FIXTURE_REVISION);
  struct refusal_case {
    const char *printenv;  // the fake fw_printenv's script
    const char *message;
  } cases[] = {
      {"echo active=1", "target bank 2 is the running bank\n"},
      {"echo 'Cannot read environment, using default' >&2; exit 243",
       "the boot environment names no active bank, but bank 2 is running\n"},
  };
  for (const refusal_case &c : cases) {
    std::string script =
        "set -e; mount -t tmpfs none /etc; printf 'RevA\\n' > /etc/board; mkdir /etc/bin /etc/a /etc/b /etc/m\n"
        "mount -t overlay overlayfs:/overlay -o lowerdir=/etc/a:/etc/b /etc/m\n"
        "printf '#!/bin/sh\\n%s\\n' \"" + std::string(c.printenv) + "\" > /etc/bin/fw_printenv\n"
        "printf '#!/bin/sh\\necho \"$*\" >> /etc/setenv.log\\n' > /etc/bin/fw_setenv\n"
        "chmod +x /etc/bin/*; echo 'console=ttyS0 active=2 quiet' > /etc/cmdline; mount --bind /etc/cmdline /proc/cmdline\n"
        "set +e; PATH=/etc/bin:$PATH '" + utilbox() + "' update '" + legacy + "' < /dev/null\n"
        "echo \"status $?\"; cat /etc/setenv.log 2>/dev/null; exit 0";
    child_result run = run_program("/usr/bin/unshare", {"unshare", "-m", "sh", "-c", script});
    EXPECT_TRUE(run.exited(0)) << run.err;
    EXPECT_EQ(run.out, "status 1\n") << c.printenv << ": refused, and fw_setenv never ran";
    EXPECT_THAT(run.err, HasSubstr(c.message)) << c.printenv;
  }
}

// libcrypto is loaded only when a SHA digest is needed: with the library
// unloadable, an image with a SHA hash ends the run with a message naming
// it (not a verdict on the image), and a CRC-only image is handled as ever.
TEST_F(UpdateE2e, WithoutLibcryptoOnlyShaImagesFail) {
  void *library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "the fixture builder links libcrypto";
  Dl_info info = {};
  ASSERT_NE(dladdr(dlsym(library, "EVP_sha1"), &info), 0);
  std::string hidden = info.dli_fname;
  dlclose(library);
  std::string fit = fixture_fit(dir->path(), FIXTURE_REVISION, "sha1", false);
  std::string legacy = fixture_legacy(dir->path(), FIXTURE_REVISION);
  auto without_libcrypto = [&](const std::string &args) {
    std::string script = "mount --bind /dev/null '" + hidden + "' && exec '" + utilbox() + "' update " + args;
    return run_program("/usr/bin/unshare", {"unshare", "-m", "sh", "-c", script});
  };
  child_result run = without_libcrypto("-c " + fit);
  EXPECT_TRUE(run.exited(1)) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("cannot load libcrypto.so.3 for SHA digests: "));
  run = without_libcrypto("-i " + legacy);
  EXPECT_TRUE(run.exited(0)) << run.err;
  EXPECT_EQ(run.err, "revision=Tandorix25_32M-RevA\nformat=legacy/raw\ntype=kernel\n");
}

}  // namespace
