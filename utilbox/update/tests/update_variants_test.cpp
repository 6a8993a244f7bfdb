// The firmware reader against the variants of each container that the real
// tools write: gzip and pigz at their levels and in several members, GNU tar
// in each of its forms and Python's pax writer, squashfs with every
// compressor mksquashfs offers, UBI images for NAND flash of 2 KiB and 4 KiB
// pages with and without sub-pages, legacy images of every type and
// compression mkimage makes, and FIT images with every hash mkimage puts in
// them. The expectation of each row is the verdict of a real tool on the
// file (gzip -t, tar -t, unsquashfs -l, mkimage -l, an independent reader of
// FIT hashes in Python, or an independent reader of UBI images in Python,
// whose volumes must also be the ones ours reads out); a few damaged
// files show that the tools and the reader can refuse. The test prints the
// table: variant, the tool's verdict, ours.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "child.h"
#include "detect.h"
#include "fixtures.h"
#include "ubi.h"
#include "update-log.h"

namespace {

// Checks every hash of every sub-image of each FIT named on its command
// line with Python's own digests, reading the device tree from its
// published layout; prints "valid" or "invalid" for each.
const char FIT_HASH_READER[] = R"(import binascii, hashlib, struct, sys, zlib
def verdict(b):
    magic, total, off_struct, off_strings = struct.unpack('>IIII', b[:16])
    if magic != 0xd00dfeed or total > len(b):
        return False
    def name_at(off):
        return b[off:b.index(b'\0', off)].decode()
    pos, path, props = off_struct, [], {}
    while True:
        token, = struct.unpack('>I', b[pos:pos + 4]); pos += 4
        if token == 1:
            path.append(name_at(pos)); pos = (pos + len(path[-1]) + 1 + 3) & ~3
            props['/'.join(path)] = {}
        elif token == 2:
            path.pop()
        elif token == 3:
            length, name = struct.unpack('>II', b[pos:pos + 8]); pos += 8
            props['/'.join(path)][name_at(off_strings + name)] = b[pos:pos + length]
            pos = (pos + length + 3) & ~3
        elif token == 9:
            break
        elif token != 4:
            return False
    hashes = [(node, p) for node, p in props.items()
              if node.count('/') == 3 and node.startswith('/images/') and node.rsplit('/', 1)[1].startswith('hash')]
    return bool(hashes) and all(digest(p['algo'].rstrip(b'\0').decode(), props[node.rsplit('/', 1)[0]]['data'])
                                == p['value'] for node, p in hashes)
def digest(algo, data):
    if algo == 'crc32':
        return struct.pack('>I', zlib.crc32(data))
    if algo == 'crc16-ccitt':
        return struct.pack('>H', binascii.crc_hqx(data, 0))
    return hashlib.new(algo, data).digest()
for path in sys.argv[1:]:
    try:
        good = verdict(open(path, 'rb').read())
    except (IndexError, KeyError, ValueError, struct.error):
        good = False
    print('valid' if good else 'invalid')
)";

// Reads the UBI image named first on its command line as the flash would
// hold it: every erase-counter header ("UBI#") and volume identifier header
// ("UBI!") at the offsets the headers give, with their CRC-32s; the copies
// of the volume table in the layout volume and the CRC of each record; each
// volume's logical blocks in order, a static volume's data CRC and block
// count, a dynamic volume's unwritten blocks read as erased. Prints "valid"
// and writes each volume to "<second argument>.<volume name>", or prints
// "invalid" and the fault.
const char UBI_READER[] = R"(import struct, sys, zlib
def crc(b):
    return zlib.crc32(b) ^ 0xFFFFFFFF
def volumes(b):
    ec = b[:64]
    if ec[:4] != b'UBI#':
        raise ValueError('no erase counter header')
    vid_at, data_at = struct.unpack('>II', ec[16:24])
    peb = next(at for at in range(64, len(b) - 3, 64) if b[at:at + 4] == b'UBI#') if len(b) > 64 else len(b)
    if len(b) % peb:
        raise ValueError('not whole eraseblocks')
    blocks, tables = {}, []
    for at in range(0, len(b), peb):
        block = b[at:at + peb]
        magic, version = struct.unpack('>4sB', block[:5])
        vid_at, data_at, seq = struct.unpack('>III', block[16:28])
        if magic != b'UBI#' or version != 1 or crc(block[:60]) != struct.unpack('>I', block[60:64])[0]:
            raise ValueError('erase counter header at %d' % at)
        if not 64 <= vid_at <= data_at - 64 or data_at >= peb:
            raise ValueError('header offsets at %d' % at)
        vid = block[vid_at:vid_at + 64]
        if vid == b'\xff' * 64:
            continue
        magic, version, vtype, copy, compat, vol, lnum, size, used, pad, dcrc, sqnum = struct.unpack(
            '>4sBBBBII4xIIII4xQ', vid[:48])
        if magic != b'UBI!' or version != 1 or crc(vid[:60]) != struct.unpack('>I', vid[60:64])[0]:
            raise ValueError('volume id header at %d' % at)
        data = block[data_at:peb - pad]
        if vtype == 2 or copy:
            if size > len(data) or crc(data[:size]) != dcrc:
                raise ValueError('data crc at %d' % at)
        if vtype == 2:
            data = data[:size]
        if vol == 0x7FFFEFFF:
            tables.append(data)
            continue
        old = blocks.setdefault(vol, {}).get(lnum)
        if old is None or old[0] < sqnum:
            blocks[vol][lnum] = (sqnum, vtype, used, data)
    if not tables or any(t != tables[0] for t in tables):
        raise ValueError('volume table copies')
    found = {}
    for vol in range(min(128, len(tables[0]) // 172)):
        record = tables[0][vol * 172:vol * 172 + 172]
        if crc(record[:168]) != struct.unpack('>I', record[168:])[0]:
            raise ValueError('volume table record %d' % vol)
        reserved, align, pad, vtype, marker, name_length = struct.unpack('>IIIBBH', record[:16])
        if reserved == 0:
            continue
        lebs = blocks.pop(vol, {})
        if marker or any(lnum >= reserved or leb[1] != vtype for lnum, leb in lebs.items()):
            raise ValueError('volume %d' % vol)
        if vtype == 2:
            used = {leb[2] for leb in lebs.values()}
            if len(used) > 1 or sorted(lebs) != list(range(used.pop() if used else 0)):
                raise ValueError('static volume %d' % vol)
            count = len(lebs)
        else:
            count = reserved
        usable = peb - data_at - pad
        found[record[16:16 + name_length].decode()] = b''.join(
            lebs[lnum][3] if lnum in lebs else b'\xff' * usable for lnum in range(count))
    if blocks:
        raise ValueError('blocks of volumes outside the table')
    return found
try:
    for name, data in volumes(open(sys.argv[1], 'rb').read()).items():
        open(sys.argv[2] + '.' + name, 'wb').write(data)
    print('valid')
except (ValueError, struct.error, StopIteration) as e:
    print('invalid', e)
)";

bool succeeds(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string output_of(const std::string &command) {
  std::string text;
  if (FILE *pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

// The words of the lines after the line containing `header` in a tool's
// list, up to the first line that is not indented (or is empty).
std::vector<std::string> listed_names(const std::string &text, const std::string &header) {
  std::vector<std::string> names;
  size_t at = text.find(header);
  if (at == std::string::npos) return names;
  at = text.find('\n', at);
  while (at != std::string::npos && at + 1 < text.size() && (text[at + 1] == '\t' || text[at + 1] == ' ')) {
    size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    size_t from = line.find_first_not_of(" \t");
    if (from == std::string::npos) break;
    names.push_back(line.substr(from, line.find_first_of(" \t", from) - from));
    at = end;
  }
  return names;
}

// Ours: the file is recognised as `format` and verifies.
bool ours(const std::string &path, int format) {
  std::vector<uint8_t> bytes = fixture_read(path);
  image_file file = {bytes.data(), bytes.size()};
  return update_detect_format(file) == format && update_find_handler(format)->verify(file) == 0;
}

struct variant_row {
  std::string variant;
  bool tool, ours;
};

TEST(UpdateVariants, EachRealToolVariantGetsTheToolsVerdict) {
  update_set_verbose(false);
  temp_dir scratch;
  const std::string &d = scratch.path();
  fixture_kernel(d, 3000);
  fixture_squashfs(d, 20000);
  std::vector<variant_row> rows;
  auto row = [&](const std::string &variant, bool tool, const std::string &path, int format) {
    rows.push_back({variant, tool, ours(path, format)});
  };

  // gzip: the targz firmware's tar compressed by each tool and option.
  fixture_run("gzip -d -c '" + fixture_targz(d, FIXTURE_PRODUCT) + "' > '" + d + "/plain.tar'");
  const std::string tgz = d + "/v.tgz";
  const std::string in = "cd '" + d + "' && ";
  const struct {
    const char *variant, *make;  // the shell command writing v.tgz from plain.tar
  } gzips[] = {
      {"gzip -1", "gzip -1 -c plain.tar > v.tgz"},
      {"gzip -9", "gzip -9 -c plain.tar > v.tgz"},
      {"gzip -n (no name, no time)", "gzip -n -c plain.tar > v.tgz"},
      {"gzip, with name and time", "gzip -c plain.tar > v.tgz"},
      {"gzip, two members", "head -c 5000 plain.tar | gzip > v.tgz && tail -c +5001 plain.tar | gzip -9 >> v.tgz"},
      {"gzip, 4096 zero bytes after it", "gzip -c plain.tar > v.tgz && head -c 4096 /dev/zero >> v.tgz"},
      {"pigz", "pigz -c plain.tar > v.tgz"},
      {"pigz -1", "pigz -1 -c plain.tar > v.tgz"},
      {"pigz -11 (zopfli)", "pigz -11 -c plain.tar > v.tgz"},
      {"pigz -b 32 -p 2 (32 KiB blocks, 2 threads)", "pigz -b 32 -p 2 -c plain.tar > v.tgz"},
      {"pigz, two members", "head -c 5000 plain.tar | pigz > v.tgz && tail -c +5001 plain.tar | pigz >> v.tgz"},
      {"damaged: text after the end", "gzip -c plain.tar > v.tgz && printf 'junk' >> v.tgz"},
      {"damaged: the trailer cut", "gzip -c plain.tar | head -c -4 > v.tgz"},
  };
  for (const auto &g : gzips) {
    fixture_run(in + g.make);
    row(std::string("targz  ") + g.variant, succeeds("gzip -t '" + tgz + "'"), tgz, FORMAT_TARGZ);
  }

  // tar: the tar firmware's entries in each form, with short and long names.
  fixture_tar(d, FIXTURE_REVISION, false);
  const std::string deep = "a-folder-of-the-firmware-build-with-a-name-long-enough-for-this/"
                           "and-one-more-so-that-no-header-holds-the-paths-of-its-entries";
  fixture_run(in + "mkdir -p 'tar-long/" + deep + "' && cp tar-tree/* 'tar-long/" + deep + "'");
  const std::string tar = d + "/v.tar";
  for (const char *form : {"gnu", "oldgnu", "ustar", "posix"}) {
    for (bool long_names : {false, true}) {
      std::string at = long_names ? deep + "/" : "";
      fixture_run(in + "tar --format=" + form + " -C " + (long_names ? "tar-long" : "tar-tree") + " -cf v.tar '" +
                  at + "CONTROL' '" + at + "kernel' '" + at + "rootfs'");
      row(std::string("tar    --format=") + form + (long_names ? ", long names" : ""),
          succeeds("tar -tf '" + tar + "'"), tar, FORMAT_TAR);
    }
  }
  fixture_run(in + "cd tar-tree && python3 -c \"import tarfile; t = tarfile.open('../v.tar', 'w', "
                   "format=tarfile.PAX_FORMAT, pax_headers={'comment': 'firmware'}); "
                   "[t.add(n) for n in ('CONTROL', 'kernel', 'rootfs')]; t.close()\"");
  row("tar    Python tarfile, pax with a global header", succeeds("tar -tf '" + tar + "'"), tar, FORMAT_TAR);
  fixture_run(in + "tar --format=posix -C tar-tree -cf - CONTROL kernel rootfs | head -c 9000 > v.tar");
  row("tar    damaged: --format=posix cut short", succeeds("tar -tf '" + tar + "'"), tar, FORMAT_TAR);
  const struct {
    const char *variant;
    void (*edit)(uint8_t *mtime);  // the first pax record "30 mtime=...", at its keyword
  } pax_edits[] = {
      {"tar    damaged: a pax record without '='", [](uint8_t *mtime) { mtime[5] = '_'; }},
      {"tar    damaged: a pax record longer than its header", [](uint8_t *mtime) { std::memcpy(mtime - 3, "99", 2); }},
  };
  for (const auto &e : pax_edits) {
    fixture_run(in + "tar --format=posix -C tar-tree -cf v.tar CONTROL kernel rootfs");
    std::vector<uint8_t> archive = fixture_read(tar);
    const char *mtime = "mtime=";
    auto at = std::search(archive.begin(), archive.end(), mtime, mtime + 6);
    ASSERT_NE(at, archive.end());
    e.edit(&*at);
    fixture_write(tar, archive);
    row(e.variant, succeeds("tar -tf '" + tar + "'"), tar, FORMAT_TAR);
  }

  // squashfs: the root of a fit-squashfs image made with each compressor;
  // the tool reads the squashfs part that the image carries.
  auto squashfs_row = [&](const std::string &variant, const std::string &image) {
    std::vector<uint8_t> bytes = fixture_read(image);
    size_t tree = size_t(bytes[4]) << 24 | size_t(bytes[5]) << 16 | size_t(bytes[6]) << 8 | bytes[7];
    fixture_run("tail -c +" + std::to_string(tree + 1) + " '" + image + "' > '" + d + "/part.sqfs'");
    row("squashfs " + variant, succeeds("unsquashfs -l '" + d + "/part.sqfs'"), image, FORMAT_FIT_SQUASHFS);
  };
  std::vector<std::string> compressors = listed_names(output_of("mksquashfs -help"), "Compressors available:");
  ASSERT_GE(compressors.size(), 5u) << "mksquashfs lists its compressors";
  std::string image;
  for (const std::string &compressor : compressors) {
    std::string sub = d + "/sq-" + compressor;
    fixture_run("mkdir -p '" + sub + "' && cp '" + d + "/kernel.bin' '" + sub + "' && mksquashfs '" + d +
                "/rootdir' '" + sub + "/rootfs.sqfs' -comp " + compressor +
                " -noappend -quiet -all-root -mkfs-time 0 >/dev/null");
    image = fixture_fit_squashfs(sub, FIXTURE_REVISION);
    squashfs_row("-comp " + compressor, image);
  }
  std::vector<uint8_t> last = fixture_read(image);
  size_t whole = last.size(), tree = size_t(last[4]) << 24 | size_t(last[5]) << 16 | size_t(last[6]) << 8 | last[7];
  fixture_run("head -c " + std::to_string(tree + (whole - tree) / 2) + " '" + image + "' > '" + d + "/cut.img'");
  squashfs_row("damaged: the last image cut short", d + "/cut.img");

  // UBI: ubinize for each flash geometry, with a FIT and a legacy kernel.
  // No tool reads a UBI image outside a flash device: the verdict is that of
  // an independent reader of the UBI layout in Python, and each volume that
  // ours reads out of a valid image (what a write puts on the flash and then
  // reads back) is the volume the reader extracts.
  const std::string ubi_reader = scratch.write("ubi-reader.py", UBI_READER);
  auto ubi_row = [&](const std::string &variant, const std::string &image) {
    const std::string volumes = d + "/extracted";
    fixture_run("rm -f '" + volumes + ".kernel' '" + volumes + ".rootfs'");
    std::string verdict = output_of("python3 '" + ubi_reader + "' '" + image + "' '" + volumes + "'");
    bool valid = verdict == "valid\n";
    if (!valid) std::printf("%s: the reader says %s", variant.c_str(), verdict.c_str());
    row("ubi    " + variant, valid, image, FORMAT_UBI);
    std::vector<uint8_t> bytes = fixture_read(image);
    ubi_image read;
    if (!valid || !ubi_read(bytes.data(), bytes.size(), &read)) return;
    const struct {
      const char *name;
      const std::vector<ubi_span> &blocks;
    } checks[] = {{"kernel", read.kernel}, {"rootfs", read.rootfs}};
    for (const auto &check : checks) {
      std::vector<uint8_t> expected = fixture_read(volumes + "." + check.name), got = ubi_volume_bytes(check.blocks);
      // The blocks of a volume that ubinize leaves unwritten read as erased;
      // ours reads out the written ones.
      if (expected.size() > got.size() &&
          std::all_of(expected.begin() + got.size(), expected.end(), [](uint8_t b) { return b == 0xFF; }))
        expected.resize(got.size());
      EXPECT_TRUE(got == expected) << variant << ": volume " << check.name << " of " << got.size()
                                   << " bytes differs from the reader's, of " << expected.size();
    }
  };
  const struct {
    const char *variant, *options;
  } geometries[] = {
      {"16 KiB blocks, 1-byte pages", "-p 16KiB -m 1"},
      {"NAND 2 KiB pages", "-p 128KiB -m 2048"},
      {"NAND 2 KiB pages, 512-byte sub-pages", "-p 128KiB -m 2048 -s 512"},
      {"NAND 4 KiB pages", "-p 256KiB -m 4096"},
      {"NAND 4 KiB pages, 1 KiB sub-pages", "-p 256KiB -m 4096 -s 1024"},
  };
  for (const auto &g : geometries)
    for (bool fit_kernel : {true, false})
      ubi_row(std::string(g.variant) + (fit_kernel ? ", FIT kernel" : ", legacy kernel"),
              fixture_ubi(d, FIXTURE_REVISION, fit_kernel, g.options));
  fixture_ubi(d, FIXTURE_REVISION, true);
  fixture_run(in + "sed -i 's/^vol_type=dynamic$/&\\nvol_size=256KiB/' ubinize.cfg && ubinize -o fit.ubi -p 16KiB -m 1 "
                   "-Q 1 ubinize.cfg >/dev/null 2>&1");
  ubi_row("16 KiB blocks, volumes beyond their data (vol_size)", d + "/fit.ubi");

  // A static rootfs beside a legacy kernel, whose image covers the kernel
  // only: the UBI layout alone guards the rootfs. Then that image damaged.
  const std::string ubi = fixture_ubi(d, FIXTURE_REVISION, false);
  constexpr size_t peb_size = 16384;  // the fixture's eraseblocks
  fixture_run(in + "sed -i 's/^vol_type=dynamic$/vol_type=static/' ubinize.cfg && ubinize -o '" + ubi +
              "' -p 16KiB -m 1 -Q 1 ubinize.cfg >/dev/null 2>&1");
  auto be32 = [](const uint8_t *at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
  };
  // The volume identifier header of the last block of volume 1 (the rootfs).
  auto rootfs_vid = [&](std::vector<uint8_t> &image) -> uint8_t * {
    uint8_t *last = nullptr;
    for (size_t at = 0; at + peb_size <= image.size(); at += peb_size) {
      uint8_t *vid = &image[at + be32(&image[at + 16])];
      if (std::memcmp(vid, "UBI!", 4) == 0 && be32(vid + 8) == 1) last = vid;
    }
    return last;
  };
  std::vector<uint8_t> good = fixture_read(ubi);
  ASSERT_NE(rootfs_vid(good), nullptr);
  ASSERT_EQ(rootfs_vid(good), &good[good.size() - peb_size] + be32(&good[good.size() - peb_size + 16]))
      << "the rootfs ends the image";
  ASSERT_GE(be32(rootfs_vid(good) + 24), 2u) << "the rootfs spans blocks";
  ubi_row("static rootfs, legacy kernel", ubi);
  const struct {
    const char *variant;
    void (*edit)(std::vector<uint8_t> &image, uint8_t *vid);
  } ubi_edits[] = {
      {"damaged: a byte of a volume id header changed", [](std::vector<uint8_t> &, uint8_t *vid) { vid[15] ^= 1; }},
      {"damaged: a wrong data CRC in a static volume",
       [](std::vector<uint8_t> &, uint8_t *vid) {
         vid[35] ^= 1;
         uint32_t crc = ~uint32_t(crc32(0, vid, 60));  // the header itself stays sound
         for (int i = 0; i < 4; i++) vid[60 + i] = uint8_t(crc >> (24 - 8 * i));
       }},
      {"damaged: cut inside an eraseblock",
       [](std::vector<uint8_t> &image, uint8_t *) { image.resize(image.size() - 1000); }},
      {"damaged: the static rootfs's last block cut away",
       [](std::vector<uint8_t> &image, uint8_t *) { image.resize(image.size() - peb_size); }},
  };
  for (const auto &e : ubi_edits) {
    std::vector<uint8_t> image = good;
    e.edit(image, rootfs_vid(image));
    fixture_write(ubi, image);
    ubi_row(e.variant, ubi);
  }

  // legacy: every type that mkimage writes as a legacy image, every
  // compression it names in the header.
  const std::string mkimage = "SOURCE_DATE_EPOCH=1700000000 mkimage -A arm64 -O linux -a 0x80000 -e 0x80000 -n '" +
                              std::string(FIXTURE_REVISION) + "' ";
  const std::string legacy = d + "/v.img", kernel = d + "/kernel.bin";
  auto mkimage_lists = [&](const std::string &path) {
    return succeeds("mkimage -l '" + path + "' | grep -q '^Image Name:'");
  };
  std::vector<std::string> types = listed_names(output_of("mkimage -T list"), "supported are:");
  ASSERT_GE(types.size(), 10u) << "mkimage lists its image types";
  size_t legacy_types = 0;
  for (const std::string &type : types) {
    std::string data = type == "multi" ? kernel + ":" + kernel : kernel;
    fixture_run("rm -f '" + legacy + "'");
    if (!succeeds(mkimage + "-T " + type + " -C none -d '" + data + "' '" + legacy + "'")) continue;
    std::vector<uint8_t> bytes = fixture_read(legacy);
    if (bytes.size() < 64 || std::memcmp(bytes.data(), "\x27\x05\x19\x56", 4) != 0) continue;
    legacy_types++;
    // An image that another tool completes (firmware_ivt: the signing tool
    // appends the HAB blocks that the header's size already counts) is no
    // firmware file yet; mkimage -l lists it without checking its data.
    size_t size = size_t(bytes[12]) << 24 | size_t(bytes[13]) << 16 | size_t(bytes[14]) << 8 | bytes[15];
    if (size > bytes.size() - 64) {
      std::printf("legacy -T %s left out: the header counts %zu data bytes, the file holds %zu\n", type.c_str(), size,
                  bytes.size() - 64);
      continue;
    }
    row("legacy -T " + type, mkimage_lists(legacy), legacy, FORMAT_LEGACY);
  }
  EXPECT_GE(legacy_types, 8u) << "mkimage writes at least types 1 to 7 and kernel_noload as legacy images";
  std::vector<std::string> compressions = listed_names(output_of("mkimage -C list"), "supported are:");
  ASSERT_GE(compressions.size(), 5u) << "mkimage lists its compressions";
  for (const std::string &compression : compressions) {
    fixture_run(mkimage + "-T kernel -C " + compression + " -d '" + kernel + "' '" + legacy + "' >/dev/null");
    row("legacy -T kernel -C " + compression, mkimage_lists(legacy), legacy, FORMAT_LEGACY);
  }
  fixture_run(mkimage + "-T kernel -C none -d '" + kernel + "' '" + legacy + "' >/dev/null && printf 'Z' | dd of='" +
              legacy + "' bs=1 seek=1000 conv=notrunc 2>/dev/null");
  row("legacy damaged: a payload byte changed", mkimage_lists(legacy), legacy, FORMAT_LEGACY);

  // FIT: each hash that mkimage computes, and all of them on one sub-image;
  // the reader judges every file in one run.
  const std::string reader = scratch.write("fit-hashes.py", FIT_HASH_READER);
  const std::string all = "crc32 crc16-ccitt md5 sha1 sha256 sha384 sha512";
  std::vector<std::pair<std::string, std::string>> fits;  // variant, file
  int index = 0;
  for (const std::string &algos : std::vector<std::string>{"crc32", "crc16-ccitt", "md5", "sha1", "sha256", "sha384",
                                                            "sha512", all})
    fits.push_back({"fit    hash " + (algos == all ? std::string("of every algo") : algos),
                    fixture_fit(d, FIXTURE_REVISION, algos, true, "v" + std::to_string(index++) + ".itb")});
  std::string damaged = fixture_fit(d, FIXTURE_REVISION, "sha256", false, "damaged.itb");
  std::vector<uint8_t> bytes = fixture_read(damaged), kernel_bytes = fixture_read(kernel);
  auto at = std::search(bytes.begin(), bytes.end(), kernel_bytes.begin(), kernel_bytes.begin() + 64);
  ASSERT_NE(at, bytes.end());
  at[100] ^= 1;
  fixture_write(damaged, bytes);
  fits.push_back({"fit    damaged: sha256 of a changed kernel", damaged});
  std::string command = "python3 '" + reader + "'";
  for (const auto &fit : fits) command += " '" + fit.second + "'";
  std::istringstream verdicts(output_of(command));
  for (const auto &fit : fits) {
    std::string verdict;
    std::getline(verdicts, verdict);
    row(fit.first, verdict == "valid", fit.second, FORMAT_FIT);
  }

  std::printf("%-58s %-8s %s\n", "variant", "tool", "ours");
  size_t refused = 0;
  for (const variant_row &r : rows) {
    std::printf("%-58s %-8s %s\n", r.variant.c_str(), r.tool ? "valid" : "invalid", r.ours ? "valid" : "invalid");
    EXPECT_EQ(r.ours, r.tool) << r.variant;
    refused += !r.tool;
  }
  std::printf("%zu variants, %zu refused by the tools\n", rows.size(), refused);
  EXPECT_GE(refused, 5u) << "each family has a damaged file that its tool refuses";
}

}  // namespace
