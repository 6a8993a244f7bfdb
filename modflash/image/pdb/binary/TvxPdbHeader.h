// The 32-byte header of a PDB image (layout in TvxPdbRecord.h): eight 32-bit
// words whose names and XML attributes depend on the header version (V1 or
// V2, chosen by bit 12 of the signature).
#pragma once

#include "TvxImageHeader.h"
#include "TvxMergeable.h"
#include "TvxXmlElem.h"

#include <memory>
#include <string>

enum class TvxPdbHeaderForm { Hex, Version };

// One header word: its printed name, its XML attribute and how it is written
// and read.
struct TvxPdbHeaderField {
  const char *printName;
  const char *xmlName;
  TvxPdbHeaderForm form;
  bool writtenWhenZero;
  bool mandatory;        // reading: the attribute must be present
  uint32_t readDefault;  // reading: the value when it is absent
};

struct TvxPdbHeaderLayout {
  const char *title;           // first line of the log print
  const char *versionName;     // "Legacy_version1" or "Version2"
  const char *missingElement;  // reading without a header element
  TvxPdbHeaderField fields[8];
};

class TvxPdbHeader : public TvxImageHeader, public TvxXmlElem, public TvxMergeable {
public:
  static constexpr size_t TVX_PDB_HEADER_WORDS = 8;
  static constexpr uint32_t TVX_PDB_HEADER_SIZE = 32;
  static constexpr uint32_t TVX_PDB_SIGNATURE_MASK = 0xFFFF00FFu;
  static constexpr uint32_t TVX_PDB_SIGNATURE_MARK = 0xDBu;
  static constexpr const char *TVX_PDB_HEADER_ELEMENT = "header";

  // A V1 or V2 header with word 0 set, or nullptr for another version.
  static std::unique_ptr<TvxPdbHeader> create(uint32_t a_signature);
  static std::unique_ptr<TvxPdbHeader> createFromText(const std::string &a_signature);
  // Header version from bits 12 to 15, or -1 when any of bits 13 to 15 is set.
  static int signatureVersion(uint32_t a_signature);
  // Database index 0 to 2 ("otp", "config", "motp") selected by a signature.
  static bool databaseIndex(uint32_t a_signature, unsigned &a_index);
  static bool databaseIndexFromText(const std::string &a_signature, unsigned &a_index);
  // "otp", "config", "motp", "fwconfig" for 0 to 3; nullptr otherwise.
  static const char *databaseName(unsigned a_index);

  // TvxImageHeader
  uint32_t getDataSize() const override { return word(2); }
  void setDataSize(uint32_t a_size) override { setWord(2, a_size); }
  uint32_t headerSize() const override { return TVX_PDB_HEADER_SIZE; }
  bool isValid() const override;
  void print() const override;

  uint32_t signature() const { return word(0); }
  // Header checksum over words 0 to 6.
  uint32_t computeChecksum() const;
  bool verifyChecksum(uint32_t &a_computed) const;
  uint32_t getChecksum() const { return word(7); }
  void setChecksum(uint32_t a_checksum) { setWord(7, a_checksum); }
  uint32_t getDataOffset() const { return word(1); }
  uint32_t getCompatibility() const { return word(5); }
  virtual const TvxPdbHeaderLayout &layout() const = 0;

  // Binary reading after the signature: words 1 to 7, one byte at a time.
  bool readRemainingWords(TvxDataProvider &a_provider);

  // TvxMergeable: two headers merge only when all their bytes are equal.
  std::string key() const override;
  bool mergeFrom(TvxPdbHeader &a_other, TvxResultsInfo *a_results);
  bool hasItems() const { return false; }

  // TvxXmlElem
  void writeXml(std::ostream &a_out, Indent &a_indent) const override;
  // Appends the header's one line.
  void appendXml(std::string &a_text, const Indent &a_indent) const;
  bool readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) override;
  bool toBinary(std::ostream &a_out) override;

protected:
  explicit TvxPdbHeader(uint32_t a_signature);
};
