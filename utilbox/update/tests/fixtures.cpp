/*
 * Builds firmware test fixtures on disk: repeatable pseudo-random bytes, a squashfs tree, legacy
 * and FIT images made by mkimage, a FIT followed by a raw squashfs, tar and targz containers, a
 * cvimg image and UBI images made by ubinize. Each builder writes into `dir` and returns the path
 * it made. Several builders read files that earlier ones left there, so fixture_kernel
 * ("kernel.bin") and fixture_squashfs ("rootfs.sqfs") must run first. Every shell command goes
 * through fixture_run, which aborts the test process on a nonzero status, as fixture_write does on
 * a failed write.
 */
#include "fixtures.h"

#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Each byte becomes two lowercase hex digits and a blank, so {0xAB, 0x01} gives "ab 01 ". That is
// the body of a device-tree byte array "[...]". `part` holds the three characters plus the NUL.
std::string hex_bytes(const uint8_t *data, size_t length) {
  std::string text;
  char part[4];
  for (size_t i = 0; i < length; i++) {
    std::snprintf(part, sizeof part, "%02x ", data[i]);
    text += part;
  }
  return text;
}

void write_text(const std::string &path, const std::string &text) {
  fixture_write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Reads a little-endian 32-bit word; `at + 4` must not pass the end, since operator[] does no
// bounds check.
uint32_t le32_of(const std::vector<uint8_t> &bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// Big-endian stores into bytes that already exist; the vector is never grown here.
void put_be16(std::vector<uint8_t> *out, size_t at, uint16_t value) {
  (*out)[at] = uint8_t(value >> 8);
  (*out)[at + 1] = uint8_t(value);
}

void put_be32(std::vector<uint8_t> *out, size_t at, uint32_t value) {
  put_be16(out, at, uint16_t(value >> 16));
  put_be16(out, at + 2, uint16_t(value));
}

// Sums big-endian 16-bit words modulo 2^16 and ignores an odd last byte. For example, 01 02 03 04
// gives 0x0102 + 0x0304 = 0x0406. The callers store the negated sum in a zeroed word inside the
// range, so the whole range then sums to zero.
uint16_t word_sum(const std::vector<uint8_t> &bytes, size_t from, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(bytes[from + i]) << 8 | bytes[from + i + 1];
  return uint16_t(sum);
}

}  // namespace

// A xorshift generator: the same seed always gives the same bytes, and each byte is bits 11 to 18
// of the state. Seed 1 (kernel) and seed 2 (squashfs content) give different data.
std::vector<uint8_t> fixture_bytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t &byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = uint8_t(state >> 11);
  }
  return bytes;
}

// trunc drops the tail of a longer earlier file. The single check after write() also catches a
// file that failed to open.
void fixture_write(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "fixture: cannot write '%s'\n", path.c_str());
    std::abort();
  }
}

// An unreadable or missing file yields an empty vector rather than an error.
std::vector<uint8_t> fixture_read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// mkimage stamps its images with the time; a fixed time makes two images of
// the same content equal, however slowly the tests run.
#define MKIMAGE "SOURCE_DATE_EPOCH=1700000000 mkimage "

void fixture_run(const std::string &command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "fixture: failed: %s\n", command.c_str());
    std::abort();
  }
}

// Every later builder that includes a kernel reads this "kernel.bin" from `dir`.
std::string fixture_kernel(const std::string &dir, size_t length) {
  std::string path = dir + "/kernel.bin";
  fixture_write(path, fixture_bytes(length, 1));
  return path;
}

// The squashfs holds etc/data and etc/board ("RevA"). All-root ownership, mkfs time 0 and no
// compression keep the image the same from build to build.
std::string fixture_squashfs(const std::string &dir, size_t content_length) {
  fixture_run("mkdir -p '" + dir + "/rootdir/etc'");
  fixture_write(dir + "/rootdir/etc/data", fixture_bytes(content_length, 2));
  write_text(dir + "/rootdir/etc/board", "RevA\n");
  std::string path = dir + "/rootfs.sqfs";
  fixture_run("mksquashfs '" + dir + "/rootdir' '" + path +
              "' -noappend -quiet -all-root -mkfs-time 0 -noI -noD -noF -noX >/dev/null");
  return path;
}

// The revision becomes the image name (-n), and "kernel.bin" is the payload, uncompressed.
std::string fixture_legacy(const std::string &dir, const std::string &revision) {
  std::string path = dir + "/legacy.img";
  fixture_run(MKIMAGE "-A arm64 -O linux -T kernel -C none -a 0x80000 -e 0x80000 -n '" + revision + "' -d '" +
              dir + "/kernel.bin' '" + path + "' >/dev/null");
  return path;
}

// `algos` is a list of names separated by blanks, each turned into hash-N with N counting from 1,
// so "sha1 sha256" gives hash-1 sha1 and hash-2 sha256. An empty string adds no hash node. With
// `rootfs`, the squashfs is added as a filesystem image with a sha256 hash, but conf-1 still names
// only the kernel.
std::string fixture_fit(const std::string &dir, const std::string &revision, const std::string &algos,
                        bool rootfs, const std::string &name) {
  std::string its = "/dts-v1/;\n/ {\n  description = \"" + revision +
                    "\";\n  #address-cells = <1>;\n  images {\n"
                    "    kernel {\n      description = \"kernel\";\n      data = /incbin/(\"" +
                    dir + "/kernel.bin\");\n      type = \"kernel\";\n      arch = \"arm64\";\n"
                    "      os = \"linux\";\n      compression = \"none\";\n      load = <0x80000>;\n"
                    "      entry = <0x80000>;\n";
  int index = 1;
  for (size_t at = 0; at < algos.size();) {
    size_t end = algos.find(' ', at);
    if (end == std::string::npos) end = algos.size();
    its += "      hash-" + std::to_string(index++) + " { algo = \"" + algos.substr(at, end - at) + "\"; };\n";
    at = end + 1;
  }
  its += "    };\n";
  if (rootfs)
    its += "    rootfs {\n      description = \"root\";\n      data = /incbin/(\"" + dir +
           "/rootfs.sqfs\");\n      type = \"filesystem\";\n      arch = \"arm64\";\n"
           "      compression = \"none\";\n      hash-1 { algo = \"sha256\"; };\n    };\n";
  its += "  };\n  configurations {\n    default = \"conf-1\";\n    conf-1 { kernel = \"kernel\"; };\n  };\n};\n";
  write_text(dir + "/" + name + ".its", its);
  std::string path = dir + "/" + name;
  fixture_run(MKIMAGE "-f '" + dir + "/" + name + ".its' '" + path + "' >/dev/null");
  return path;
}

// A 160-byte block: 0xFEEDFACE big-endian at 0 and the revision at 4, cut to 127 bytes so a NUL
// always follows it. At 132 comes the SHA-1 of the squashfs prefix whose length is the
// little-endian word at squashfs offset 40.
std::vector<uint8_t> fixture_info(const std::string &revision, const std::string &squashfs_path) {
  std::vector<uint8_t> squashfs = fixture_read(squashfs_path);
  std::vector<uint8_t> info(160, 0);
  put_be32(&info, 0, 0xFEEDFACE);
  std::memcpy(info.data() + 4, revision.data(), std::min<size_t>(revision.size(), 127));
  SHA1(squashfs.data(), le32_of(squashfs, 40), info.data() + 132);
  return info;
}

// A FIT with a kernel image and the info block as a firmware image, both hashed with sha1; the
// squashfs is then appended raw after the FIT.
std::string fixture_fit_squashfs(const std::string &dir, const std::string &revision) {
  fixture_write(dir + "/info.bin", fixture_info(revision, dir + "/rootfs.sqfs"));
  std::string its = "/dts-v1/;\n/ {\n  description = \"" + revision +
                    "\";\n  #address-cells = <1>;\n  images {\n"
                    "    kernel {\n      data = /incbin/(\"" + dir + "/kernel.bin\");\n"
                    "      type = \"kernel\";\n      arch = \"arm64\";\n      os = \"linux\";\n"
                    "      compression = \"none\";\n      hash-1 { algo = \"sha1\"; };\n    };\n"
                    "    info {\n      data = /incbin/(\"" + dir + "/info.bin\");\n"
                    "      type = \"firmware\";\n      arch = \"arm64\";\n      compression = \"none\";\n"
                    "      hash-1 { algo = \"sha1\"; };\n    };\n  };\n"
                    "  configurations {\n    default = \"conf-1\";\n    conf-1 { kernel = \"kernel\"; };\n  };\n};\n";
  write_text(dir + "/fs.its", its);
  fixture_run(MKIMAGE "-f '" + dir + "/fs.its' '" + dir + "/fs.itb' >/dev/null");
  std::string path = dir + "/fit-squashfs.img";
  fixture_run("cat '" + dir + "/fs.itb' '" + dir + "/rootfs.sqfs' > '" + path + "'");
  return path;
}

// A ustar archive holding CONTROL, kernel and rootfs in that order, with fixed owner and time.
// CONTROL holds BOARD=<revision> and the sha256sum of the rootfs copy. The kernel is a legacy
// image or a FIT without rootfs, carrying the revision.
std::string fixture_tar(const std::string &dir, const std::string &revision, bool fit_kernel) {
  std::string tree = dir + "/tar-tree";
  fixture_run("rm -rf '" + tree + "' && mkdir -p '" + tree + "'");
  std::string kernel = fit_kernel ? fixture_fit(dir, revision, "sha1", false, "tar-kernel.itb")
                                  : fixture_legacy(dir, revision);
  fixture_run("cp '" + kernel + "' '" + tree + "/kernel' && cp '" + dir + "/rootfs.sqfs' '" + tree + "/rootfs'");
  fixture_run("cd '" + tree + "' && printf 'BOARD=%s\\nROOTFS_SHA256=%s\\n' '" + revision +
              "' \"$(sha256sum rootfs | cut -d' ' -f1)\" > CONTROL");
  std::string path = dir + (fit_kernel ? "/fit.tar" : "/legacy.tar");
  fixture_run("tar --format=ustar --owner=0 --group=0 --mtime=@0 -C '" + tree + "' -cf '" + path +
              "' CONTROL kernel rootfs");
  return path;
}

// FWHW_FILE ("product=<product>") comes first, then "<product>-fw.bin", a legacy image named with
// the product. The -n option of gzip leaves the name and time out of the header, so the output is
// repeatable.
std::string fixture_targz(const std::string &dir, const std::string &product) {
  std::string tree = dir + "/targz-tree";
  fixture_run("rm -rf '" + tree + "' && mkdir -p '" + tree + "'");
  fixture_run("cp '" + fixture_legacy(dir, product) + "' '" + tree + "/" + product + "-fw.bin'");
  write_text(tree + "/FWHW_FILE", "product=" + product + "\n");
  std::string path = dir + "/firmware.tar.gz";
  fixture_run("tar --owner=0 --group=0 --mtime=@0 -C '" + tree + "' -cf - FWHW_FILE '" + product +
              "-fw.bin' | gzip -n -9 > '" + path + "'");
  return path;
}

std::string fixture_cvimg(const std::string &dir, const std::string &revision) {
  std::vector<uint8_t> kernel = fixture_read(dir + "/kernel.bin");
  // The kernel is padded to an even length, plus one checksum word; a 5-byte kernel gives 6 + 2 =
  // 8.
  size_t payload = (kernel.size() + 1) / 2 * 2 + 2;  // even, and the checksum word
  // A 16-byte header, then the payload, then a 134-byte trailing block.
  std::vector<uint8_t> image(16 + payload + 134, 0);
  std::memcpy(image.data(), "cs6c", 4);
  put_be32(&image, 4, 0x80000000);
  put_be32(&image, 8, 0x00020000);
  put_be32(&image, 12, uint32_t(payload));
  std::memcpy(image.data() + 16, kernel.data(), kernel.size());
  // The checksum word is still zero while summing, so storing the negated sum makes the payload's
  // words sum to zero.
  put_be16(&image, 16 + payload - 2, uint16_t(-word_sum(image, 16, payload)));
  size_t block = 16 + payload;
  // Trailing block: magic at 0, checksum at 4, revision from 6; its checksum is taken over all 134
  // bytes in the same way.
  put_be32(&image, block, 0xFACEFEED);
  std::memcpy(image.data() + block + 6, revision.data(), std::min<size_t>(revision.size(), 127));
  put_be16(&image, block + 4, uint16_t(-word_sum(image, block, 134)));
  std::string path = dir + "/image.cvimg";
  fixture_write(path, image);
  return path;
}

// Two dynamic volumes, kernel (id 0) and rootfs (id 1). `geometry` is passed to ubinize unchanged
// as options, and -Q fixes the image sequence number.
std::string fixture_ubi(const std::string &dir, const std::string &revision, bool fit_kernel,
                        const std::string &geometry) {
  std::string kernel_volume = dir + (fit_kernel ? "/ubi-kernel.dtb" : "/ubi-kernel.img");
  if (fit_kernel) {
    std::vector<uint8_t> kernel = fixture_read(dir + "/kernel.bin");
    std::vector<uint8_t> info = fixture_info(revision, dir + "/rootfs.sqfs");
    fixture_write(dir + "/ubi-info.bin", info);
    // The SHA-1 values are computed here and written into the source as literal hash values for
    // kernel@1 and info@1.
    uint8_t kernel_sha1[20], info_sha1[20];
    SHA1(kernel.data(), kernel.size(), kernel_sha1);
    SHA1(info.data(), info.size(), info_sha1);
    write_text(dir + "/ubi-kernel.dts",
               "/dts-v1/;\n/ {\n  kernel@1 {\n    data = /incbin/(\"" + dir +
                   "/kernel.bin\");\n    hash@2 { algo = \"sha1\"; value = [" + hex_bytes(kernel_sha1, 20) +
                   "]; };\n  };\n  info@1 {\n    data = /incbin/(\"" + dir +
                   "/ubi-info.bin\");\n    hash@2 { algo = \"sha1\"; value = [" + hex_bytes(info_sha1, 20) +
                   "]; };\n  };\n};\n");
    fixture_run("dtc -q -I dts -O dtb -o '" + kernel_volume + "' '" + dir + "/ubi-kernel.dts'");
  } else {
    fixture_run("cp '" + fixture_legacy(dir, revision) + "' '" + kernel_volume + "'");
  }
  write_text(dir + "/ubinize.cfg", "[kernel]\nmode=ubi\nimage=" + kernel_volume +
                                       "\nvol_id=0\nvol_type=dynamic\nvol_name=kernel\n"
                                       "[rootfs]\nmode=ubi\nimage=" + dir + "/rootfs.sqfs" +
                                       "\nvol_id=1\nvol_type=dynamic\nvol_name=rootfs\n");
  std::string path = dir + (fit_kernel ? "/fit.ubi" : "/legacy.ubi");
  fixture_run("ubinize -o '" + path + "' " + geometry + " -Q 1 '" + dir + "/ubinize.cfg' >/dev/null");
  return path;
}
