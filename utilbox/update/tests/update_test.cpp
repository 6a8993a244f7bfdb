// The format handlers against files made by the real tools: detection,
// verification, type, data, revision and sub-format of each format, the
// refusals the formats define, every single-bit flip of the headers and a
// sample of payload positions, and the image check against the board file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "byte-reader.h"
#include "check.h"
#include "child.h"
#include "cvimg.h"
#include "detect.h"
#include "digest.h"
#include "fit.h"
#include "fixtures.h"
#include "tar.h"
#include "targz.h"
#include "update-log.h"
#include "ubi.h"

namespace {

// The temporary folder and the fixture name to path map, built once and shared by all tests of
// UpdateFormats and of UpdateBitFlips, which derives from it.
struct fixture_files {
  temp_dir dir;
  std::map<std::string, std::string> paths;
};

// Set by SetUpTestSuite and cleared by TearDownTestSuite; while it is set, the fixture files are
// not built again.
fixture_files *files = nullptr;

// map::at throws for an unknown fixture name, so a misspelt name fails the test instead of
// inserting an empty path.
const std::string &path_of(const std::string &name) { return files->paths.at(name); }
std::vector<uint8_t> bytes_of(const std::string &name) { return fixture_read(path_of(name)); }

// The image_file points into the vector's storage, so the vector must outlive every use of the
// file, and resizing it invalidates the file.
image_file file_of(const std::vector<uint8_t> &bytes) { return {bytes.data(), bytes.size()}; }

// Fields of the fixture files that the tests locate parts by.
uint32_t be32_at(const uint8_t *at) {
  // The four bytes are read most significant first, the byte order of the header fields these
  // tests locate parts by.
  byte_reader r = reader_of(at, 4);
  uint32_t value = 0;
  reader_get_be32(&r, &value);
  return value;
}
uint64_t squashfs_used_at(const uint8_t *superblock, size_t length) {
  // When the superblock cannot be read, the failure is recorded in the current test and 0 is
  // returned.
  uint64_t used = 0;
  EXPECT_TRUE(fit_squashfs_used(superblock, length, &used));
  return used;
}

class UpdateFormats : public ::testing::Test {
 protected:
  // The kernel and squashfs are built first because every container builder below takes
  // "kernel.bin" and "rootfs.sqfs" from the same folder.
  static void SetUpTestSuite() {
    if (files) return;
    files = new fixture_files;
    const std::string &dir = files->dir.path();
    auto &paths = files->paths;
    fixture_kernel(dir, 3000);
    fixture_squashfs(dir, 20000);
    paths["legacy"] = fixture_legacy(dir, FIXTURE_REVISION);
    paths["fit"] = fixture_fit(dir, FIXTURE_REVISION, "crc32 sha1 sha256", true);
    paths["fit-squashfs"] = fixture_fit_squashfs(dir, FIXTURE_REVISION);
    paths["tar-legacy"] = fixture_tar(dir, FIXTURE_REVISION, false);
    paths["tar-fit"] = fixture_tar(dir, FIXTURE_REVISION, true);
    paths["targz"] = fixture_targz(dir, FIXTURE_PRODUCT);
    paths["cvimg"] = fixture_cvimg(dir, FIXTURE_REVISION);
    paths["ubi-fit"] = fixture_ubi(dir, FIXTURE_REVISION, true);
    paths["ubi-legacy"] = fixture_ubi(dir, FIXTURE_REVISION, false);
  }
  static void TearDownTestSuite() {
    delete files;
    files = nullptr;
  }
};

// The expected outcome for one fixture: detected format, sub-format, image type and revision.
struct format_case {
  const char *fixture;
  int format;
  int subformat;
  int type;
  const char *revision;
};

// The targz fixture's revision is the product name, because its builder is given FIXTURE_PRODUCT.
const format_case FORMAT_CASES[] = {
    {"legacy", FORMAT_LEGACY, SUBFORMAT_RAW, IMAGE_TYPE_KERNEL, FIXTURE_REVISION},
    {"fit", FORMAT_FIT, SUBFORMAT_RAW, IMAGE_TYPE_MULTI, FIXTURE_REVISION},
    {"fit-squashfs", FORMAT_FIT_SQUASHFS, SUBFORMAT_RAW, IMAGE_TYPE_MULTI, FIXTURE_REVISION},
    {"tar-legacy", FORMAT_TAR, SUBFORMAT_LEGACY, IMAGE_TYPE_MULTI, FIXTURE_REVISION},
    {"tar-fit", FORMAT_TAR, SUBFORMAT_FIT, IMAGE_TYPE_MULTI, FIXTURE_REVISION},
    {"targz", FORMAT_TARGZ, SUBFORMAT_RAW, IMAGE_TYPE_MULTI, FIXTURE_PRODUCT},
    {"cvimg", FORMAT_CVIMG, SUBFORMAT_RAW, IMAGE_TYPE_MULTI, FIXTURE_REVISION},
    {"ubi-fit", FORMAT_UBI, SUBFORMAT_FIT, IMAGE_TYPE_MULTI, FIXTURE_REVISION},
    {"ubi-legacy", FORMAT_UBI, SUBFORMAT_LEGACY, IMAGE_TYPE_MULTI, FIXTURE_REVISION},
};

TEST_F(UpdateFormats, EachRealToolFileIsRecognisedAndVerified) {
  for (const format_case &c : FORMAT_CASES) {
    SCOPED_TRACE(c.fixture);
    std::vector<uint8_t> bytes = bytes_of(c.fixture);
    image_file file = file_of(bytes);
    // ASSERT stops the fixture at the first detection or lookup failure, since the handler calls
    // below would otherwise have no valid handler.
    ASSERT_EQ(update_detect_format(file), c.format);
    const format_handler *handler = update_find_handler(c.format);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->verify(file), 0);
    EXPECT_EQ(handler->subformat(file), c.subformat);
    EXPECT_EQ(handler->type(file), c.type);
    std::string revision;
    ASSERT_TRUE(handler->revision(file, &revision));
    EXPECT_EQ(revision, c.revision);
  }
}

// What each format hands to the writer: the kernel (type 2), the root file
// system (type 7) or the whole file.
TEST_F(UpdateFormats, DataOfEachTypeIsTheContainedImage) {
  // The expected data in the rows show: a legacy file's kernel data is the whole file, header
  // included; a legacy file has no file-system data; a FIT yields its sub-images; fit-squashfs and
  // ubi-fit yield the whole file; a tar yields its member files.
  std::vector<uint8_t> kernel = fixture_read(files->dir.file("kernel.bin"));
  std::vector<uint8_t> rootfs = fixture_read(files->dir.file("rootfs.sqfs"));
  std::vector<uint8_t> legacy = bytes_of("legacy");
  struct data_case {
    const char *fixture;
    int type;
    std::vector<uint8_t> expected;  // empty: no data of that type
    int compression;
  } cases[] = {
      {"legacy", IMAGE_TYPE_KERNEL, legacy, 0},
      {"legacy", IMAGE_TYPE_FILESYSTEM, {}, 0},
      {"fit", IMAGE_TYPE_KERNEL, kernel, 0},
      {"fit", IMAGE_TYPE_FILESYSTEM, rootfs, 0},
      {"fit-squashfs", IMAGE_TYPE_KERNEL, bytes_of("fit-squashfs"), 0},
      {"tar-legacy", IMAGE_TYPE_KERNEL, legacy, 0},
      {"tar-legacy", IMAGE_TYPE_FILESYSTEM, rootfs, 0},
      {"tar-fit", IMAGE_TYPE_KERNEL, fixture_read(files->dir.file("tar-kernel.itb")), 0},
      {"targz", IMAGE_TYPE_KERNEL, fixture_read(files->dir.file("targz-tree/Tandorix25_32M-fw.bin")), 0},
      {"ubi-fit", IMAGE_TYPE_MULTI, bytes_of("ubi-fit"), 0},
  };
  for (const data_case &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " type " + std::to_string(c.type));
    std::vector<uint8_t> bytes = bytes_of(c.fixture);
    image_file file = file_of(bytes);
    const format_handler *handler = update_find_handler(update_detect_format(file));
    image_data data;
    bool found = handler->data(file, c.type, &data);
    // An empty expected vector stands for "no data of this type", so data() must return false
    // exactly then.
    ASSERT_EQ(found, !c.expected.empty());
    if (!found) continue;
    EXPECT_EQ(std::vector<uint8_t>(data.data, data.data + data.length), c.expected);
    EXPECT_EQ(data.compression, c.compression);
  }
  std::vector<uint8_t> cvimg = bytes_of("cvimg");
  image_data data;
  ASSERT_TRUE(CVIMG_HANDLER.data(file_of(cvimg), IMAGE_TYPE_KERNEL, &data));
  // The cvimg data is the whole file without the trailing revision block, and the kernel starts 16
  // bytes in, after the signature, address and length fields.
  EXPECT_EQ(data.length, cvimg.size() - CVIMG_REVISION_SIZE);
  EXPECT_EQ(std::vector<uint8_t>(data.data + 16, data.data + 16 + kernel.size()), kernel);
}

// The volumes are compared by prefix only, as a volume read back may be longer than the image
// written into it; the 16384-byte block size comes from the "-p 16KiB" geometry.
TEST_F(UpdateFormats, UbiVolumesReadBackAsTheirImages) {
  std::vector<uint8_t> bytes = bytes_of("ubi-fit");
  ubi_image image;
  ASSERT_TRUE(ubi_read(bytes.data(), bytes.size(), &image));
  EXPECT_EQ(image.peb_size, 16384u);
  std::vector<uint8_t> kernel = fixture_read(files->dir.file("ubi-kernel.dtb"));
  std::vector<uint8_t> rootfs = fixture_read(files->dir.file("rootfs.sqfs"));
  std::vector<uint8_t> kernel_volume = ubi_volume_bytes(image.kernel);
  std::vector<uint8_t> rootfs_volume = ubi_volume_bytes(image.rootfs);
  ASSERT_GE(kernel_volume.size(), kernel.size());
  ASSERT_GE(rootfs_volume.size(), rootfs.size());
  EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), kernel_volume.begin()));
  EXPECT_TRUE(std::equal(rootfs.begin(), rootfs.end(), rootfs_volume.begin()));
}

TEST(UpdateDetect, ShortFilesAndFirstMatch) {
  // With the legacy magic, 499 bytes give FORMAT_INVALID and 500 bytes give FORMAT_LEGACY, so 500
  // is the shortest length detected.
  std::vector<uint8_t> bytes(499, 0);
  std::memcpy(bytes.data(), "\x27\x05\x19\x56", 4);
  EXPECT_EQ(update_detect_format(file_of(bytes)), FORMAT_INVALID);
  bytes.push_back(0);
  EXPECT_EQ(update_detect_format(file_of(bytes)), FORMAT_LEGACY);
  struct detect_case {
    size_t at;
    const char *magic;
    int format;
  } cases[] = {
      {257, "ustar", FORMAT_TAR}, {0, "\x1f\x8b", FORMAT_TARGZ}, {0, "cs6c", FORMAT_CVIMG},
      {0, "UBI#", FORMAT_UBI},    {0, "UBI!", FORMAT_INVALID},   {0, "\xd0\x0d\xfe\xec", FORMAT_INVALID},
  };
  // Each magic sits in a 600-byte zeroed buffer, above the 500-byte minimum, so only the magic and
  // its position decide the result.
  for (const detect_case &c : cases) {
    std::vector<uint8_t> file(600, 0);
    std::memcpy(file.data() + c.at, c.magic, std::strlen(c.magic));
    EXPECT_EQ(update_detect_format(file_of(file)), c.format) << c.magic;
  }
}

// The squashfs bytes-used count and the info data, cut at every length:
// each copy lies alone on the heap, so that a read past the cut would be
// caught by the sanitizer build; fields are given only when whole.
TEST(UpdateFields, CutAtEveryLength) {
  // The byte at SQUASHFS_BYTES_USED_AT is 0x34 and the one 7 bytes on is 0x12; read least
  // significant first, the count is 0x1200000000000034.
  std::vector<uint8_t> superblock(SQUASHFS_SUPERBLOCK, 0);
  std::memcpy(superblock.data(), "hsqs", 4);
  superblock[SQUASHFS_BYTES_USED_AT] = 0x34;
  superblock[SQUASHFS_BYTES_USED_AT + 7] = 0x12;
  std::vector<uint8_t> info(INFO_MIN_SIZE, 'r');
  std::memcpy(info.data(), "\xfe\xed\xfa\xce", 4);
  // At each length the used-bytes read succeeds only once all 8 count bytes are present,
  // fit_has_squashfs only at the full superblock, and fit_info_read only at INFO_MIN_SIZE, while
  // the magic is already filled in from 4 bytes.
  for (size_t n = 0; n <= INFO_MIN_SIZE; n++) {
    if (n <= superblock.size()) {
      std::vector<uint8_t> cut(superblock.begin(), superblock.begin() + ptrdiff_t(n));
      uint64_t used = 0;
      EXPECT_EQ(fit_squashfs_used(cut.data(), n, &used), n >= SQUASHFS_BYTES_USED_AT + 8) << n;
      if (n >= SQUASHFS_BYTES_USED_AT + 8) {
        EXPECT_EQ(used, 0x1200000000000034u);
      }
      EXPECT_EQ(fit_has_squashfs(cut.data(), n, 0), n == SQUASHFS_SUPERBLOCK) << n;
    }
    std::vector<uint8_t> cut(info.begin(), info.begin() + ptrdiff_t(n));
    fit_info fields;
    EXPECT_EQ(fit_info_read(cut.data(), n, &fields), n == INFO_MIN_SIZE) << n;
    EXPECT_EQ(fields.magic, n >= 4 ? INFO_MAGIC : 0u) << n;
    if (n == INFO_MIN_SIZE) {
      // The revision and SHA-1 fields are pointers into the buffer given, not copies, so they are
      // checked by address.
      EXPECT_EQ(fields.revision, cut.data() + INFO_REVISION_AT);
      EXPECT_EQ(fields.revision_length, INFO_MIN_SIZE - INFO_REVISION_AT);
      EXPECT_EQ(fields.sha1, cut.data() + INFO_SHA1_AT);
    }
  }
}

TEST_F(UpdateFormats, GzipIsTakenBeforeAnyDeviceTree) {
  // A gzip magic over a FIT's first bytes must be detected as targz, and the targz handler must
  // then refuse the rest.
  std::vector<uint8_t> bytes = bytes_of("fit");
  bytes[0] = 0x1F;
  bytes[1] = 0x8B;
  EXPECT_EQ(update_detect_format(file_of(bytes)), FORMAT_TARGZ);
  EXPECT_NE(update_find_handler(FORMAT_TARGZ)->verify(file_of(bytes)), 0);
}

// The verification's error lines, as verbose mode prints them.
std::string errors_of(const std::function<void()> &body) {
  // run_child runs the body with verbose output turned on there, and the returned text joins its
  // standard output and standard error, where the error and debug lines appear.
  child_result run = run_child([&] {
    update_set_verbose(true);
    body();
  });
  return run.out + run.err;
}

std::string verify_errors(const std::vector<uint8_t> &bytes) {
  return errors_of([&] {
    image_file file = file_of(bytes);
    const format_handler *handler = update_find_handler(update_detect_format(file));
    // "VALID" is printed only when a handler exists and verify returns 0, so callers tell
    // acceptance from refusal by this marker.
    if (handler && handler->verify(file) == 0) std::fprintf(stderr, "VALID");
  });
}

// Four FIT refusals: a tree with no timestamp, a hash whose algorithm is unknown, a file one byte
// short, and a tree version below 16.
TEST_F(UpdateFormats, FitRefusals) {
  const std::string &dir = files->dir.path();
  // No timestamp: dtc makes the tree from the source that mkimage would take.
  fixture_run("dtc -q -I dts -O dtb -o '" + dir + "/nostamp.itb' '" + dir +
              "/fit.itb.its'");
  std::string errors = verify_errors(fixture_read(dir + "/nostamp.itb"));
  EXPECT_THAT(errors, ::testing::HasSubstr("no prop: 'timestamp'\n"));
  EXPECT_THAT(errors, ::testing::HasSubstr("unknown image format\n"));
  EXPECT_THAT(errors, ::testing::HasSubstr("corrupted image file\n"));

  // mkimage makes no hash that is unknown here: the tree is edited after it.
  std::string unknown = fixture_fit(dir, FIXTURE_REVISION, "sha1 md5", false, "unknown-algo.itb");
  fixture_run("fdtput -t s '" + unknown + "' /images/kernel/hash-2 algo whirlpool");
  errors = verify_errors(fixture_read(unknown));
  EXPECT_THAT(errors, ::testing::HasSubstr("unknown algo: 'whirlpool'\n"));
  EXPECT_THAT(errors, ::testing::HasSubstr("'kernel' hash 'hash-2' invalid\n"));

  std::vector<uint8_t> bytes = bytes_of("fit");
  bytes.resize(bytes.size() - 1);
  EXPECT_THAT(verify_errors(bytes), ::testing::HasSubstr("image is too small\n"));

  // mkimage writes version 17; libfdt's full check follows a null name in a
  // tree older than version 16 (names by full path), so that is no FIT image.
  std::vector<uint8_t> old = bytes_of("fit");
  // These are the low bytes of the big-endian version and last-compatible-version words of the
  // device tree header, at offsets 20 and 24.
  old[23] = 15;  // version
  old[27] = 2;   // last compatible version
  EXPECT_NE(update_detect_format(file_of(old)), FORMAT_FIT);
  EXPECT_FALSE(fit_is_tree(old.data(), old.size()));
}

TEST_F(UpdateFormats, FitSquashfsRefusals) {
  // The SHA-1 in the info data covers the squashfs's used bytes, so a squashfs cut short and a
  // byte flipped 200 bytes past the tree give the same mismatch.
  std::vector<uint8_t> bytes = bytes_of("fit-squashfs");
  std::vector<uint8_t> tree = fixture_read(files->dir.file("fs.itb"));
  std::vector<uint8_t> cut = bytes;
  cut.resize(tree.size() + 40 + 96);  // the superblock is there, the data is not
  EXPECT_THAT(verify_errors(cut), ::testing::HasSubstr("squashfs sha1 mismatch\n"));
  std::vector<uint8_t> flipped = bytes;
  flipped[tree.size() + 200] ^= 1;
  EXPECT_THAT(verify_errors(flipped), ::testing::HasSubstr("squashfs sha1 mismatch\n"));
}

TEST_F(UpdateFormats, CvimgRefusals) {
  std::vector<uint8_t> bytes = bytes_of("cvimg");
  // Raising the last byte by one raises the block's word sum from 0 to 1, so a valid revision
  // block sums to 0.
  std::vector<uint8_t> sum_one = bytes;
  sum_one[bytes.size() - 1] += 1;  // the block's words now sum to 1
  EXPECT_EQ(cvimg_word_sum(sum_one.data() + sum_one.size() - CVIMG_REVISION_SIZE, CVIMG_REVISION_SIZE), 1);
  EXPECT_THAT(verify_errors(sum_one), ::testing::HasSubstr("revision chksum error\n"));
  std::vector<uint8_t> long_length = bytes;
  // Setting the top byte of the big-endian length at bytes 12 to 15 makes the length run past the
  // file, which the cvimg checksum rejects.
  long_length[12] = 0x7F;
  EXPECT_THAT(verify_errors(long_length), ::testing::HasSubstr("cvimg chksum error\n"));
  std::vector<uint8_t> magic = bytes;
  // Flipping the top bit of the revision block's first byte leaves the sum test to pass or fail,
  // but the magic check names the fault.
  magic[bytes.size() - CVIMG_REVISION_SIZE] ^= 0x80;
  EXPECT_THAT(verify_errors(magic), ::testing::HasSubstr("invalid revision magic: "));
}

// Each case copies "tar-tree" (CONTROL, kernel, rootfs), edits the copy with shell commands and
// archives the listed members as ustar: a missing rootfs, a renamed hash key, a hash cut to 60
// characters, a rootfs cut to 100 bytes, and a kernel cut to 1000 bytes.
TEST_F(UpdateFormats, TarRefusals) {
  const std::string &dir = files->dir.path();
  std::string tree = dir + "/tar-tree";
  struct tar_case {
    const char *setup;  // shell commands in a copy of the tree
    const char *members;
    const char *error;
  } cases[] = {
      {"true", "CONTROL kernel", "tar rootfs hash mismatch\n"},
      {"sed -i 's/ROOTFS_SHA256/ROOTFS_SHA1/' CONTROL", "CONTROL kernel rootfs", "no hash in tar control\n"},
      {"sed -i 's/\\(ROOTFS_SHA256=.\\{60\\}\\).*/\\1/' CONTROL", "CONTROL kernel rootfs",
       "tar control hash is too small\n"},
      {"head -c 100 rootfs > r && mv r rootfs", "CONTROL kernel rootfs", "tar rootfs hash mismatch\n"},
      {"head -c 1000 kernel > k && mv k kernel", "CONTROL kernel rootfs", "invalid tar kernel\n"},
  };
  for (const tar_case &c : cases) {
    SCOPED_TRACE(c.setup);
    fixture_run("rm -rf '" + dir + "/tcase' && cp -r '" + tree + "' '" + dir + "/tcase' && cd '" + dir +
                "/tcase' && " + c.setup + " && tar --format=ustar -cf ../tcase.tar " + c.members);
    std::string errors = verify_errors(fixture_read(dir + "/tcase.tar"));
    EXPECT_THAT(errors, ::testing::HasSubstr(c.error));
    EXPECT_THAT(errors, ::testing::Not(::testing::HasSubstr("VALID")));
  }
  // A size past the end of the archive.
  std::vector<uint8_t> bytes = bytes_of("tar-legacy");
  // The 1024 bytes are the CONTROL header and its data block and the 512 the kernel's header, so
  // the cut leaves only 100 bytes of the kernel its header says is larger.
  bytes.resize(1024 + 512 + 100);  // the kernel's header, and 100 bytes of it
  EXPECT_THAT(verify_errors(bytes), ::testing::HasSubstr("corrupted tar header\n"));
}

// Every form GNU tar writes, with short names and with names past the 100
// bytes of a header (GNU long-name entries, the POSIX prefix, pax "path"
// records): the headers that describe later entries ("././@LongLink",
// "./PaxHeaders/kernel") are never taken for the entries, and each entry's
// data is what tar -x extracts.
TEST_F(UpdateFormats, TarFormsThatTarWrites) {
  // Each format is archived twice, with short paths and with all three members under a folder path
  // of more than 100 bytes, so the long-name forms are used.
  const std::string &dir = files->dir.path();
  const std::string deep =
      "firmware-of-the-bridge-in-a-folder-whose-name-is-long-enough-for-this/"
      "that-no-tar-header-holds-the-whole-path-of-its-entries-in-100-bytes";
  // An empty vector means the handler has no data of that type.
  auto data_of = [](const format_handler &handler, const image_file &file, int type) {
    image_data data;
    if (!handler.data(file, type, &data)) return std::vector<uint8_t>();
    return std::vector<uint8_t>(data.data, data.data + data.length);
  };
  // tar -xO writes the member to standard output, so the expected bytes come from tar itself
  // rather than from the parser under test.
  auto extracted = [&](const std::string &archive, const std::string &member) {
    fixture_run("tar -xOf '" + archive + "' '" + member + "' > '" + dir + "/member'");
    return fixture_read(dir + "/member");
  };
  for (const char *format : {"gnu", "oldgnu", "ustar", "posix"}) {
    for (const std::string &folder : {std::string(), deep}) {
      SCOPED_TRACE(std::string(format) + (folder.empty() ? "" : ", long names"));
      std::string root = dir + "/tform", at = folder.empty() ? "" : folder + "/";
      // The tree is copied under the long folder, so the member names carry that path.
      fixture_run("rm -rf '" + root + "' && mkdir -p '" + root + "/" + at + "' && cp '" + dir + "/tar-tree/'* '" +
                  root + "/" + at + "'");
      std::string archive = dir + "/tform.tar";
      fixture_run("tar --format=" + std::string(format) + " -C '" + root + "' -cf '" + archive + "' " + at +
                  "CONTROL " + at + "kernel " + at + "rootfs");
      std::vector<uint8_t> bytes = fixture_read(archive);
      image_file file = file_of(bytes);
      EXPECT_EQ(update_detect_format(file), FORMAT_TAR);
      EXPECT_THAT(verify_errors(bytes), ::testing::HasSubstr("VALID"));
      std::string revision;
      EXPECT_TRUE(TAR_HANDLER.revision(file, &revision));
      EXPECT_EQ(revision, FIXTURE_REVISION);
      EXPECT_EQ(data_of(TAR_HANDLER, file, IMAGE_TYPE_KERNEL), extracted(archive, at + "kernel"));
      EXPECT_EQ(data_of(TAR_HANDLER, file, IMAGE_TYPE_FILESYSTEM), extracted(archive, at + "rootfs"));
    }
  }
  for (const char *format : {"gnu", "posix"}) {
    SCOPED_TRACE(std::string("targz ") + format);
    // For targz only the firmware file is given a long path, with FWHW_FILE next to it in the same
    // folder.
    std::string root = dir + "/tgzform", firmware = deep + "/" + FIXTURE_PRODUCT + "-fw.bin";
    fixture_run("rm -rf '" + root + "' && mkdir -p '" + root + "/" + deep + "' && cp '" + dir + "/targz-tree/'* '" +
                root + "/" + deep + "'");
    std::string archive = dir + "/tgzform.tgz";
    fixture_run("tar --format=" + std::string(format) + " -C '" + root + "' -czf '" + archive + "' " + deep +
                "/FWHW_FILE " + firmware);
    std::vector<uint8_t> bytes = fixture_read(archive);
    EXPECT_THAT(verify_errors(bytes), ::testing::HasSubstr("VALID"));
    EXPECT_EQ(data_of(TARGZ_HANDLER, file_of(bytes), IMAGE_TYPE_KERNEL), extracted(archive, firmware));
  }
}

TEST_F(UpdateFormats, TargzRefusals) {
  const std::string &dir = files->dir.path();
  // The archive takes FWHW_FILE naming "Other", so the product check must fail and print both
  // names; the second archive has no FWHW_FILE at all.
  fixture_run("cd '" + dir + "/targz-tree' && printf 'product=Other\\n' > FWHW_FILE && tar -cf - * | gzip > ../other.tgz");
  std::string errors = verify_errors(fixture_read(dir + "/other.tgz"));
  EXPECT_THAT(errors, ::testing::HasSubstr("match Tandorix25_32M product=Other"));
  EXPECT_THAT(errors, ::testing::HasSubstr("product didn't match\n"));
  fixture_run("cd '" + dir + "/targz-tree' && tar -cf - *.bin | gzip > ../nofwhw.tgz");
  EXPECT_THAT(verify_errors(fixture_read(dir + "/nofwhw.tgz")), ::testing::HasSubstr("failed to find FWHW_FILE\n"));
  std::vector<uint8_t> cut = bytes_of("targz");
  // Removing the last 4 bytes cuts the gzip trailer's size field, so decompression must fail.
  cut.resize(cut.size() - 4);
  EXPECT_THAT(verify_errors(cut), ::testing::HasSubstr("failed to decompress"));
}

// gzip -d -c, which the format is defined by, takes several members one
// after another and zero bytes after the last; anything else after the end
// gives a status other than 0. The verdict of each file is gzip's own.
TEST_F(UpdateFormats, TargzTakesWhatGzipTakes) {
  const std::string &dir = files->dir.path();
  const std::string tgz = path_of("targz");
  // The plain tar is split after 3000 bytes into two members compressed at different levels, and
  // empty.gz is a member with no data.
  fixture_run("cd '" + dir + "' && gzip -d -c '" + tgz + "' > plain.tar && head -c 3000 plain.tar | gzip > m1.gz && "
              "tail -c +3001 plain.tar | gzip -1 > m2.gz && gzip -c < /dev/null > empty.gz");
  struct gzip_case {
    const char *what;
    std::string make;  // shell commands writing case.tgz
  } cases[] = {
      {"two members", "cat m1.gz m2.gz > case.tgz"},
      {"three members, the last empty", "cat m1.gz m2.gz empty.gz > case.tgz"},
      {"1000 zero bytes after the end", "cat '" + tgz + "' > case.tgz && head -c 1000 /dev/zero >> case.tgz"},
      {"one zero byte after the end", "cat '" + tgz + "' > case.tgz && printf '\\0' >> case.tgz"},
      {"text after the end", "cat '" + tgz + "' > case.tgz && printf 'garbage!' >> case.tgz"},
      {"zeros, then a byte", "cat '" + tgz + "' > case.tgz && printf '\\0\\0\\0x' >> case.tgz"},
      {"half a gzip magic after the end", "cat '" + tgz + "' > case.tgz && printf '\\037' >> case.tgz"},
      {"a second member cut short", "cat m1.gz > case.tgz && head -c 20 m2.gz >> case.tgz"},
  };
  for (const gzip_case &c : cases) {
    fixture_run("cd '" + dir + "' && " + c.make);
    std::string path = dir + "/case.tgz";
    // std::system returns 0 only when gzip exits with status 0, so that is gzip's verdict on the
    // file.
    bool gzip_takes = std::system(("gzip -d -c '" + path + "' >/dev/null 2>&1").c_str()) == 0;
    std::vector<uint8_t> bytes = fixture_read(path);
    std::string errors = verify_errors(bytes);
    bool ours = errors.find("VALID") != std::string::npos;
    // The table line shows both verdicts for each case; the test passes when they agree, whatever
    // the verdict.
    std::printf("%-34s gzip -d: %-7s ours: %s\n", c.what, gzip_takes ? "takes" : "refuses", ours ? "valid" : "invalid");
    EXPECT_EQ(ours, gzip_takes) << c.what << "\n" << errors;
  }
}

// The archive is inflated in pieces and only the firmware entry is kept:
// an archive of 160 MiB (a padding entry of zeros) is checked and its
// firmware extracted with little memory, the firmware entry in front of
// "FWHW_FILE" or after it.
TEST_F(UpdateFormats, TargzArchiveIsNotHeldInMemory) {
  const std::string &dir = files->dir.path();
  const std::string firmware = "Tandorix25_32M-fw.bin";
  const std::string tree = dir + "/padded-tree";
  // truncate makes a 160 MiB file of zeros without writing them; gzip -1 turns it into a small
  // archive that inflates to about 160 MiB.
  fixture_run("mkdir -p '" + tree + "' && cd '" + tree + "' && cp ../targz-tree/" + firmware +
              " . && printf 'product=Tandorix25_32M\\n' > FWHW_FILE && truncate -s 160M pad.bin");
  // The firmware entry comes either after the padding and FWHW_FILE or before both.
  for (const char *order : {"pad.bin FWHW_FILE Tandorix25_32M-fw.bin", "Tandorix25_32M-fw.bin pad.bin FWHW_FILE"}) {
    SCOPED_TRACE(order);
    fixture_run("cd '" + tree + "' && tar -cf - " + order + " | gzip -1 > ../padded.tgz");
    std::vector<uint8_t> bytes = fixture_read(dir + "/padded.tgz");
    std::vector<uint8_t> expected = fixture_read(tree + "/" + firmware);
    child_result run = run_child([&] {
      struct rusage before, after;
      // The compressed bytes are already loaded before the first getrusage, so the growth counts
      // only what checking and extraction use.
      getrusage(RUSAGE_SELF, &before);
      image_file file = file_of(bytes);
      const format_handler *handler = update_find_handler(update_detect_format(file));
      std::string revision;
      image_data data;
      if (handler->verify(file) != 0 || !handler->revision(file, &revision) ||
          !handler->data(file, IMAGE_TYPE_KERNEL, &data))
        std::exit(2);
      if (std::vector<uint8_t>(data.data, data.data + data.length) != expected) std::exit(3);
      getrusage(RUSAGE_SELF, &after);
      // On Linux ru_maxrss is in KiB, and the difference is the peak growth printed for the parent
      // to compare.
      std::printf("%ld", after.ru_maxrss - before.ru_maxrss);
    });
    ASSERT_TRUE(run.exited(0)) << run.status << run.err;
    std::printf("160 MiB archive (%s): max RSS grew by %s KiB\n", order, run.out.c_str());
    // The limit is 32 MiB, far below the 160 MiB the archive inflates to.
    EXPECT_LT(std::stol(run.out), 32L * 1024) << "KiB more at most while the archive was read";
  }
}

// UBI images edited in place, each header's CRC made right again, so that
// the layout rules themselves are what refuses them.
struct ubi_editor {
  // Each block's erase-count header holds the VID header offset at +16 and the data offset at +20;
  // a VID header holds the volume id at +8, the logical block number at +12, and its CRC at +60
  // over the first 60 bytes.
  std::vector<uint8_t> bytes;
  static constexpr size_t PEB = 16384;
  uint8_t *peb(size_t index) { return bytes.data() + index * PEB; }
  uint8_t *vid(size_t index) { return peb(index) + be32_at(peb(index) + 16); }
  uint8_t *data(size_t index) { return peb(index) + be32_at(peb(index) + 20); }
  // Writes the most significant byte first, the order be32_at reads.
  static void put32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; i++) at[i] = uint8_t(value >> (24 - 8 * i));
  }
  // Must follow every VID header edit, or the CRC check refuses the block before the layout rules
  // are reached.
  void seal_vid(size_t index) { put32(vid(index) + 60, ubi_crc32(vid(index), 60)); }
  // The first block of `volume` with logical number `lnum`.
  size_t find(uint32_t volume, uint32_t lnum) {
    // Scans every block; when none matches, the case fails through ADD_FAILURE and block 0 is
    // returned, so the edit still lands somewhere and the test keeps running.
    for (size_t i = 0; i * PEB < bytes.size(); i++)
      if (be32_at(vid(i) + 8) == volume && be32_at(vid(i) + 12) == lnum) return i;
    ADD_FAILURE() << "no block " << volume << "/" << lnum;
    return 0;
  }
  // Changes record `id` of the volume table in both layout blocks.
  void edit_record(uint32_t id, const std::function<void(uint8_t *)> &edit) {
    // Both copies of the volume table are edited and resealed so they stay equal; each 172-byte
    // record keeps its CRC at +168 over the first 168 bytes.
    for (uint32_t lnum : {0u, 1u}) {
      uint8_t *record = data(find(UBI_LAYOUT_VOLUME_ID, lnum)) + id * 172;
      edit(record);
      put32(record + 168, ubi_crc32(record, 168));
    }
  }
};

TEST_F(UpdateFormats, UbiLayoutRefusals) {
  struct ubi_case {
    const char *what;
    std::function<void(ubi_editor *)> edit;
    const char *error;  // nullptr: still valid
  } cases[] = {
      {"cut inside a block", [](ubi_editor *u) { u->bytes.resize(u->bytes.size() - 100); }, "invalid range: "},
      {"rootfs block 1 renumbered 2",
       [](ubi_editor *u) {
         // Renumbering rootfs block 1 to 2 leaves a gap in the volume's logical blocks.
         size_t at = u->find(1, 1);
         ubi_editor::put32(u->vid(at) + 12, 2);
         u->seal_vid(at);
       },
       "invalid ubi layout\n"},
      {"rootfs reserves fewer blocks than it has",
       [](ubi_editor *u) { u->edit_record(1, [](uint8_t *r) { ubi_editor::put32(r, 1); }); },
       "invalid ubi layout\n"},
      {"rootfs squashfs claims more bytes than the volume holds",
       [](ubi_editor *u) { ubi_editor::put32(u->data(u->find(1, 0)) + 44, 1); },
       "rootfs sha1 mismatch\n"},
      {"kernel volume renamed", [](ubi_editor *u) { u->edit_record(0, [](uint8_t *r) { r[16 + 5] = 'x'; }); },
       "unknown kernel volume id\n"},
      {"a newer copy of rootfs block 0 with other data",
       [](ubi_editor *u) {
         size_t at = u->find(1, 0);
         std::vector<uint8_t> copy(u->peb(at), u->peb(at) + ubi_editor::PEB);
         u->bytes.insert(u->bytes.end(), copy.begin(), copy.end());
         size_t last = u->bytes.size() / ubi_editor::PEB - 1;
         // With two blocks for the same volume and logical number, the one with the higher word at
         // +44 is taken: raised by 100 here, the flipped copy wins and the SHA-1 fails; in the
         // next case the original has 1000 and the copy 500, so the altered copy is ignored and
         // the image stays valid.
         ubi_editor::put32(u->vid(last) + 44, be32_at(u->vid(last) + 44) + 100);
         u->seal_vid(last);
         u->data(last)[200] ^= 1;
       },
       "rootfs sha1 mismatch\n"},
      {"an older copy of rootfs block 0 with other data",
       [](ubi_editor *u) {
         size_t at = u->find(1, 0);
         ubi_editor::put32(u->vid(at) + 44, 1000);
         u->seal_vid(at);
         std::vector<uint8_t> copy(u->peb(at), u->peb(at) + ubi_editor::PEB);
         u->bytes.insert(u->bytes.end(), copy.begin(), copy.end());
         size_t last = u->bytes.size() / ubi_editor::PEB - 1;
         ubi_editor::put32(u->vid(last) + 44, 500);
         u->seal_vid(last);
         u->data(last)[200] ^= 1;
       },
       nullptr},
  };
  for (const ubi_case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits a fresh copy of the fixture, so edits never pile up across cases.
    ubi_editor editor{bytes_of("ubi-fit")};
    c.edit(&editor);
    std::string errors = verify_errors(editor.bytes);
    if (c.error) EXPECT_THAT(errors, ::testing::HasSubstr(c.error));
    else EXPECT_THAT(errors, ::testing::HasSubstr("VALID"));
  }
}

// Flips every bit of `ranges` (and a sample of `payload` bits) one at a time
// and verifies each result. A flip is refused when the file is no longer
// recognised as valid. A flip that is accepted must leave everything the
// writer and the check take from the file unchanged (the kernel, root
// file-system and whole-file data and the revision); `accepted_ranges`
// returns the number of accepted flips.
struct flip_report {
  // tried counts flips made, refused those verify turned down, and harmful those accepted with a
  // changed summary; the rest were accepted with nothing changed.
  size_t tried = 0, refused = 0, harmful = 0;
};

// What the device takes from a valid file, per format: the data of each
// type, except that where the data is the whole file, the parts that the
// boot loader and the kernel read (sub-images, volumes, the squashfs's used
// bytes); and the revision. "" for a refused file.
std::string span_text(const uint8_t *data, size_t length) {
  // Builds the string from an explicit length, so zero bytes in the data are kept.
  return std::string(reinterpret_cast<const char *>(data), length);
}

// For these two formats the data is the whole file, so the summary takes only what is booted: for
// fit-squashfs the kernel and info sub-images and the squashfs's used bytes after the tree, whose
// length is the big-endian total size at offset 4; for UBI each volume trimmed to its image, so
// flips in padding count as harmless.
std::string content_of_whole_file(const format_handler *handler, const image_file &file) {
  if (handler->format == FORMAT_FIT_SQUASHFS) {
    image_data kernel, info;
    fit_subimage(file.data, "kernel", &kernel);
    fit_subimage(file.data, "info", &info);
    size_t tree = be32_at(file.data + 4);
    return span_text(kernel.data, kernel.length) + span_text(info.data, info.length) +
           span_text(file.data + tree, size_t(squashfs_used_at(file.data + tree, file.length - tree)));
  }
  ubi_image image;
  ubi_read(file.data, file.length, &image);
  std::vector<uint8_t> kernel = ubi_volume_bytes(image.kernel), rootfs = ubi_volume_bytes(image.rootfs);
  size_t total = 0;
  if (fit_has_header(kernel.data(), kernel.size(), &total)) kernel.resize(total);
  else kernel.resize(64 + be32_at(kernel.data() + 12));  // the legacy image
  rootfs.resize(size_t(squashfs_used_at(rootfs.data(), rootfs.size())));
  return span_text(kernel.data(), kernel.size()) + span_text(rootfs.data(), rootfs.size());
}

// Returns "" for a refused file; otherwise the format number, then each part or "-" where a type
// has no data, then the revision, joined by "|", so two results can be compared as plain strings.
std::string digest_of_file(const image_file &file) {
  const format_handler *handler = update_find_handler(update_detect_format(file));
  if (!handler || handler->verify(file) != 0) return "";
  std::string summary = std::to_string(handler->format);
  if (handler->format == FORMAT_FIT_SQUASHFS || handler->format == FORMAT_UBI) {
    summary += "|" + content_of_whole_file(handler, file);
  } else {
    for (int type : {IMAGE_TYPE_KERNEL, IMAGE_TYPE_MULTI, IMAGE_TYPE_FILESYSTEM}) {
      image_data data;
      summary += handler->data(file, type, &data) ? "|" + span_text(data.data, data.length) : "|-";
    }
  }
  std::string revision;
  handler->revision(file, &revision);
  return summary + "|" + revision;
}

flip_report flip_bits(const std::vector<uint8_t> &original, const std::vector<std::pair<size_t, size_t>> &ranges,
                      size_t step_bits = 1) {
  flip_report report;
  // The unflipped file must be valid, or every flip would look refused.
  std::string reference = digest_of_file(file_of(original));
  EXPECT_NE(reference, "");
  std::vector<uint8_t> bytes = original;
  for (auto [from, to] : ranges) {
    // Sampling steps of 97 bits advance 12 bytes and one bit position each time (97 = 12 * 8 + 1),
    // so the samples cover every bit position within a byte.
    for (size_t bit = from * 8; bit < to * 8; bit += step_bits) {
      bytes[bit / 8] ^= uint8_t(1 << (bit % 8));
      std::string result = digest_of_file(file_of(bytes));
      report.tried++;
      if (result.empty()) report.refused++;
      else if (result != reference) {
        report.harmful++;
        if (getenv("FLIP_DEBUG")) std::printf("accepted flip at byte %zu bit %zu\n", bit / 8, bit % 8);
      }
      // The second XOR restores the bit, so each trial differs from the original in exactly one
      // bit.
      bytes[bit / 8] ^= uint8_t(1 << (bit % 8));
    }
  }
  return report;
}

// Prints one table line per part; the assertions are made by the callers.
void print_flips(const char *format, const char *part, const flip_report &report) {
  std::printf("bit flips %-14s %-40s refused %zu of %zu, accepted with changed data %zu\n", format, part,
              report.refused, report.tried, report.harmful);
}

class UpdateBitFlips : public UpdateFormats {
 protected:
  // Verbose output is turned off in this process, where the thousands of verifications run, unlike
  // in errors_of.
  void SetUp() override { update_set_verbose(false); }
};

TEST_F(UpdateBitFlips, LegacyEveryHeaderBitAndSampledPayload) {
  std::vector<uint8_t> bytes = bytes_of("legacy");
  // All 64 header bytes are flipped and every flip must be refused, as must every sampled payload
  // flip.
  flip_report header = flip_bits(bytes, {{0, 64}});
  flip_report payload = flip_bits(bytes, {{64, bytes.size()}}, 97);
  print_flips("legacy", "header (64 bytes)", header);
  print_flips("legacy", "payload, every 97th bit", payload);
  EXPECT_EQ(header.refused, header.tried);
  EXPECT_EQ(payload.refused, payload.tried);
}

TEST_F(UpdateBitFlips, CvimgEveryHeaderBitAndSampledPayload) {
  std::vector<uint8_t> bytes = bytes_of("cvimg");
  // Offset of the revision block at the end of the file.
  size_t block = bytes.size() - CVIMG_REVISION_SIZE;
  // Bytes 4 to 11 (start and burn address) are outside every checksum of the layout.
  flip_report header = flip_bits(bytes, {{0, 4}, {12, 16}});
  // The address flips are printed but not asserted.
  flip_report addresses = flip_bits(bytes, {{4, 12}});
  flip_report revision = flip_bits(bytes, {{block, bytes.size()}});
  flip_report payload = flip_bits(bytes, {{16, block}}, 97);
  print_flips("cvimg", "header signature and length", header);
  print_flips("cvimg", "header addresses (unchecked by format)", addresses);
  print_flips("cvimg", "revision block (134 bytes)", revision);
  print_flips("cvimg", "payload, every 97th bit", payload);
  EXPECT_EQ(header.refused, header.tried);
  EXPECT_EQ(revision.refused, revision.tried);
  EXPECT_EQ(payload.refused, payload.tried);
}

TEST_F(UpdateBitFlips, FitHeaderAndSampledPayload) {
  for (const char *name : {"fit", "fit-squashfs"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = bytes_of(name);
    image_data kernel;
    ASSERT_TRUE(fit_subimage(bytes.data(), "kernel", &kernel));
    // The kernel's offset is its data pointer's distance from the start of the buffer, as
    // fit_subimage points into the file.
    size_t kernel_at = size_t(kernel.data - bytes.data());
    // The 40 bytes are the device tree header; flips there may be accepted, but none may change
    // what the device takes.
    flip_report header = flip_bits(bytes, {{0, 40}});
    flip_report payload = flip_bits(bytes, {{kernel_at, kernel_at + kernel.length}}, 97);
    print_flips(name, "device tree header (40 bytes)", header);
    print_flips(name, "kernel data, every 97th bit", payload);
    EXPECT_EQ(header.harmful, 0u);
    EXPECT_EQ(payload.refused, payload.tried);
  }
  std::vector<uint8_t> bytes = bytes_of("fit-squashfs");
  // The squashfs starts at the tree's total size and is flipped only across its used bytes.
  size_t tree = be32_at(bytes.data() + 4);
  size_t used = size_t(squashfs_used_at(bytes.data() + tree, bytes.size() - tree));
  flip_report squashfs = flip_bits(bytes, {{tree, tree + used}}, 97);
  print_flips("fit-squashfs", "squashfs used bytes, every 97th bit", squashfs);
  EXPECT_EQ(squashfs.refused, squashfs.tried);
}

TEST_F(UpdateBitFlips, TarEveryHeaderBitAndSampledPayload) {
  for (const char *name : {"tar-legacy", "tar-fit"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = bytes_of(name);
    std::vector<std::pair<size_t, size_t>> headers;
    // Headers are the 512-byte blocks with "ustar" at offset 257; exactly three are expected, for
    // CONTROL, kernel and rootfs, in that order.
    for (size_t at = 0; at + 512 <= bytes.size(); at += 512)
      if (std::memcmp(bytes.data() + at + 257, "ustar", 5) == 0) headers.push_back({at, at + 512});
    ASSERT_EQ(headers.size(), 3u);
    flip_report header = flip_bits(bytes, headers);
    flip_report kernel = flip_bits(bytes, {{headers[1].second, headers[2].first}}, 97);
    // The rootfs range stops 1024 bytes before the end of the file.
    flip_report rootfs = flip_bits(bytes, {{headers[2].second, bytes.size() - 1024}}, 97);
    print_flips(name, "entry headers (3 x 512 bytes)", header);
    print_flips(name, "kernel entry, every 97th bit", kernel);
    print_flips(name, "rootfs entry and padding, every 97th bit", rootfs);
    EXPECT_EQ(header.harmful, 0u);
    EXPECT_EQ(rootfs.harmful, 0u);
    // A FIT kernel is written whole; its tree properties outside the hashed
    // data (description, addresses) are covered by no hash of the format.
    if (std::string(name) == "tar-legacy") {
      EXPECT_EQ(kernel.harmful, 0u);
    }
  }
}

TEST_F(UpdateBitFlips, TargzHeaderAndSampledStream) {
  std::vector<uint8_t> bytes = bytes_of("targz");
  // The first 10 bytes are the gzip header; the stream is sampled every 31st bit, which also moves
  // one bit position per step since 31 mod 8 is 7.
  flip_report header = flip_bits(bytes, {{0, 10}});
  flip_report stream = flip_bits(bytes, {{10, bytes.size()}}, 31);
  print_flips("targz", "gzip header (10 bytes)", header);
  print_flips("targz", "deflate stream and trailer, every 31st bit", stream);
  EXPECT_EQ(header.harmful, 0u);
  EXPECT_EQ(stream.harmful, 0u);
}

TEST_F(UpdateBitFlips, UbiEveryHeaderBitAndSampledPayload) {
  for (const char *name : {"ubi-fit", "ubi-legacy"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = bytes_of(name);
    const size_t peb = 16384;
    // The file must be a whole number of 16 KiB blocks for the block walk below.
    ASSERT_EQ(bytes.size() % peb, 0u);
    std::vector<std::pair<size_t, size_t>> headers, records, data;
    for (size_t at = 0; at < bytes.size(); at += peb) {
      // Each block contributes its 64-byte erase-count header and its 64-byte VID header;
      // layout-volume blocks contribute their first three 172-byte records, and other blocks
      // contribute their data up to the block's end.
      size_t vid = be32_at(bytes.data() + at + 16), data_at = be32_at(bytes.data() + at + 20);
      headers.push_back({at, at + 64});
      headers.push_back({at + vid, at + vid + 64});
      if (be32_at(bytes.data() + at + vid + 8) == UBI_LAYOUT_VOLUME_ID)
        records.push_back({at + data_at, at + data_at + 3 * 172});
      else
        data.push_back({at + data_at, at + peb});
    }
    flip_report header = flip_bits(bytes, headers);
    flip_report table = flip_bits(bytes, records);
    // A step of 997 bits keeps the volume data sample small while still moving the bit position
    // within the byte at each step.
    flip_report payload = flip_bits(bytes, data, 997);
    print_flips(name, "EC and VID headers of every block", header);
    print_flips(name, "volume table records 0-2, both copies", table);
    print_flips(name, "volume data, every 997th bit", payload);
    EXPECT_EQ(header.refused, header.tried);
    EXPECT_EQ(table.refused, table.tried);
    // A legacy kernel volume carries no digest of the rootfs volume.
    if (std::string(name) == "ubi-fit") {
      EXPECT_EQ(payload.harmful, 0u);
    }
  }
}

// The rows show the rules: the board text must match the image revision's end case for case
// ("Reva" and "RevB" fail), the second file is read only when the first is missing, and a missing
// or empty board gives CHECK_MISMATCH; a match returns the image type.
TEST_F(UpdateFormats, CheckAgainstTheBoardFile) {
  const std::string &dir = files->dir.path();
  std::string board = dir + "/board", legacy_board = dir + "/legacy-board", missing = dir + "/missing";
  std::vector<uint8_t> fit = bytes_of("fit");
  std::vector<uint8_t> reva = bytes_of("legacy");
  std::vector<uint8_t> lower = fixture_read(fixture_legacy(dir, "Tandorix25_32M-Reva"));
  struct check_case {
    const char *board_text;  // nullptr: no board file
    const char *legacy_text;
    const std::vector<uint8_t> *image;
    int expected;
  } cases[] = {
      {"RevA\n", nullptr, &fit, IMAGE_TYPE_MULTI},
      {"RevA\n", nullptr, &reva, IMAGE_TYPE_KERNEL},
      {"RevA\n", nullptr, &lower, CHECK_MISMATCH},
      {"RevB", nullptr, &fit, CHECK_MISMATCH},
      {nullptr, "RevA", &fit, IMAGE_TYPE_MULTI},
      {nullptr, nullptr, &fit, CHECK_MISMATCH},
      {"\n", nullptr, &fit, CHECK_MISMATCH},
  };
  for (const check_case &c : cases) {
    SCOPED_TRACE(std::string(c.board_text ? c.board_text : "-") + " / " + (c.legacy_text ? c.legacy_text : "-"));
    // Both board files are removed each time, so a file from an earlier row cannot decide this
    // one.
    fixture_run("rm -f '" + board + "' '" + legacy_board + "'");
    if (c.board_text) fixture_run("printf '" + std::string(c.board_text) + "' > '" + board + "'");
    if (c.legacy_text) fixture_run("printf '" + std::string(c.legacy_text) + "' > '" + legacy_board + "'");
    const char *boards[] = {board.c_str(), legacy_board.c_str()};
    image_file file = file_of(*c.image);
    EXPECT_EQ(update_check_image(file, update_find_handler(update_detect_format(file)), boards), c.expected);
  }
  std::vector<uint8_t> broken = fit;
  broken[fit.size() / 2] ^= 4;
  // The first board file still holds "\n" from the last row, and the second does not exist.
  const char *boards[] = {board.c_str(), missing.c_str()};
  std::string errors = errors_of([&] {
    image_file file = file_of(broken);
    // The broken FIT gives CHECK_INVALID, not CHECK_MISMATCH, though the board holds no revision,
    // so verification is decided before the board is read.
    EXPECT_EQ(update_check_image(file, &FIT_HANDLER, boards), CHECK_INVALID);
  });
  EXPECT_THAT(errors, ::testing::HasSubstr("failed to verify\n"));
  errors = errors_of([&] {
    image_file file = file_of(lower);
    // With a valid image and only "\n" to read, the check reports that it cannot find the running
    // revision.
    update_check_image(file, update_find_handler(FORMAT_LEGACY), boards);
  });
  EXPECT_THAT(errors, ::testing::HasSubstr("failed to identify running revision\n"));
}

}  // namespace
