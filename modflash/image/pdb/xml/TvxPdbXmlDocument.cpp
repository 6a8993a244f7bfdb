/*
 * Turns one PDB record into an XML document: the writer receives the declaration text first, then
 * the record appends itself at the starting indent. Converting a file opens it through a file data
 * provider, reads one record, checks its header and writes the document. Each failing step maps to
 * its own TvxPdbFileToXmlResult and, when a_detail is given, to a text that tells why.
 */
#include "TvxPdbXmlDocument.h"

#include "TvxFileDataProvider.h"
#include "TvxLog.h"

#include <filesystem>

bool tvxWritePdbXmlDocument(const TvxPdbRecord &a_record, std::ostream &a_out) {
  TvxXmlWriter writer(a_out);
  writer.text() = "<?xml version=\"1.0\"?>\n";
  Indent indent;
  a_record.appendXml(writer, indent);
  // The writer is flushed into a_out before a_out itself is flushed, so the good() check covers
  // the record's text too.
  writer.flush();
  a_out.flush();
  return a_out.good();
}

TvxPdbFileToXmlResult tvxConvertPdbFileToXml(const std::string &a_fileName, std::ostream &a_out,
                                             std::string *a_detail) {
  auto fail = [a_detail](TvxPdbFileToXmlResult a_result, const std::string &a_text) {
    if (a_detail != nullptr) *a_detail = a_text;
    return a_result;
  };
  if (a_fileName.empty()) return fail(TvxPdbFileToXmlResult::InvalidFile, "No PDB file name given");
  std::error_code error;
  // The error_code form keeps is_directory from throwing, and a failed check counts as not a
  // directory; a directory is refused even if the provider reports it open.
  bool directory = std::filesystem::is_directory(a_fileName, error);
  TvxFileDataProvider provider(a_fileName);
  if (directory || !provider.isOpen()) {
    TVX_LOG_ERROR("Cannot open PDB file %s", a_fileName.c_str());
    return fail(TvxPdbFileToXmlResult::InvalidFile, "Cannot open PDB file " + a_fileName);
  }
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbRecord> record = TvxPdbRecord::read(provider, results);
  if (!record || !record->header()->isValid()) {
    // Without a record, the reader's results explain why; a record whose header is invalid gets a
    // fixed text.
    std::string why = record ? "signature is not a PDB signature\n" : results.text();
    std::string reason = why;
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    TVX_LOG_ERROR("File %s is not a valid PDB: %s", a_fileName.c_str(), reason.c_str());
    return fail(TvxPdbFileToXmlResult::NotAPdb, a_fileName + ": " + why);
  }
  if (!tvxWritePdbXmlDocument(*record, a_out))
    return fail(TvxPdbFileToXmlResult::OutputFailed, "Cannot write the XML of " + a_fileName);
  // On success a_detail still receives the reader's results text.
  if (a_detail != nullptr) *a_detail = results.text();
  return TvxPdbFileToXmlResult::Success;
}
