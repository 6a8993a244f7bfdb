// XML documents of PDB records: the declaration line, then the record.
#pragma once

#include "TvxPdbRecord.h"

#include <ostream>
#include <string>

// Writes <?xml version="1.0"?> and the record; false on a stream error.
bool tvxWritePdbXmlDocument(const TvxPdbRecord &a_record, std::ostream &a_out);

// Outcome of converting a binary PDB file to XML ("-xf").
enum class TvxPdbFileToXmlResult {
  Success,
  InvalidFile,  // empty name, or the file cannot be opened
  NotAPdb,      // not a complete, valid PDB image
  OutputFailed, // the XML could not be written to the output
};

// Reads the binary PDB file a_fileName and writes its XML document to a_out.
// Bytes after the image (the rest of a section backup) are ignored. On
// failure a_detail (when given) tells why, with the reader's results.
TvxPdbFileToXmlResult tvxConvertPdbFileToXml(const std::string &a_fileName, std::ostream &a_out,
                                             std::string *a_detail = nullptr);
