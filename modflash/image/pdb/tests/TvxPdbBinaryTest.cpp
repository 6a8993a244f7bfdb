/*
 * Checks the binary PDB image. The image is a 32-byte header of seven little-endian words plus
 * their checksum. A body follows, made of class, group, row and entry bytes whose lists close with
 * 0xFF and which is zero-padded to four bytes. A body checksum ends the image. The helpers read
 * images through a memory provider, serialize records, and rewrite checksums so that a check can
 * alter bytes and still reach the structure behind them. The checks cover the checksum arithmetic,
 * the empty image, zero-based entry ids, size and id limits, signature rules, error messages,
 * truncation and byte-exact round trips.
 */
#include "TvxChecksum.h"
#include "TvxMemoryDataProvider.h"
#include "TvxPdbFixture.h"
#include "TvxPdbHeaderV1.h"
#include "TvxPdbRecord.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Bytes = std::vector<uint8_t>;

// The results collect warnings and errors for the caller to inspect, whether the read succeeds or
// fails.
std::unique_ptr<TvxPdbRecord> readImage(const Bytes &a_image, TvxResultsInfo &a_results) {
  TvxMemoryDataProvider provider(a_image);
  return TvxPdbRecord::read(provider, a_results);
}

std::unique_ptr<TvxPdbRecord> readImage(const Bytes &a_image) {
  TvxResultsInfo results;
  return readImage(a_image, results);
}

// EXPECT rather than ASSERT, so a failed serialize is reported and the caller still gets whatever
// bytes were produced.
Bytes serialized(TvxPdbRecord &a_record) {
  Bytes image;
  EXPECT_TRUE(a_record.serialize(image));
  return image;
}

// Little-endian read, the byte order of the header words and both checksums.
uint32_t le32(const Bytes &a_bytes, size_t a_at) {
  return uint32_t{a_bytes[a_at]} | (uint32_t{a_bytes[a_at + 1]} << 8) |
         (uint32_t{a_bytes[a_at + 2]} << 16) | (uint32_t{a_bytes[a_at + 3]} << 24);
}

// Rewrites the header checksum (and the body checksum) after a test changed
// bytes, so that the reader gets past them to the change under test.
void fixChecksums(Bytes &a_image) {
  // Words 0 to 6, at offsets 0 to 27, are the header fields; their checksum sits at offset 28.
  uint32_t words[7];
  for (size_t i = 0; i < 7; ++i) words[i] = le32(a_image, 4 * i);
  uint32_t header = TvxChecksum::ofWords(words, 7);
  for (unsigned i = 0; i < 4; ++i) a_image[28 + i] = static_cast<uint8_t>(header >> (8 * i));
  // The body runs from offset 32 up to the last four bytes, which hold its checksum. The image
  // must therefore be longer than 36 bytes.
  size_t bodyEnd = a_image.size() - 4;
  TvxChecksum body;
  body.addBytes(a_image.data() + 32, bodyEnd - 32);
  for (unsigned i = 0; i < 4; ++i) a_image[bodyEnd + i] = static_cast<uint8_t>(body.result() >> (8 * i));
}

TvxPdbRecord recordWith(uint32_t a_signature) { return TvxPdbRecord(TvxPdbHeader::create(a_signature)); }

}  // namespace

TEST(TvxPdbBinaryTest, ChecksumFoldsCarriesAndComplements) {
  TvxChecksum sum;
  // Bytes gather little-endian into words, so FF 00 00 00 is the word 0x000000FF, and its
  // complement is 0xFFFFFF00.
  for (uint8_t byte : {0xFF, 0x00, 0x00, 0x00}) sum.addByte(byte);
  EXPECT_EQ(sum.result(), 0xFFFFFF00u);
  // 0xFFFFFFFF + 0x00000002 = 0x1_00000001, folded 0x00000002.
  sum.reset();
  sum.addWord(0xFFFFFFFF);
  sum.addWord(2);
  EXPECT_EQ(sum.result(), ~0x00000002u);
  // Bytes of an incomplete last word do not count; addBytes agrees with addByte.
  TvxChecksum bytewise, bulk;
  // Eleven bytes make the words 0x04030201 and 0x08070605, and bytes 9 to 11 are dropped. Feeding
  // the first byte on its own checks that addBytes continues a partly filled word.
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (uint8_t byte : bytes) bytewise.addByte(byte);
  bulk.addByte(bytes[0]);
  bulk.addBytes(bytes + 1, sizeof bytes - 1);
  EXPECT_EQ(bytewise.result(), bulk.result());
  EXPECT_EQ(bytewise.result(), ~(0x04030201u + 0x08070605u));
}

TEST(TvxPdbBinaryTest, EmptyRecordIs40Bytes) {
  TvxPdbRecord record = recordWith(0x2DB);
  Bytes image = serialized(record);
  // 40 bytes = 32 header + 4 body (the end byte and 3 padding bytes) + 4 body checksum.
  ASSERT_EQ(image.size(), 40u);
  EXPECT_EQ(le32(image, 0), 0x2DBu);
  EXPECT_EQ(le32(image, 8), 4u);  // data size: end byte and padding
  // The body checksum is the complement of the single word 0x000000FF, which is 0xFFFFFF00, stored
  // as 00 FF FF FF.
  EXPECT_EQ(Bytes(image.begin() + 32, image.end()), (Bytes{0xFF, 0, 0, 0, 0x00, 0xFF, 0xFF, 0xFF}));
  uint32_t words[7];
  for (size_t i = 0; i < 7; ++i) words[i] = le32(image, 4 * i);
  EXPECT_EQ(le32(image, 28), TvxChecksum::ofWords(words, 7));
  // The image size rule: header + data size + body checksum.
  EXPECT_EQ(32u + le32(image, 8) + 4u, image.size());
  auto back = readImage(image);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->classes().empty());
}

TEST(TvxPdbBinaryTest, ZeroBasedEntryIdsInClass62Groups5To12) {
  struct Case {
    uint8_t group;
    uint8_t storedEntryId;
  } cases[] = {{4, 0x01}, {5, 0x00}, {12, 0x00}, {13, 0x01}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.group);
    TvxPdbRecord record = recordWith(0x12DB);
    const uint8_t data[] = {0x01, 0x02};
    ASSERT_NE(record.add({0x62, c.group, 1, 1}, data, 2), nullptr);
    Bytes image = serialized(record);
    Bytes body(image.begin() + 32, image.end() - 4);
    // The 12 body bytes are class, group, row, stored entry id, length 2, the two data bytes, and
    // four 0xFF closing the entry, row, group and class lists. One zero byte pads the body to a
    // multiple of four.
    EXPECT_EQ(body, (Bytes{0x62, c.group, 0x01, c.storedEntryId, 0x02, 0x01, 0x02, 0xFF, 0xFF, 0xFF,
                           0xFF, 0x00}));
    // The reader adds the one back, so the entry is found under id 1 in every group.
    auto back = readImage(image);
    ASSERT_TRUE(back);
    TvxPdbEntry *entry = back->find({0x62, c.group, 1, 1});
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data(), (Bytes{1, 2}));
  }
  // The worked example's body checksum.
  TvxPdbRecord record = recordWith(0x12DB);
  const uint8_t data[] = {0x01, 0x02};
  record.add({0x62, 5, 1, 1}, data, 2);
  Bytes image = serialized(record);
  // The body words are 0x00010562, 0xFF020102 and 0x00FFFFFF. Their sum is 0x1_00030663, which
  // folds to 0x00030664. The complement, 0xFFFCF99B, is stored little-endian.
  EXPECT_EQ(Bytes(image.end() - 4, image.end()), (Bytes{0x9B, 0xF9, 0xFC, 0xFF}));
  // Other classes keep their ids.
  TvxPdbRecord other = recordWith(0x12DB);
  other.add({0x61, 5, 1, 1}, data, 2);
  // Offset 35 is the entry id: 32 header bytes, then the class, group and row bytes.
  EXPECT_EQ(serialized(other)[35], 0x01);
}

TEST(TvxPdbBinaryTest, EntryWidthLimitAndUnstorableIds) {
  TvxPdbRecord record = recordWith(0x2DB);
  Bytes data(256, 0xAB);
  // The length field is one byte, so 256 bytes cannot be described. add refuses before creating
  // any level.
  EXPECT_EQ(record.add({1, 1, 1, 1}, data.data(), 256), nullptr);
  EXPECT_TRUE(record.classes().empty());  // refused before anything was created
  ASSERT_NE(record.add({1, 1, 1, 1}, data.data(), 255), nullptr);
  Bytes image = serialized(record);
  // 264 = 3 id bytes + entry id and length + 255 data bytes + 4 closing delimiters, already a
  // multiple of four.
  EXPECT_EQ(image.size(), 32u + 3u + 2u + 255u + 4u + 4u);  // body of 264 bytes: no padding
  auto back = readImage(image);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find({1, 1, 1, 1})->length(), 255u);

  // Data put into an entry directly past the limit cannot be written.
  back->find({1, 1, 1, 1})->setData(data.data(), 256);
  Bytes failed;
  EXPECT_FALSE(back->serialize(failed));
  EXPECT_TRUE(failed.empty());
  std::ostringstream stream;
  EXPECT_FALSE(back->serialize(stream));
  EXPECT_TRUE(stream.str().empty());

  // Ids that would be stored as the delimiter are refused.
  TvxPdbRecord delimiter = recordWith(0x2DB);
  // A class id of 0xFF would be written as the end delimiter. The tree is built level by level so
  // that add's checks are bypassed.
  auto cls = TvxPdbIdElem::create(0, 0xFF);
  auto group = TvxPdbIdElem::create(1, 1);
  auto row = TvxPdbIdElem::create(2, 1);
  row->addChild(std::make_unique<TvxPdbEntry>(1), nullptr);
  group->addChild(std::move(row), nullptr);
  cls->addChild(std::move(group), nullptr);
  delimiter.addClass(std::move(cls), nullptr);
  EXPECT_FALSE(delimiter.serialize(failed));
  TvxPdbRecord zeroBased = recordWith(0x2DB);
  auto zbClass = TvxPdbIdElem::create(0, 0x62);
  auto zbGroup = TvxPdbIdElem::create(1, 5);
  auto zbRow = TvxPdbIdElem::create(2, 1);
  // An entry with id 0 in class 0x62 group 5 would be stored as 0 minus 1, which as a byte is
  // 0xFF.
  zbRow->addChild(std::make_unique<TvxPdbEntry>(0, "unnumbered"), nullptr);
  zbGroup->addChild(std::move(zbRow), nullptr);
  zbClass->addChild(std::move(zbGroup), nullptr);
  zeroBased.addClass(std::move(zbClass), nullptr);
  EXPECT_FALSE(zeroBased.serialize(failed));
}

TEST(TvxPdbBinaryTest, SignatureVersionAndDatabaseRules) {
  struct Case {
    uint32_t signature;
    int version;     // -1: refused by the reader
    int database;    // -1: none
    bool valid;
  } cases[] = {
      {0x1DB, 0, 0, true},        {0x2DB, 0, 1, true},   {0x3DB, 0, 2, true},
      {0x11DB, 1, 0, true},       {0x12DB, 1, 1, true},  {0x13DB, 1, 2, true},
      {0x22DB, -1, 1, true},      // bit 13: no header version, yet bits 8-9 name a database
      {0x4DB, 0, -1, true},       // bit 10: no database
      {0xDB, 0, -1, true},        // database number 0
      {0x10002DB, 0, -1, false},  // upper half set: read, but not a valid header
      {0xFFFFFFFF, -1, -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.signature);
    // In the table, 0x1DB to 0x3DB give databases 0 to 2 with header version 0. Adding 0x1000
    // gives version 1 for the same databases.
    EXPECT_EQ(TvxPdbHeader::signatureVersion(c.signature), c.version);
    unsigned index = 99;
    EXPECT_EQ(TvxPdbHeader::databaseIndex(c.signature, index), c.database >= 0);
    if (c.database >= 0) {
      EXPECT_EQ(static_cast<int>(index), c.database);
    }
    // create returns null for exactly the signatures whose version is refused, so the rest of the
    // loop runs only for usable headers.
    auto header = TvxPdbHeader::create(c.signature);
    ASSERT_EQ(header != nullptr, c.version >= 0);
    if (!header) continue;
    EXPECT_EQ(header->isValid(), c.valid);
    EXPECT_STREQ(header->layout().versionName, c.version == 0 ? "Legacy_version1" : "Version2");

    // The reader takes what the factory takes.
    TvxPdbRecord record(std::move(header));
    // Even a header that is not valid serializes and reads back, since the reader accepts what
    // create accepts.
    Bytes image = serialized(record);
    EXPECT_TRUE(readImage(image));
  }
  TvxResultsInfo results;
  Bytes bit13 = {0xDB, 0x22, 0, 0};
  bit13.resize(40, 0);
  EXPECT_FALSE(readImage(bit13, results));
  EXPECT_NE(results.text().find("Signature version invalid: 000022DB"), std::string::npos);
  // Index 3 has a name although no signature in the table selects it, while 4 has none.
  EXPECT_STREQ(TvxPdbHeader::databaseName(3), "fwconfig");
  EXPECT_EQ(TvxPdbHeader::databaseName(4), nullptr);
}

TEST(TvxPdbBinaryTest, ErasedHeaderIsNotValid) {
  Bytes erased(32, 0xFF);
  // Constructed but never read, so isErased stays false until the 32 bytes of 0xFF are
  // deserialized.
  TvxPdbHeaderV1 header(0);
  EXPECT_FALSE(header.isErased());  // never read
  TvxMemoryDataProvider provider(erased);
  ASSERT_TRUE(header.deserialize(provider));
  EXPECT_TRUE(header.isErased());
  EXPECT_FALSE(header.isValid());
  EXPECT_FALSE(readImage(erased));
}

TEST(TvxPdbBinaryTest, ChecksumMismatchesAreReportedWithBothValues) {
  Bytes image = tvxBuildConfigPdb(20);
  {
    Bytes flipped = image;
    flipped.back() ^= 0x01;  // stored body checksum
    TvxResultsInfo results;
    EXPECT_FALSE(readImage(flipped, results));
    char expected[128];
    snprintf(expected, sizeof expected,
             "[ERR] FromBinary - Read checksum 0x%08X does not match calculated checksum 0x%08X",
             le32(flipped, flipped.size() - 4), le32(image, image.size() - 4));
    EXPECT_NE(results.text().find(expected), std::string::npos) << results.text();
  }
  {
    Bytes flipped = image;
    // Offset 40 lies in the body, eight bytes past the header.
    flipped[40] ^= 0x10;  // a body byte: the body checksum no longer matches
    TvxResultsInfo results;
    EXPECT_FALSE(readImage(flipped, results));
    EXPECT_FALSE(results.errors().empty());
  }
  {
    // A header checksum mismatch is reported before any body byte is read.
    Bytes flipped(image.begin(), image.begin() + 32);
    // Byte 12 lies in header word 3, which the header checksum covers.
    flipped[12] ^= 0x80;
    TvxResultsInfo results;
    EXPECT_FALSE(readImage(flipped, results));
    EXPECT_NE(results.text().find("PDB header checksum"), std::string::npos) << results.text();
  }
}

TEST(TvxPdbBinaryTest, RepeatedIdsMergeAndDuplicateEntriesKeepTheFirst) {
  // class 1 { group 1 { row 1 { entry 1 = AA } } } class 1 { group 1 { row 1 {
  // entry 1 = BB, entry 2 = CC } row 2 { entry 1 = DD } } }
  Bytes body = {1, 1, 1, 1, 1, 0xAA, 0xFF, 0xFF, 0xFF,
                1, 1, 1, 1, 1, 0xBB, 2, 1, 0xCC, 0xFF, 2, 1, 1, 0xDD, 0xFF, 0xFF, 0xFF, 0xFF};
  // An empty record supplies a valid header, and its body is replaced below.
  Bytes image = serialized(*std::make_unique<TvxPdbRecord>(TvxPdbHeader::create(0x2DB)));
  image.erase(image.begin() + 32, image.end());
  image.insert(image.end(), body.begin(), body.end());
  while ((image.size() - 32) % 4) image.push_back(0);
  image.resize(image.size() + 4);
  // The data size is all bytes between the header and the body checksum: image size minus 32 minus
  // 4.
  uint32_t dataSize = static_cast<uint32_t>(image.size() - 36);
  for (unsigned i = 0; i < 4; ++i) image[8 + i] = static_cast<uint8_t>(dataSize >> (8 * i));
  fixChecksums(image);

  TvxResultsInfo results;
  auto record = readImage(image, results);
  ASSERT_TRUE(record) << results.text();
  // The second class 1 merges into the first. Entry 1-1-1-1 keeps AA, BB is dropped with one
  // warning, and entry 2 and row 2 are added.
  EXPECT_EQ(record->classes().size(), 1u);
  EXPECT_EQ(record->find({1, 1, 1, 1})->data(), Bytes{0xAA});
  EXPECT_EQ(record->find({1, 1, 1, 2})->data(), Bytes{0xCC});
  EXPECT_EQ(record->find({1, 1, 2, 1})->data(), Bytes{0xDD});
  ASSERT_EQ(results.warnings().size(), 1u);
  EXPECT_EQ(results.warnings()[0],
            "[WRN] Duplicate-Detection: 1-1-1-1 Duplicate entry detected and will be ignored.");
}

TEST(TvxPdbBinaryTest, RandomRecordsRoundTripToIdenticalBytes) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // Identical bytes after a second serialize show that reading neither reorders nor drops
    // anything in these records.
    auto record = tvxMakeRandomRecord(seed, seed * 7);
    Bytes first = serialized(*record);
    TvxResultsInfo results;
    auto back = readImage(first, results);
    ASSERT_TRUE(back) << results.text();
    EXPECT_TRUE(results.warnings().empty());
    Bytes second = serialized(*back);
    EXPECT_EQ(first, second);
    // The record read back holds what was built.
    for (const auto &cls : record->classes().items())
      for (const auto &group : cls->children().items())
        for (const auto &row : group->children().items())
          for (const auto &entry : row->children().items()) {
            TvxPdbEntry *found = back->find({cls->id(), group->id(), row->id(), entry->id()});
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->data(), static_cast<TvxPdbEntry &>(*entry).data());
          }
  }
}

TEST(TvxPdbBinaryTest, TrailingBytesAfterTheImageAreIgnored) {
  Bytes image = tvxBuildConfigPdb(30);
  Bytes section = image;
  // The reader stops at the size in the header, so the 100 trailing bytes are never read.
  section.resize(image.size() + 100, 0xFF);
  auto record = readImage(section);
  ASSERT_TRUE(record);
  EXPECT_EQ(serialized(*record), image);
}

TEST(TvxPdbBinaryTest, EveryTruncationFailsWithAReason) {
  Bytes image = tvxBuildConfigPdb(60, 3);
  // Every prefix shorter than the image must fail with at least one error recorded.
  for (size_t length = 0; length < image.size(); ++length) {
    Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    TvxResultsInfo results;
    EXPECT_FALSE(readImage(cut, results)) << length;
    EXPECT_TRUE(results.hasErrors()) << length;
    // Also with the checksums made to match, so the structure itself is cut.
    if (length > 36) {
      Bytes fixed = cut;
      fixChecksums(fixed);
      TvxResultsInfo fixedResults;
      EXPECT_FALSE(readImage(fixed, fixedResults)) << length;
      EXPECT_TRUE(fixedResults.hasErrors()) << length;
    }
  }
}

TEST(TvxPdbBinaryTest, StructuralErrorsNameTheElementAndOffset) {
  struct Case {
    Bytes body;
    const char *expected;
  } cases[] = {
      // length byte missing
      {{0x60, 0x01, 0x02, 0x07}, "[ERR] FromBinary class id=96::group id=1::row id=2 - Insufficient fixed length fields pos=3"},
      // data runs out
      {{0x60, 0x01, 0x02, 0x07, 0x09, 0xAA}, "id=7 at pos=3, insufficient data (expected 9, got 1)"},
      // list never closed
      {{0x60, 0x01}, "Unable to read Pdb elem from provider: row id or end delimiter expected at body offset 2"},
  };
  for (const Case &c : cases) {
    // This is a bare header with signature 0x2DB and a data size of zero. Only the header checksum
    // is set, so the read reaches the body bytes under test.
    Bytes image(32, 0);
    image[0] = 0xDB;
    image[1] = 0x02;
    image.insert(image.end(), c.body.begin(), c.body.end());
    uint32_t words[7];
    for (size_t i = 0; i < 7; ++i) words[i] = le32(image, 4 * i);
    uint32_t header = TvxChecksum::ofWords(words, 7);
    for (unsigned i = 0; i < 4; ++i) image[28 + i] = static_cast<uint8_t>(header >> (8 * i));
    TvxResultsInfo results;
    EXPECT_FALSE(readImage(image, results));
    EXPECT_NE(results.text().find(c.expected), std::string::npos) << results.text();
  }
}
