// Reads a whole batch document (root element "batch") into a TvxPdbBatch.
#pragma once

#include "TvxPdbBatch.h"

#include <istream>
#include <memory>

class TvxPdbParser {
public:
  // Inputs larger than this are refused before parsing.
  static constexpr size_t TVX_PDB_XML_MAX_BYTES = 64u * 1024u * 1024u;

  // True and a batch when the document is well formed and every element
  // reads; every problem is in a_results. A batch is returned, as far as it
  // could be read, whenever the document parsed.
  static bool readBatch(std::istream &a_in, TvxResultsInfo &a_results, const std::string &a_name,
                        std::unique_ptr<TvxPdbBatch> &a_batch);
  static bool readBatch(const char *a_text, size_t a_size, TvxResultsInfo &a_results,
                        const std::string &a_name, std::unique_ptr<TvxPdbBatch> &a_batch);
};
