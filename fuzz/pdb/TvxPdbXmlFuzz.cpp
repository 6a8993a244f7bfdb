// XML batch reader. Whatever reads must also write as XML, and every record
// must either serialize or refuse with a reason in the log.
#include "TvxFuzzQuiet.h"
#include "TvxLog.h"
#include "TvxPdbParser.h"

#include <cstdio>
#include <iostream>
#include <sstream>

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
