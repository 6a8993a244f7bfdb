// The body reader calls a plain memory provider directly and, while the
// checksum trace is off, checksums its body in one run at the end. Any image
// must read alike through that path and through the virtual operations of
// other providers: the same record, results, body count and checksum, the
// same provider state afterwards, and the same checksum trace.
#include "TvxLog.h"
#include "TvxMemoryDataProvider.h"
#include "TvxPdbFixture.h"
#include "TvxPdbRecord.h"
#include "TvxWrappedDataProvider.h"

#include <gtest/gtest.h>

#include <sstream>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<uint8_t>;

// The same provider under another type: the reader uses its virtual calls.
class TvxOtherMemoryProvider : public TvxMemoryDataProvider {
public:
  using TvxMemoryDataProvider::TvxMemoryDataProvider;
};

struct Outcome {
  bool read = false;
  std::string results;
  uint32_t bodyCount = 0;
  uint32_t bodyChecksum = 0;
  Bytes written;
  bool operator==(const Outcome &) const = default;
};

Outcome outcomeOf(TvxPdbRecord *a_record, const TvxResultsInfo &a_results) {
  Outcome outcome;
  outcome.read = a_record != nullptr;
  outcome.results = a_results.text();
  if (a_record) {
    outcome.bodyCount = a_record->bodyByteCount();
    outcome.bodyChecksum = a_record->bodyChecksum();
    EXPECT_TRUE(a_record->serialize(outcome.written));
  }
  return outcome;
}

Outcome readFrom(TvxDataProvider &a_provider) {
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbRecord> record = TvxPdbRecord::read(a_provider, results);
  return outcomeOf(record.get(), results);
}

// Reads the image through all three kinds of provider and expects one outcome.
Outcome expectAlike(const Bytes &a_image) {
  TvxMemoryDataProvider memory(a_image);
  Outcome direct = readFrom(memory);
  TvxOtherMemoryProvider other(a_image);
  EXPECT_EQ(readFrom(other), direct);
  EXPECT_EQ(memory.position(), other.position());
  EXPECT_EQ(memory.good(), other.good());
  EXPECT_EQ(memory.lastCount(), other.lastCount());
  std::istringstream stream(std::string(a_image.begin(), a_image.end()));
  TvxWrappedDataProvider wrapped(stream);
  EXPECT_EQ(readFrom(wrapped), direct);
  return direct;
}

Bytes imageOf(TvxPdbRecord &a_record) {
  Bytes image;
  EXPECT_TRUE(a_record.serialize(image));
  return image;
}

class TvxPdbReadPathsTest : public testing::Test {
protected:
  void TearDown() override {
    TvxLog::releaseInstance();
    TvxLog::setVerbosity(1);
  }
};

TEST_F(TvxPdbReadPathsTest, ValidImagesReadAlike) {
  TvxLog::setVerbosity(0);
  Bytes config = tvxBuildConfigPdb(300);
  Outcome outcome = expectAlike(config);
  ASSERT_TRUE(outcome.read) << outcome.results;
  EXPECT_EQ(outcome.written, config);
  EXPECT_EQ(outcome.bodyCount, config.size() - 36);
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Bytes image = imageOf(*tvxMakeRandomRecord(seed, 5 * seed));
    Outcome random = expectAlike(image);
    EXPECT_TRUE(random.read) << random.results;
    EXPECT_EQ(random.written, image);
  }
}

TEST_F(TvxPdbReadPathsTest, DamagedAndCutImagesFailAlike) {
  TvxLog::setVerbosity(0);
  CaptureStdout();  // the reasons are logged as errors
  Bytes image = imageOf(*tvxMakeRandomRecord(7, 30));
  Bytes trailing = image;
  trailing.resize(image.size() + 9, 0xFF);
  EXPECT_TRUE(expectAlike(trailing).read);
  for (size_t at = 32; at < image.size(); ++at) {
    SCOPED_TRACE(at);
    Bytes damaged = image;
    damaged[at] ^= at % 2 == 0 ? 0x01 : 0xFF;
    EXPECT_FALSE(expectAlike(damaged).read);
    Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_FALSE(expectAlike(cut).read);
  }
  GetCapturedStdout();
}

TEST_F(TvxPdbReadPathsTest, ChecksumTraceNamesEveryBodyByteOnEveryPath) {
  Bytes image = tvxBuildConfigPdb(6);
  TvxLog::setVerbosity(0);
  Outcome quiet = expectAlike(image);
  ASSERT_TRUE(quiet.read) << quiet.results;

  // The outcome of a read and its trace lines without their time stamps.
  auto traceOf = [&image](auto a_makeProvider) {
    auto provider = a_makeProvider(image);
    CaptureStdout();
    TvxLog::setVerbosity(static_cast<int>(TVX_LOG_CATEGORY_CHECKSUM));
    TvxResultsInfo results;
    std::unique_ptr<TvxPdbRecord> record = TvxPdbRecord::read(*provider, results);
    TvxLog::setVerbosity(0);
    std::istringstream lines(GetCapturedStdout());
    std::vector<std::string> trace;
    for (std::string line; std::getline(lines, line);)
      if (line.find("CSUM") != std::string::npos) trace.push_back(line.substr(line.find(']')));
    return std::make_pair(outcomeOf(record.get(), results), trace);
  };
  auto direct = traceOf([](const Bytes &a) { return std::make_unique<TvxMemoryDataProvider>(a); });
  auto other = traceOf([](const Bytes &a) { return std::make_unique<TvxOtherMemoryProvider>(a); });
  EXPECT_EQ(direct.first, quiet);
  EXPECT_EQ(other.first, quiet);
  EXPECT_EQ(direct.second, other.second);
  EXPECT_EQ(direct.second.size(), quiet.bodyCount);
}

}  // namespace
