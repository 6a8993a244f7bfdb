// Binary PDB reader. Each input is read as it is and once more with both
// checksums made to match, so that mutations reach the body parser. A record
// that reads must write, read back and write again to the same bytes.
#include "TvxChecksum.h"
#include "TvxFuzzQuiet.h"
#include "TvxLog.h"
#include "TvxMemoryDataProvider.h"
#include "TvxPdbRecord.h"

#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

void patchChecksums(std::vector<uint8_t> &a_image) {
  uint32_t words[7];
  for (size_t i = 0; i < 7; ++i)
    words[i] = uint32_t{a_image[4 * i]} | (uint32_t{a_image[4 * i + 1]} << 8) |
               (uint32_t{a_image[4 * i + 2]} << 16) | (uint32_t{a_image[4 * i + 3]} << 24);
  uint32_t header = TvxChecksum::ofWords(words, 7);
  for (unsigned i = 0; i < 4; ++i) a_image[28 + i] = static_cast<uint8_t>(header >> (8 * i));
  size_t end = a_image.size() - 4;
  TvxChecksum body;
  body.addBytes(a_image.data() + 32, end - 32);
  for (unsigned i = 0; i < 4; ++i) a_image[end + i] = static_cast<uint8_t>(body.result() >> (8 * i));
}

void check(const uint8_t *a_data, size_t a_size) {
  TvxMemoryDataProvider provider(a_data, a_size);
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbRecord> record = TvxPdbRecord::read(provider, results);
  if (!record) {
    if (results.errors().empty()) abort();  // a refusal always says why
    return;
  }
  std::vector<uint8_t> first;
  if (!record->serialize(first)) abort();  // everything read can be written
  TvxMemoryDataProvider again(first);
  TvxResultsInfo againResults;
  std::unique_ptr<TvxPdbRecord> back = TvxPdbRecord::read(again, againResults);
  if (!back) abort();
  std::vector<uint8_t> second;
  if (!back->serialize(second) || second != first) abort();
  std::ostringstream xml;
  Indent indent;
  back->writeXml(xml, indent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  check(a_data, a_size);
  if (a_size >= 36) {
    std::vector<uint8_t> patched(a_data, a_data + a_size);
    patchChecksums(patched);
    check(patched.data(), patched.size());
  }
  return 0;
}
