// Read, write and XML output of a full 64 KB Config database. Each benchmark
// reports MB/s of the binary image it processes; the XML one also reports the
// XML bytes written per second as "xml_MB/s".
#include "TvxMemoryDataProvider.h"
#include "TvxPdbFixture.h"
#include "TvxPdbRecord.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

// Benchmarks reading, serializing and XML-writing one TvxPdbRecord parsed from a shared Config
// image. configImage builds that image on its first call and every benchmark reuses it. The write
// benchmarks parse it once, outside the timed loop, so only serialize or writeXml is timed.
// setCounters turns the iteration count into a byte rate and records the image size. The two XML
// benchmarks differ only in the stream they write to: a growing ostringstream, or a buffer that
// only counts characters.
const std::vector<uint8_t> &configImage() {
  static const std::vector<uint8_t> image = tvxBuildConfigPdb(TVX_FIXTURE_CONFIG_64K_ENTRIES);
  return image;
}

void setCounters(benchmark::State &a_state, size_t a_bytes) {
  // The bytes processed are the iterations times the bytes per iteration. For example, 1000
  // iterations of a 65536-byte image report 65,536,000 bytes over the run's time.
  a_state.SetBytesProcessed(static_cast<int64_t>(a_state.iterations() * a_bytes));
  a_state.counters["image_bytes"] = static_cast<double>(configImage().size());
}

void BM_PdbBinaryRead(benchmark::State &a_state) {
  const std::vector<uint8_t> &image = configImage();
  for (auto _ : a_state) {
    // A new provider and results are made for each iteration, so every read starts from a freshly
    // built provider.
    TvxMemoryDataProvider provider(image);
    TvxResultsInfo results;
    std::unique_ptr<TvxPdbRecord> record = TvxPdbRecord::read(provider, results);
    if (!record) a_state.SkipWithError("read failed");
    benchmark::DoNotOptimize(record);
  }
  setCounters(a_state, image.size());
}

void BM_PdbBinaryWrite(benchmark::State &a_state) {
  TvxMemoryDataProvider provider(configImage());
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbRecord> record = TvxPdbRecord::read(provider, results);
  std::vector<uint8_t> image;
  for (auto _ : a_state) {
    if (!record->serialize(image)) a_state.SkipWithError("write failed");
    benchmark::DoNotOptimize(image.data());
  }
  // This passes the size of the last serialized image, so the rate counts bytes written.
  setCounters(a_state, image.size());
}

void BM_PdbXmlWrite(benchmark::State &a_state) {
  TvxMemoryDataProvider provider(configImage());
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbRecord> record = TvxPdbRecord::read(provider, results);
  size_t xmlBytes = 0;
  for (auto _ : a_state) {
    std::ostringstream out;
    Indent indent;
    record->writeXml(out, indent);
    // Only the last iteration's size is kept for the counters below.
    xmlBytes = out.str().size();
    benchmark::DoNotOptimize(xmlBytes);
  }
  setCounters(a_state, configImage().size());
  // The value is multiplied by the iterations and divided by the time. For example, 2,000,000 XML
  // bytes over 1000 iterations in 2 s gives 2 × 1000 / 2 = 1000 MB/s.
  a_state.counters["xml_MB/s"] = benchmark::Counter(
      static_cast<double>(xmlBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  a_state.counters["xml_bytes"] = static_cast<double>(xmlBytes);
}

// The same XML into a stream that only counts what it is given: the writer's
// own cost, without the growth of an in-memory stream.
class TvxCountingBuf : public std::streambuf {
public:
  size_t count() const { return m_count; }

protected:
  // Accepts every bulk write whole without storing it. Returning a_count tells the stream that all
  // characters were taken.
  std::streamsize xsputn(const char *, std::streamsize a_count) override {
    m_count += static_cast<size_t>(a_count);
    return a_count;
  }
  // Because no put buffer is ever set, single characters arrive here. An eof argument is not
  // counted, and not_eof keeps the stream from treating the call as a failure.
  int_type overflow(int_type a_char) override {
    if (!traits_type::eq_int_type(a_char, traits_type::eof())) ++m_count;
    return traits_type::not_eof(a_char);
  }

private:
  size_t m_count = 0;
};

void BM_PdbXmlWriteCounted(benchmark::State &a_state) {
  TvxMemoryDataProvider provider(configImage());
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbRecord> record = TvxPdbRecord::read(provider, results);
  size_t xmlBytes = 0;
  for (auto _ : a_state) {
    // A new counter for each iteration, so count() holds just that iteration's XML.
    TvxCountingBuf counter;
    std::ostream out(&counter);
    Indent indent;
    record->writeXml(out, indent);
    xmlBytes = counter.count();
    benchmark::DoNotOptimize(xmlBytes);
  }
  setCounters(a_state, configImage().size());
  a_state.counters["xml_MB/s"] = benchmark::Counter(
      static_cast<double>(xmlBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  a_state.counters["xml_bytes"] = static_cast<double>(xmlBytes);
}

}  // namespace

// Each benchmark reports its time per iteration in microseconds.
BENCHMARK(BM_PdbBinaryRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PdbBinaryWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PdbXmlWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PdbXmlWriteCounted)->Unit(benchmark::kMicrosecond);
