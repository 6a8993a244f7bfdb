/*
 * Checks writing PDB records as XML and reading batch documents back. Records are built by hand
 * from TvxPdbIdElem levels (class, group, row, entry) or by tvxMakeRandomRecord, then written
 * through writeXml or tvxWritePdbXmlDocument and compared with exact expected text. Reading goes
 * through TvxPdbParser::readBatch via parse(), which keeps the success flag, the collected
 * messages and the batch, and onlyRecord picks the single record of the device database keyed "k".
 * The remaining tests cover per-signature header attributes, version text conversion, located
 * error messages, duplicate and header merging rules, and very large or deeply nested inputs.
 */
#include "TvxPdbFixture.h"
#include "TvxPdbHeaderV1.h"
#include "TvxPdbParser.h"
#include "TvxPdbVersionText.h"
#include "TvxPdbXmlDocument.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Starts from a fresh Indent, so the element is written beginning at column zero.
std::string xmlOf(const TvxXmlElem &a_elem) {
  std::ostringstream out;
  Indent indent;
  a_elem.writeXml(out, indent);
  return out.str();
}

// results holds error and warning text even when ok is false, and the tests search that text.
struct Parsed {
  bool ok = false;
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbBatch> batch;
};

Parsed parse(const std::string &a_text) {
  Parsed parsed;
  std::istringstream in(a_text);
  parsed.ok = TvxPdbParser::readBatch(in, parsed.results, "test", parsed.batch);
  return parsed;
}

// A complete 0x12DB header in the attribute form the reader accepts, so batchWith callers only
// need to supply the classes.
const char *HEADER_V2 =
    "<header signature=\"000012DB\" databaseVersion=\"18.05.26.00\" compatibility=\"01.02.03.04\" "
    "pdbVersion=\"00.00.00.01\"/>";

std::string batchWith(const std::string &a_recordContent) {
  return std::string("<batch><devicedb key=\"k\"><pdb-record>") + HEADER_V2 + a_recordContent +
         "</pdb-record></devicedb></batch>";
}

// Returns null unless the batch exists, has a database "k" and that database holds exactly one
// record. Tests that expect records to merge therefore fail here if they did not.
const TvxPdbRecord *onlyRecord(const Parsed &a_parsed) {
  if (!a_parsed.batch) return nullptr;
  const TvxDeviceDb *db = a_parsed.batch->findDeviceDb("k");
  if (db == nullptr || db->records().size() != 1) return nullptr;
  return db->records().items()[0].get();
}

}  // namespace

TEST(TvxPdbXmlTest, Class98RecordLayout) {
  TvxPdbRecord record(TvxPdbHeader::create(0x2DB));
  TvxPdbHeader &header = *record.header();
  header.setWord(1, 0x20);
  header.setWord(4, 0x12051A00);
  header.setWord(5, 0x01000000);
  auto cls = TvxPdbIdElem::create(0, 98);
  auto group = TvxPdbIdElem::create(1, 2);
  auto row = TvxPdbIdElem::create(2, 1);
  auto entry = std::make_unique<TvxPdbEntry>(6);
  const uint8_t data[] = {0x01, 0x20};
  entry->setData(data, 2);
  row->addChild(std::move(entry), nullptr);
  group->addChild(std::move(row), nullptr);
  cls->addChild(std::move(group), nullptr);
  record.addClass(std::move(cls), nullptr);

  std::ostringstream out;
  ASSERT_TRUE(tvxWritePdbXmlDocument(record, out));
  EXPECT_EQ(out.str(),
            "<?xml version=\"1.0\"?>\n"
            "<pdb-record>\n"
            "    <header signature=\"000002DB\" dataOffset=\"00000020\" "
            "firmwareVersionTag=\"18.05.26.00\" compatibilityVersion=\"01.00.00.00\"/>\n"
            "    <class id=\"98\">\n"
            "        <group id=\"2\">\n"
            "            <row id=\"1\">\n"
            "                <entry id=\"6\">\n"
            "                    <value>0120</value>\n"
            "                </entry>\n"
            "            </row>\n"
            "        </group>\n"
            "    </class>\n"
            "</pdb-record>\n");
}

namespace {

// The record's tree written the plain way, one stream insertion per piece and
// the data bytes through "%02X", as the writer's output must read.
void referenceXml(const TvxPdbIdElem &a_elem, const std::string &a_indent, std::ostream &a_out) {
  const char *tag = TvxPdbIdElem::levelName(a_elem.level());
  a_out << a_indent << '<' << tag;
  // An id of 0 is not written; the named class built below with id 0 depends on this and is
  // written with only its name.
  if (a_elem.id() != 0) a_out << " id=\"" << unsigned{a_elem.id()} << '"';
  if (!a_elem.name().empty()) a_out << " name=\"" << a_elem.name() << '"';
  a_out << ">\n";
  // Only entries carry a value element, holding their data bytes as two upper-case hex digits
  // each.
  if (const auto *entry = dynamic_cast<const TvxPdbEntry *>(&a_elem)) {
    a_out << a_indent << "    <value>";
    for (uint8_t byte : entry->data()) {
      char digits[3];
      snprintf(digits, sizeof digits, "%02X", byte);
      a_out << digits;
    }
    a_out << "</value>\n";
  }
  for (const auto &child : a_elem.children().items()) referenceXml(*child, a_indent + "    ", a_out);
  a_out << a_indent << "</" << tag << ">\n";
}

}  // namespace

// Starts from a random record with a 3000 argument and adds a named class with id 0. That class
// holds group 10 > row 200, with entry 0 carrying bytes 0..254 and entry 255 carrying byte 255, so
// every byte value passes through the writer. Writing starts one indent level in, so the record
// tag sits at four spaces and its header at eight, which is why the reference header indent is
// raised twice.
TEST(TvxPdbXmlTest, LargeRecordWritesAsThePlainFormatting) {
  // Several times the writer's buffered piece, every byte value in the data,
  // named elements, and a start one level in.
  auto record = tvxMakeRandomRecord(7, 3000);
  auto named = TvxPdbIdElem::create(TvxPdbIdElem::TVX_LEVEL_CLASS, 0);
  named->setName("named");
  auto row = TvxPdbIdElem::create(TvxPdbIdElem::TVX_LEVEL_ROW, 200);
  std::vector<uint8_t> every(256);
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
  auto entry = std::make_unique<TvxPdbEntry>(0, "all bytes");
  entry->setData(every.data(), 255);
  row->addChild(std::move(entry), nullptr);
  auto last = std::make_unique<TvxPdbEntry>(255);
  last->setData(every.data() + 255, 1);
  row->addChild(std::move(last), nullptr);
  auto group = TvxPdbIdElem::create(TvxPdbIdElem::TVX_LEVEL_GROUP, 10);
  group->addChild(std::move(row), nullptr);
  named->addChild(std::move(group), nullptr);
  // addClass returning null means the class was not added, which would make the expected text
  // wrong.
  ASSERT_NE(record->addClass(std::move(named), nullptr), nullptr);

  std::ostringstream expected;
  expected << "    <pdb-record>\n";
  Indent headerIndent;
  headerIndent.increase();
  headerIndent.increase();
  record->header()->writeXml(expected, headerIndent);
  for (const auto &cls : record->classes().items()) referenceXml(*cls, "        ", expected);
  expected << "    </pdb-record>\n";
  // The expected text must span more than four writer pieces, so buffering crosses several piece
  // boundaries.
  ASSERT_GT(expected.str().size(), 4 * TvxXmlWriter::TVX_XML_WRITE_PIECE);

  std::ostringstream out;
  Indent indent;
  indent.increase();
  record->writeXml(out, indent);
  // writeXml must hand the indent back at the level it received it.
  EXPECT_EQ(indent.text(), "    ");
  EXPECT_EQ(out.str(), expected.str());
}

// The attribute names and which words appear depend on the signature. With all-zero words under
// 0x1DB, only signature, dataOffset and the two version attributes are written. When the later
// words are set, they appear as imageSize, access_reserved, writeCount and checksum. Version words
// are written as dotted decimal bytes, so 0x0A0B0C0D becomes 10.11.12.13. For 0x12DB, words 2, 3
// and 7 are not written even though they are zero here.
TEST(TvxPdbXmlTest, HeaderAttributesFollowTheTable) {
  struct Case {
    uint32_t signature;
    uint32_t words[8];
    const char *expected;
  } cases[] = {
      {0x1DB, {0x1DB, 0, 0, 0, 0, 0, 0, 0},
       "<header signature=\"000001DB\" dataOffset=\"00000000\" firmwareVersionTag=\"00.00.00.00\" "
       "compatibilityVersion=\"00.00.00.00\"/>\n"},
      {0x1DB, {0x1DB, 0x20, 0x44, 0x5, 0x01020304, 0x0A0B0C0D, 0x7, 0xABCDEF01},
       "<header signature=\"000001DB\" dataOffset=\"00000020\" imageSize=\"00000044\" "
       "access_reserved=\"00000005\" firmwareVersionTag=\"01.02.03.04\" "
       "compatibilityVersion=\"10.11.12.13\" writeCount=\"00000007\" checksum=\"ABCDEF01\"/>\n"},
      {0x12DB, {0x12DB, 0x20, 0, 0, 0x12051A00, 0, 0, 0},
       "<header signature=\"000012DB\" dataOffset=\"00000020\" databaseVersion=\"18.05.26.00\" "
       "compatibility=\"00.00.00.00\" pdbVersion=\"00.00.00.00\"/>\n"},
      {0x13DB, {0x13DB, 0x20, 0x8, 0x9, 1, 2, 3, 4},
       "<header signature=\"000013DB\" dataOffset=\"00000020\" dataSize=\"00000008\" "
       "nextImage=\"00000009\" databaseVersion=\"00.00.00.01\" compatibility=\"00.00.00.02\" "
       "pdbVersion=\"00.00.00.03\" checksum=\"00000004\"/>\n"},
  };
  for (const Case &c : cases) {
    auto header = TvxPdbHeader::create(c.signature);
    for (size_t i = 0; i < 8; ++i) header->setWord(i, c.words[i]);
    EXPECT_EQ(xmlOf(*header), c.expected);
  }
}

TEST(TvxPdbXmlTest, VersionTexts) {
  EXPECT_EQ(tvxFormatPdbVersion(0x12051A00), "18.05.26.00");
  struct Case {
    const char *text;
    uint32_t word;  // 0 with an error
    const char *error;
  } cases[] = {
      {"18.05.26.00", 0x12051A00, ""},
      {"99.12.99.99", 0x630C6363, ""},
      {"18.13.00.00", 0, "Version values in 18.13.00.00 does not adhere to format YY.MM.II.II"},
      {"18.5.1", 0, "Version value 18.5.1 does not adhere to format YY.MM.II.II"},
      {"1.2.3.4.5", 0, "Version value 1.2.3.4.5 does not adhere to format YY.MM.II.II"},
      {"18.005.0.0", 0,
       "Version value 18.005.0.0 does not adhere to format YY.MM.II.II. (Invalid particle \"005\")."},
      {"18..0.0", 0,
       "Version value 18..0.0 does not adhere to format YY.MM.II.II. (Invalid particle \"\")."},
      {"1a.0.0.0", 0,
       "Version value 1a.0.0.0 does not adhere to format YY.MM.II.II. (Invalid particle \"1a\")."},
  };
  for (const Case &c : cases) {
    uint32_t word = 0;
    std::string error;
    EXPECT_EQ(tvxParsePdbVersion(c.text, word, error), c.error[0] == '\0') << c.text;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(word, c.word);
  }
}

// For seeds 1 to 10, a random record is serialized, written as a batch document under key "k" and
// read back. The read record must serialize to the same image and write the same XML. The database
// name "fixture" is expected from what tvxBatchDocumentOf writes.
TEST(TvxPdbXmlTest, RecordsRoundTripThroughXml) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    auto record = tvxMakeRandomRecord(seed, 30);
    std::vector<uint8_t> image;
    ASSERT_TRUE(record->serialize(image));
    Parsed parsed = parse(tvxBatchDocumentOf(*record, "k"));
    ASSERT_TRUE(parsed.ok) << parsed.results.text();
    const TvxDeviceDb *db = parsed.batch->findDeviceDb("k");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->name(), "fixture");
    ASSERT_EQ(db->records().size(), 1u);
    TvxPdbRecord &back = *db->records().items()[0];
    // The value texts convert back to the same data bytes; the XML reads to
    // the same image.
    std::vector<uint8_t> fromXml;
    ASSERT_TRUE(back.serialize(fromXml));
    EXPECT_EQ(fromXml, image);
    EXPECT_EQ(xmlOf(back), xmlOf(*record));
  }
}

// Each bad document must yield a message containing the listed text. Messages locate the problem
// by element path from doc down, with ids and, where relevant, the attribute name in quotes. The
// reader takes the short signature form "12DB", and a class id of 256 is refused. Every error case
// must also fail the read, while the unknown-attribute case is only checked for its warning.
TEST(TvxPdbXmlTest, ReadingErrorsAreLocated) {
  struct Case {
    std::string document;
    const char *expected;
  } cases[] = {
      {"<other/>", "[ERR] Document - XML document was not constructed from DOM"},
      {"<batch><devicedb name=\"n\"/></batch>",
       "[ERR] doc::batch::devicedb \"key\" - Missing mandatory device database key"},
      {"<batch><devicedb key=\"k\"><pdb-record/></devicedb></batch>",
       "[ERR] doc::batch::devicedb::pdb-record::header - Missing mandatory element"},
      {"<batch><devicedb key=\"k\"><pdb-record><header/></pdb-record></devicedb></batch>",
       "[ERR] doc::batch::devicedb::pdb-record::header \"signature\" - Missing mandatory attribute"},
      {"<batch><devicedb key=\"k\"><pdb-record><header signature=\"000022DB\"/></pdb-record>"
       "</devicedb></batch>",
       "[ERR] doc::batch::devicedb::pdb-record::header \"signature\" - Invalid signature version "
       "000022DB"},
      {"<batch><devicedb key=\"k\"><pdb-record><header signature=\"12DB\" "
       "databaseVersion=\"18.13.00.00\" compatibility=\"1.1.1.1\"/></pdb-record></devicedb></batch>",
       "\"databaseVersion\" - Version values in 18.13.00.00 does not adhere"},
      {batchWith("<class id=\"3\"><group id=\"1\"/></class>"),
       "[ERR] doc::batch::devicedb::pdb-record::class id=3::group id=1 - No element found: row"},
      {batchWith("<class><group id=\"1\"/></class>"),
       "[ERR] doc::batch::devicedb::pdb-record::class - Either id or name must be specified"},
      {batchWith("<class id=\"256\"><group id=\"1\"/></class>"),
       "class id=256 \"id\" - Invalid id value 256"},
      {batchWith("<class id=\"1\"><group id=\"1\"><row id=\"1\"><entry id=\"1\"/></row></group></class>"),
       "entry id=1 - Missing entry value"},
      {batchWith("<class id=\"1\"><group id=\"1\"><row id=\"1\"><entry id=\"1\"><value>01</value>"
                 "<value>02</value></entry></row></group></class>"),
       "entry id=1 - Multiple entry values provided"},
      {"<batch><devicedb key=\"k\" colour=\"red\"/></batch>",
       "[WRN] doc::batch::devicedb \"colour\" - Ignore unknown attribute"},
  };
  for (const Case &c : cases) {
    // Captures stderr to keep reader output out of the test log; only the broken-XML case below
    // inspects it.
    testing::internal::CaptureStderr();
    Parsed parsed = parse(c.document);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(parsed.results.text().find(c.expected), std::string::npos)
        << c.document << "\n" << parsed.results.text();
    if (std::string(c.expected).rfind("[WRN]", 0) != 0) {
      EXPECT_FALSE(parsed.ok) << c.document;
    }
  }
  testing::internal::CaptureStderr();
  Parsed broken = parse("<batch><devicedb");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Pugixml: Failed parse "), std::string::npos);
  EXPECT_FALSE(broken.ok);
}

// Entry 1-2-3-4 appears three times: twice in the first row and once in a second class element
// with the same ids. The first value AA is kept and each later copy adds one warning, two in all.
// Entry 5 from the repeated class is still merged into the same row.
TEST(TvxPdbXmlTest, DuplicateEntriesKeepTheFirst) {
  Parsed parsed = parse(batchWith(
      "<class id=\"1\"><group id=\"2\"><row id=\"3\">"
      "<entry id=\"4\"><value>AA</value></entry><entry id=\"4\"><value>BB</value></entry>"
      "</row></group></class>"
      "<class id=\"1\"><group id=\"2\"><row id=\"3\"><entry id=\"4\"><value>CC</value></entry>"
      "<entry id=\"5\"><value>DD</value></entry></row></group></class>"));
  ASSERT_TRUE(parsed.ok) << parsed.results.text();
  const TvxPdbRecord *record = onlyRecord(parsed);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->find({1, 2, 3, 4})->valueText(), "AA");
  EXPECT_EQ(record->find({1, 2, 3, 5})->valueText(), "DD");
  ASSERT_EQ(parsed.results.warnings().size(), 2u);
  EXPECT_EQ(parsed.results.warnings()[0],
            "[WRN] Duplicate-Detection: 1-2-3-4 Duplicate entry detected and will be ignored.");
}

// Two 0x12DB records with identical headers merge into one record holding both classes. Changing
// only the second record's pdbVersion makes the read fail with a duplicate-header error.
TEST(TvxPdbXmlTest, RecordsOfOneSignatureMergeOnlyWithIdenticalHeaders) {
  std::string record1 = std::string("<pdb-record>") + HEADER_V2 +
                        "<class id=\"1\"><group id=\"1\"><row id=\"1\"><entry id=\"1\"><value>01</value>"
                        "</entry></row></group></class></pdb-record>";
  std::string record2 = std::string("<pdb-record>") + HEADER_V2 +
                        "<class id=\"2\"><group id=\"1\"><row id=\"1\"><entry id=\"1\"><value>02</value>"
                        "</entry></row></group></class></pdb-record>";
  Parsed same = parse("<batch><devicedb key=\"k\">" + record1 + record2 + "</devicedb></batch>");
  ASSERT_TRUE(same.ok) << same.results.text();
  const TvxPdbRecord *merged = onlyRecord(same);
  ASSERT_NE(merged, nullptr);
  EXPECT_NE(merged->find({1, 1, 1, 1}), nullptr);
  EXPECT_NE(merged->find({2, 1, 1, 1}), nullptr);

  std::string conflicting = record2;
  conflicting.replace(conflicting.find("00.00.00.01"), 11, "00.00.00.02");
  Parsed conflict = parse("<batch><devicedb key=\"k\">" + record1 + conflicting + "</devicedb></batch>");
  EXPECT_FALSE(conflict.ok);
  EXPECT_NE(conflict.results.text().find(
                "[ERR] Duplicate-Detection: header:000012DB Multiple header field definitions "
                "detected for the same device PDB header."),
            std::string::npos)
      << conflict.results.text();
}

// Value texts are kept as written, without case normalisation, and escaped again on output. A name
// with an invalid UTF-8 byte still reads, and the written record must parse again. Serialization
// is where value texts must be hex pairs, so "<bad>" and the raw FE FF text make it fail.
TEST(TvxPdbXmlTest, ValueTextsAreKeptAndEscapedAndCheckedOnSerialization) {
  Parsed parsed = parse(batchWith(
      "<class id=\"1\" name=\"a&amp;b\"><group id=\"1\"><row id=\"1\">"
      "<entry id=\"1\"><value>0a0B</value></entry>"
      "<entry id=\"2\"><value>&lt;bad&gt;</value></entry>"
      "<entry name=\"\xC3\xA9t\xFF\"><value>\xFE\xFF</value></entry>"
      "</row></group></class>"));
  ASSERT_TRUE(parsed.ok) << parsed.results.text();
  const TvxPdbRecord *record = onlyRecord(parsed);
  ASSERT_NE(record, nullptr);
  std::string xml = xmlOf(*record);
  EXPECT_NE(xml.find("<class id=\"1\" name=\"a&amp;b\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<value>0a0B</value>"), std::string::npos);
  EXPECT_NE(xml.find("<value>&lt;bad&gt;</value>"), std::string::npos);
  // The written document parses again.
  std::string again = "<batch><devicedb key=\"k\">" + xml + "</devicedb></batch>";
  EXPECT_TRUE(parse(again).ok);
  // Texts that are not hexadecimal pairs cannot become data bytes.
  std::vector<uint8_t> image;
  EXPECT_FALSE(const_cast<TvxPdbRecord *>(record)->serialize(image));
}

// 100 000 nested unknown elements inside a class must still end with a located "No element found:
// group". 100 000 entries cycling through ids 1..254 keep the first 254, and each later one is a
// duplicate warning, so there are 100 000 - 254 warnings. Entry 1 keeps its first value.
TEST(TvxPdbXmlTest, HugeAndDeepDocumentsStayBounded) {
  // 100 000 nested unknown elements, and 100 000 repeated entries.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<x>";
  for (int i = 0; i < 100000; ++i) nested += "</x>";
  Parsed deepParsed = parse(batchWith("<class id=\"1\">" + nested + "</class>"));
  EXPECT_FALSE(deepParsed.ok);
  EXPECT_NE(deepParsed.results.text().find("No element found: group"), std::string::npos);

  std::string repeated = "<class id=\"1\"><group id=\"1\"><row id=\"1\">";
  for (int i = 0; i < 100000; ++i) repeated += "<entry id=\"" + std::to_string(1 + i % 254) + "\"><value>01</value></entry>";
  repeated += "</row></group></class>";
  Parsed many = parse(batchWith(repeated));
  ASSERT_TRUE(many.ok);
  EXPECT_EQ(many.results.warnings().size(), 100000u - 254u);
  EXPECT_EQ(onlyRecord(many)->find({1, 1, 1, 1})->valueText(), "01");
}
