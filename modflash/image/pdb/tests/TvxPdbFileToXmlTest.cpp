/*
 * Checks converting a PDB file to XML. A valid image must become an XML document whose record,
 * parsed back inside a batch, serializes to the original bytes. Each kind of bad input must yield
 * its own result code and message, with nothing written to the output. Each check works in its own
 * temporary directory, named from the process id and the test name, created in SetUp and removed
 * in TearDown.
 */
#include "TvxPdbFixture.h"
#include "TvxPdbParser.h"
#include "TvxPdbXmlDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

class TvxPdbFileToXmlTest : public testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests from sharing files.
    m_dir = std::filesystem::temp_directory_path() /
            ("tvx_pdb_xf_" + std::to_string(getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
  }
  // remove_all deletes the directory together with every file the test wrote into it.
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string path(const char *a_name) const { return (m_dir / a_name).string(); }

  std::filesystem::path m_dir;
};

}  // namespace

TEST_F(TvxPdbFileToXmlTest, ConvertsAValidFileAndReadsBackAsTheSameRecord) {
  std::vector<uint8_t> image = tvxBuildConfigPdb(50);
  ASSERT_TRUE(tvxWriteFile(path("config.pdb"), image));
  std::ostringstream out;
  std::string detail;
  ASSERT_EQ(tvxConvertPdbFileToXml(path("config.pdb"), out, &detail), TvxPdbFileToXmlResult::Success)
      << detail;
  std::string xml = out.str();
  // rfind at position 0 checks that the output begins with the declaration, the root element and
  // the header signature as eight hex digits.
  ASSERT_EQ(xml.rfind("<?xml version=\"1.0\"?>\n<pdb-record>\n    <header signature=\"000012DB\"", 0), 0u)
      << xml.substr(0, 200);

  // The declaration line is dropped, and the record is wrapped in a batch and a device database
  // keyed "k", the form the batch parser reads.
  std::string batch = "<batch><devicedb key=\"k\">" + xml.substr(xml.find('\n') + 1) + "</devicedb></batch>";
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbBatch> parsed;
  ASSERT_TRUE(TvxPdbParser::readBatch(batch.data(), batch.size(), results, "b", parsed)) << results.text();
  std::vector<uint8_t> again;
  // The first record of that device database must serialize to exactly the original image.
  ASSERT_TRUE(parsed->findDeviceDb("k")->records().items()[0]->serialize(again));
  EXPECT_EQ(again, image);
}

TEST_F(TvxPdbFileToXmlTest, DistinctOutcomesForBadNamesAndBadContent) {
  std::vector<uint8_t> image = tvxBuildConfigPdb(5);
  // Dropping the last byte leaves the body checksum incomplete.
  std::vector<uint8_t> truncated(image.begin(), image.end() - 1);
  // A signature with its upper half set reads, but is not a PDB signature.
  std::vector<uint8_t> notPdb;
  ASSERT_TRUE(TvxPdbRecord(TvxPdbHeader::create(0x10002DB)).serialize(notPdb));
  ASSERT_TRUE(tvxWriteFile(path("truncated.pdb"), truncated));
  ASSERT_TRUE(tvxWriteFile(path("empty.pdb"), {}));
  // The signature 0x2DB is readable, but the 5 bytes fall short of the 32-byte header.
  ASSERT_TRUE(tvxWriteFile(path("short.pdb"), {0xDB, 0x02, 0, 0, 'x'}));
  // The first four characters read as the little-endian signature 0x6C6C6568, whose version is
  // refused.
  ASSERT_TRUE(tvxWriteFile(path("text.pdb"), {'h', 'e', 'l', 'l', 'o'}));
  ASSERT_TRUE(tvxWriteFile(path("notpdb.pdb"), notPdb));
  struct Case {
    std::string name;
    TvxPdbFileToXmlResult result;
    const char *detail;
  } cases[] = {
      {"", TvxPdbFileToXmlResult::InvalidFile, "No PDB file name given"},
      {path("missing.pdb"), TvxPdbFileToXmlResult::InvalidFile, "Cannot open PDB file"},
      {m_dir.string(), TvxPdbFileToXmlResult::InvalidFile, "Cannot open PDB file"},
      {path("empty.pdb"), TvxPdbFileToXmlResult::NotAPdb, "Unable to get DB signature from provider"},
      {path("short.pdb"), TvxPdbFileToXmlResult::NotAPdb,
       "Failed to deserialize header version 000002DB (header shorter than 32 bytes)"},
      {path("text.pdb"), TvxPdbFileToXmlResult::NotAPdb, "Signature version invalid: 6C6C6568"},
      {path("notpdb.pdb"), TvxPdbFileToXmlResult::NotAPdb, "signature is not a PDB signature"},
      {path("truncated.pdb"), TvxPdbFileToXmlResult::NotAPdb, "Body checksum missing"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    std::string detail;
    // The result code tells unusable file names apart from content that is not a PDB.
    EXPECT_EQ(tvxConvertPdbFileToXml(c.name, out, &detail), c.result);
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    EXPECT_TRUE(out.str().empty());  // nothing half-written
  }
}
