/*
 * Parses a batch document, from a stream or from a memory buffer, into a new TvxPdbBatch. The
 * stream form gathers the whole input into one string in 64 KiB reads and passes it to the buffer
 * form, which parses it with pugixml and lets the batch read the document.
 */
#include "TvxPdbParser.h"

#include <pugixml.hpp>

#include <iostream>
#include <iterator>
#include <string>

bool TvxPdbParser::readBatch(std::istream &a_in, TvxResultsInfo &a_results,
                             const std::string &a_name, std::unique_ptr<TvxPdbBatch> &a_batch) {
  std::string text;
  char block[65536];
  // The gcount test keeps the final partial block: that read sets eof, so read itself returns
  // false.
  while (a_in.read(block, sizeof block) || a_in.gcount() > 0) {
    // Checked before appending, so text never grows past the limit; an input of exactly the limit
    // still passes.
    if (text.size() + static_cast<size_t>(a_in.gcount()) > TVX_PDB_XML_MAX_BYTES) {
      a_results.addError("Document", "XML document larger than " +
                                         std::to_string(TVX_PDB_XML_MAX_BYTES) + " bytes");
      return false;
    }
    text.append(block, static_cast<size_t>(a_in.gcount()));
  }
  return readBatch(text.data(), text.size(), a_results, a_name, a_batch);
}

bool TvxPdbParser::readBatch(const char *a_text, size_t a_size, TvxResultsInfo &a_results,
                             const std::string &a_name, std::unique_ptr<TvxPdbBatch> &a_batch) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed =
      document.load_buffer(a_text, a_size, pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    std::cerr << "Pugixml: Failed parse " << parsed.status << std::endl;
    a_results.addError("Document", std::string("XML parse error: ") + parsed.description() +
                                       " at offset " + std::to_string(parsed.offset));
    return false;
  }
  // The batch is replaced only after a successful parse; on a parse error a_batch keeps whatever
  // it held.
  a_batch = std::make_unique<TvxPdbBatch>(a_name);
  return a_batch->readXml(document, a_results);
}
