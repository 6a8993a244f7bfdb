/*
 * Reads, writes, merges and converts a whole PDB record. read() checks the header through
 * readHeader(), then lets the body reader hand each class to addClass(), and keeps the body's byte
 * count and checksum. serialize() leaves 32 zero bytes for the header, then writes the classes in
 * id order, the end byte, the padding and the body checksum. Only then does it fill in the header,
 * because the header's data size and checksum depend on the body. The XML reader takes the header
 * first, because its signature picks the header type, and then reads every class element.
 */
#include "TvxPdbRecord.h"

#include "TvxChecksum.h"
#include "TvxDataProvider.h"
#include "TvxLog.h"
#include "TvxPdbZeroBased.h"
#include "TvxPdbBodyReader.h"
#include "TvxPdbBodyWriter.h"

#include <pugixml.hpp>

#include <algorithm>

namespace {


// Every binary error is filed under the body reader's location name, so all of them appear at one
// place in the results.
void reportBinary(TvxResultsInfo &a_results, const std::string &a_message) {
  a_results.addError(TvxPdbBodyReader::TVX_PDB_BINARY_LOCATION, a_message);
}

// Signature and header words; nullptr (logged and reported) when there is
// no usable, consistent header.
std::unique_ptr<TvxPdbHeader> readHeader(TvxDataProvider &a_provider, TvxResultsInfo &a_results) {
  uint8_t bytes[4];
  if (a_provider.read(bytes, sizeof bytes) != sizeof bytes) {
    TVX_LOG_ERROR("Unable to get DB signature from provider");
    reportBinary(a_results, "Unable to get DB signature from provider");
    return nullptr;
  }
  // The signature is assembled little-endian: the bytes DB 11 00 00 give 0x000011DB, a V2
  // signature.
  uint32_t signature = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) |
                       (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  TVX_LOG_DEBUG("PDB signature is %08X", signature);
  char text[160];
  // A negative version means the signature fits no known layout; create() can still refuse it
  // afterwards.
  int version = TvxPdbHeader::signatureVersion(signature);
  if (version < 0) {
    snprintf(text, sizeof text, "Signature version invalid: %08X", signature);
    TVX_LOG_ERROR("%s", text);
    reportBinary(a_results, text);
    return nullptr;
  }
  std::unique_ptr<TvxPdbHeader> header = TvxPdbHeader::create(signature);
  if (!header) {
    snprintf(text, sizeof text, "Cannot create PDB header from invalid version from signature %08X",
             signature);
    TVX_LOG_ERROR("%s", text);
    TVX_LOG_ERROR("Binary database header not detected");
    reportBinary(a_results, text);
    return nullptr;
  }
  TVX_LOG_DEBUG("Signature version determined as %s", header->layout().versionName);
  // The signature word is already consumed, so only the remaining header words are read from the
  // provider.
  if (!header->readRemainingWords(a_provider)) {
    snprintf(text, sizeof text, "Failed to deserialize header version %08X", signature);
    TVX_LOG_ERROR("%s", text);
    TVX_LOG_ERROR("Binary database header not detected");
    reportBinary(a_results, std::string(text) + " (header shorter than 32 bytes)");
    return nullptr;
  }
  uint32_t computed = 0;
  // computed is filled even on a mismatch, so that the message can show both values.
  if (!header->verifyChecksum(computed)) {
    snprintf(text, sizeof text, "PDB header checksum %08X does not match calculated checksum %08X",
             header->getChecksum(), computed);
    TVX_LOG_ERROR("%s", text);
    reportBinary(a_results, text);
    return nullptr;
  }
  // The header is printed only after every check has passed.
  header->print();
  return header;
}

template <class T, class TKeyNumber>
std::vector<T *> sortedById(const TvxKeyedList<T, TKeyNumber> &a_list) {
  std::vector<T *> order;
  order.reserve(a_list.size());
  for (const auto &item : a_list.items()) order.push_back(item.get());
  auto byId = [](const T *a, const T *b) { return a->id() < b->id(); };
  if (!std::is_sorted(order.begin(), order.end(), byId))
    std::stable_sort(order.begin(), order.end(), byId);
  return order;
}

}  // namespace

std::unique_ptr<TvxPdbRecord> TvxPdbRecord::read(TvxDataProvider &a_provider,
                                                 TvxResultsInfo &a_results) {
  std::unique_ptr<TvxPdbHeader> header = readHeader(a_provider, a_results);
  if (!header) return nullptr;
  // The record owns the header before the body is read, so addClass() and key() can use it during
  // reading.
  auto record = std::make_unique<TvxPdbRecord>(std::move(header));
  TvxPdbBodyReader body(a_provider, a_results);
  // Each class goes through addClass(), so a repeated class id is merged and its problems land in
  // a_results.
  const TvxPdbBodyReader::AddClass addClass = [&](std::unique_ptr<TvxPdbIdElem> a_class) {
    return record->addClass(std::move(a_class), &a_results);
  };
  // On failure the partly built record is discarded, and the reasons are already in a_results.
  if (!body.readBody(*record, addClass)) {
    TVX_LOG_ERROR("Failed parsing record from provider");
    return nullptr;
  }
  record->m_bodyCount = body.byteCount();
  record->m_bodyChecksum = body.checksum();
  return record;
}

bool TvxPdbRecord::fromBinary(TvxDataProvider &a_provider) {
  // The results are local and discarded, so this path reports only through the log and the return
  // value.
  TvxResultsInfo results;
  std::unique_ptr<TvxPdbRecord> read = TvxPdbRecord::read(a_provider, results);
  // A failed read leaves this record unchanged.
  if (!read) return false;
  m_header = std::move(read->m_header);
  // The classes are replaced, not merged: the list is cleared, then the classes are moved in from
  // the temporary record.
  m_classes.clear();
  TvxPdbIdElemList &classes = read->m_classes;
  m_classes.mergeFrom(classes, key(), nullptr);
  // The moved classes still point at the temporary record, which is destroyed on return, so each
  // class is pointed at this record.
  for (const auto &item : m_classes.items()) item->setParent(this);
  m_bodyCount = read->m_bodyCount;
  m_bodyChecksum = read->m_bodyChecksum;
  return true;
}

// The image is cleared first, so every failure leaves it empty.
bool TvxPdbRecord::serialize(std::vector<uint8_t> &a_image) {
  a_image.clear();
  if (!m_header) {
    TVX_LOG_ERROR("Cannot serialize a PDB record without header");
    return false;
  }
  a_image.reserve(4096);
  // The 32 zero bytes hold the header's place; the real header overwrites them at the end.
  a_image.assign(TvxPdbHeader::TVX_PDB_HEADER_SIZE, 0);
  TvxPdbBodyWriter writer(a_image);
  std::vector<TvxPdbIdElem *> order = sortedById(m_classes);
  for (size_t position = 0; position < order.size(); ++position) {
    // Only the class with id TVX_PDB_ZERO_BASED_CLASS starts zero-based; its groups narrow the
    // flag further.
    bool zeroBased = order[position]->id() == TVX_PDB_ZERO_BASED_CLASS;
    if (zeroBased)
      TVX_LOG_DEBUG("Activating 0 based indexing for serialization of class %u",
                    order[position]->id());
    if (!order[position]->serialize(writer, zeroBased)) {
      TVX_LOG_ERROR("Failed to serialize body element #%u", static_cast<unsigned>(position + 2));
      // The partial image is cleared, so a caller never sees half a record.
      a_image.clear();
      return false;
    }
  }
  // Ends the class list, then pads with zeros to a multiple of 4. For an empty record, the body is
  // FF 00 00 00.
  writer.put(TvxPdbIdElem::TVX_ELEM_END_DELIM, "add ELEM_END_DELIM %u");
  while (writer.count() % 4 != 0) writer.put(0, "Add pad byte %u");

  // The checksum and the data size cover only the bytes the writer added, from the body's first
  // byte, so the placeholder header is excluded.
  TvxChecksum body;
  body.addBytes(writer.begin(), writer.count());
  m_bodyCount = static_cast<uint32_t>(writer.count());
  m_bodyChecksum = body.result();
  TVX_LOG_DEBUG("Body checksum 0x%08X", m_bodyChecksum);
  // The body checksum is appended least significant byte first.
  for (unsigned shift = 0; shift < 32; shift += 8)
    a_image.push_back(static_cast<uint8_t>(m_bodyChecksum >> shift));

  // The data size must be set before computeChecksum() runs, because the header checksum covers
  // that word; toBytes() then overwrites the placeholder.
  m_header->setDataSize(m_bodyCount);
  m_header->setChecksum(m_header->computeChecksum());
  m_header->setFilledCount(TvxPdbHeader::TVX_PDB_HEADER_WORDS);
  m_header->toBytes(a_image.data());
  TVX_LOG_DEBUG("ToBin binary written with %u bytes, hdr checksum %08X, body checksum %08X",
                static_cast<unsigned>(a_image.size()), m_header->getChecksum(), m_bodyChecksum);
  return true;
}

bool TvxPdbRecord::serialize(std::ostream &a_out) {
  std::vector<uint8_t> image;
  if (!serialize(image)) return false;
  // The stream is written only after the whole image is built, so a failed serialize() writes
  // nothing.
  a_out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!a_out.good()) {
    TVX_LOG_ERROR("Failed to serialize header into output.");
    return false;
  }
  return true;
}

TvxPdbIdElem *TvxPdbRecord::addClass(std::unique_ptr<TvxPdbIdElem> a_class,
                                     TvxResultsInfo *a_results) {
  // The parent is set before the move, because a_class is empty afterwards.
  a_class->setParent(this);
  std::string ownKey = TvxLog::levelEnabled(TVX_LOG_TRC) ? key() : std::string();
  return m_classes.add(std::move(a_class), ownKey, a_results);
}

std::string TvxPdbRecord::key() const {
  // Without a header, the element name serves as the key.
  return m_header ? m_header->key() : std::string(TVX_PDB_RECORD_ELEMENT);
}

// With no header of its own, the record takes a_other's header. When both have one, the headers
// merge, and a failure stops before any class is touched. When only this record has one, it is
// kept.
bool TvxPdbRecord::mergeFrom(TvxPdbRecord &a_other, TvxResultsInfo *a_results) {
  bool ok = true;
  if (!m_header)
    m_header = std::move(a_other.m_header);
  else if (a_other.m_header)
    ok = m_header->mergeFrom(*a_other.m_header, a_results);
  if (!ok) return false;
  ok = m_classes.mergeFrom(a_other.m_classes, key(), a_results);
  // Classes taken from a_other still point at it, so every class is pointed back at this record.
  for (const auto &item : m_classes.items()) item->setParent(this);
  return ok;
}

void TvxPdbRecord::writeXml(std::ostream &a_out, Indent &a_indent) const {
  TvxXmlWriter writer(a_out);
  appendXml(writer, a_indent);
  writer.flush();
}

void TvxPdbRecord::appendXml(TvxXmlWriter &a_writer, Indent &a_indent) const {
  std::string &text = a_writer.text();
  text += a_indent.text();
  text += '<';
  text += TVX_PDB_RECORD_ELEMENT;
  text += ">\n";
  a_indent.increase();
  // The header goes first, then the classes in list order.
  if (m_header) m_header->appendXml(text, a_indent);
  for (const auto &item : m_classes.items()) item->appendXml(a_writer, a_indent);
  a_indent.decrease();
  text += a_indent.text();
  text += "</";
  text += TVX_PDB_RECORD_ELEMENT;
  text += ">\n";
}

bool TvxPdbRecord::readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) {
  if (!a_node) {
    a_results.addError(TVX_PDB_RECORD_ELEMENT, "No element found");
    return false;
  }
  pugi::xml_node headerNode = a_node.child(TvxPdbHeader::TVX_PDB_HEADER_ELEMENT);
  if (!headerNode) {
    a_results.addError(TvxResultsInfo::locationOf(a_node, nullptr) + "::" +
                           TvxPdbHeader::TVX_PDB_HEADER_ELEMENT,
                       "Missing mandatory element");
    return false;
  }
  pugi::xml_attribute signature = headerNode.attribute("signature");
  if (!signature) {
    a_results.addError(headerNode, "signature", "Missing mandatory attribute");
    return false;
  }
  // The signature decides the header type, so it is read before the header's other attributes.
  m_header = TvxPdbHeader::createFromText(signature.value());
  if (!m_header) {
    a_results.addError(headerNode, "signature",
                       std::string("Invalid signature version ") + signature.value());
    return false;
  }
  // The classes are read even when the header failed, so that all errors are collected.
  bool ok = m_header->readXml(headerNode, a_results);
  for (pugi::xml_node node = a_node.child(TvxPdbIdElem::levelName(TvxPdbIdElem::TVX_LEVEL_CLASS));
       node; node = node.next_sibling(TvxPdbIdElem::levelName(TvxPdbIdElem::TVX_LEVEL_CLASS))) {
    // The class starts with id 0, and readXml() sets its id and name.
    std::unique_ptr<TvxPdbIdElem> item = TvxPdbIdElem::create(TvxPdbIdElem::TVX_LEVEL_CLASS, 0);
    if (!item->readXml(node, a_results)) {
      ok = false;
      continue;
    }
    if (addClass(std::move(item), &a_results) == nullptr) ok = false;
  }
  return ok;
}
