// A persistent database (PDB) image held in memory, and its binary form.
//
// Binary form. All multi-byte numbers are little-endian. An image is a
// 32-byte header, a body, 0 to 3 padding bytes and a 4-byte body checksum.
//
// The header is eight 32-bit words. Word 0 is the signature: bits 0-7 are
// always 0xDB, bits 8-9 hold the database number plus one (1 OTP, 2 Config,
// 3 MOTP), bit 12 the header version (0 = V1, 1 = V2); bits 10-11 and 13-31
// are 0 (a reader refuses bits 13-15; a signature with a nonzero upper half
// reads but is not a valid header). So 0x1DB, 0x2DB and 0x3DB are the V1
// signatures and 0x11DB, 0x12DB and 0x13DB the V2 ones. Word 1 is the data
// offset, carried but never used: the body always starts at byte 32. Word 2
// is the data size: the body length including its end byte and padding, not
// the body checksum, so that the whole image is 32 + data size + 4 bytes.
// Words 3 to 6 are, in V1, the reserved access word, the firmware version tag,
// the compatibility version and the write count; in V2 the next-image word,
// the database version, the compatibility version and the PDB version. The
// version words hold four bytes YY, MM, II, II, most significant first.
// Word 7 is the header checksum over words 0 to 6.
//
// The body is a four-level tree of one-byte ids in which 0xFF ends every
// list and is never an id:
//   body  = { class } FF
//   class = class-id { group } FF
//   group = group-id { row } FF
//   row   = row-id { entry } FF
//   entry = entry-id length data      (length 0 to 255, then that many bytes)
// In class 0x62, groups 5 to 12, entry ids are stored as the entry id minus
// 1; everywhere else ids are stored as they are. Padding bytes 0x00 then
// bring the body length to a multiple of 4, and the body checksum over every
// body byte (delimiters and padding included) follows.
//
// Both checksums sum the bytes as 32-bit little-endian words into a 64-bit
// sum, fold it to 32 bits with end-around carry and complement the result
// (TvxChecksum). An empty record is 40 bytes: the header, the body
// FF 00 00 00 and the checksum 00 FF FF FF.
//
// A repeated id in the same parent is merged into the first element with
// that id (TvxMergeable.h); of two entries with the same id the first stays.
// Writing puts every element's children out in id order.
#pragma once

#include "TvxMergeable.h"
#include "TvxMibAddress.h"
#include "TvxPdbEntry.h"
#include "TvxPdbHeader.h"
#include "TvxPdbIdElem.h"
#include "TvxXmlElem.h"

#include <memory>
#include <string>
#include <vector>

class TvxDataProvider;

class TvxPdbRecord : public TvxXmlElem, public TvxMergeable {
public:
  static constexpr const char *TVX_PDB_RECORD_ELEMENT = "pdb-record";

  TvxPdbRecord() = default;
  explicit TvxPdbRecord(std::unique_ptr<TvxPdbHeader> a_header) : m_header(std::move(a_header)) {}

  // Reads a whole image; nullptr (and the reasons in the log and in
  // a_results) when the image is not a complete, consistent PDB.
  static std::unique_ptr<TvxPdbRecord> read(TvxDataProvider &a_provider, TvxResultsInfo &a_results);
  // Writes the image, updating the header's data size and checksum. On
  // failure nothing is written.
  bool serialize(std::ostream &a_out);
  bool serialize(std::vector<uint8_t> &a_image);

  TvxPdbHeader *header() const { return m_header.get(); }
  void setHeader(std::unique_ptr<TvxPdbHeader> a_header) { m_header = std::move(a_header); }
  const std::string &name() const { return m_name; }
  void setName(std::string a_name) { m_name = std::move(a_name); }

  const TvxPdbIdElemList &classes() const { return m_classes; }
  TvxPdbIdElem *addClass(std::unique_ptr<TvxPdbIdElem> a_class, TvxResultsInfo *a_results);
  // Body bytes and body checksum of the last read or write.
  uint32_t bodyByteCount() const { return m_bodyCount; }
  uint32_t bodyChecksum() const { return m_bodyChecksum; }

  // MIB access by address: the ids are the keys, level by level.
  TvxPdbEntry *find(const TvxMibAddress &a_mib) const;
  TvxPdbEntry *add(const TvxMibAddress &a_mib, const uint8_t *a_data, size_t a_length);
  bool remove(const TvxMibAddress &a_mib);

  // TvxMergeable: a record is known by its header's key.
  std::string key() const override;
  bool mergeFrom(TvxPdbRecord &a_other, TvxResultsInfo *a_results);
  bool hasItems() const { return !m_classes.empty(); }

  // TvxXmlElem
  void writeXml(std::ostream &a_out, Indent &a_indent) const override;
  // Appends the record's XML, every line starting with the indentation.
  void appendXml(TvxXmlWriter &a_writer, Indent &a_indent) const;
  bool readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) override;
  bool toBinary(std::ostream &a_out) override { return serialize(a_out); }
  bool fromBinary(TvxDataProvider &a_provider) override;

private:

  std::unique_ptr<TvxPdbHeader> m_header;
  std::string m_name;
  TvxPdbIdElemList m_classes;
  uint32_t m_bodyCount = 0;
  uint32_t m_bodyChecksum = 0;
};
