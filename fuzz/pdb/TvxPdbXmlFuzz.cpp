// XML batch reader. Whatever reads must also write as XML, and every record
// must either serialize or refuse with a reason in the log.
#include "TvxLog.h"
#include "TvxPdbParser.h"

#include <cstdio>
#include <cstdio>
#include <iostream>
#include <sstream>

// Error lines of the log go to standard output and parser notes to std::cerr:
// both are silenced; libFuzzer's own reports are unaffected.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  TvxLog::setVerbosity(0);
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  std::cerr.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbBatch> batch;
  TvxPdbParser::readBatch(reinterpret_cast<const char *>(a_data), a_size, results, "fuzz", batch);
  if (!batch) return 0;
  std::ostringstream xml;
  Indent indent;
  batch->writeXml(xml, indent);
  for (const auto &db : batch->deviceDbs().items())
    for (const auto &record : db->records().items()) {
      std::vector<uint8_t> image;
      record->serialize(image);
    }
  return 0;
}
