// Determining a section's current size from the header at its start.
#include "TvxFlashLayout.h"

#include "TvxAgent.h"
#include "TvxFwImageHeader.h"
#include "TvxLog.h"
#include "TvxMemoryDataProvider.h"
#include "TvxPdbHeader.h"

#include <vector>

namespace {

uint32_t littleEndianWord(const uint8_t *a_bytes) {
  return uint32_t{a_bytes[0]} | (uint32_t{a_bytes[1]} << 8) | (uint32_t{a_bytes[2]} << 16) |
         (uint32_t{a_bytes[3]} << 24);
}

// The header kind a signature stands for: the firmware header for the
// firmware section, else the PDB header of that signature (none when the
// signature is no PDB signature).
std::unique_ptr<TvxImageHeader> headerFor(int a_type, uint32_t a_signature) {
  if (a_type == TVX_SECTION_FIRMWARE) return std::make_unique<TvxFwImageHeader>();
  // Only signatures of a known header version make a header.
  const int version = TvxPdbHeader::signatureVersion(a_signature);
  if (version != 0 && version != 1) return nullptr;
  return TvxPdbHeader::create(a_signature);
}

}  // namespace

int TvxFlashLayout::determineSectionSize(TvxAgent &a_agent, int a_type, uint32_t &a_address,
                                         uint32_t &a_headerSize, uint32_t &a_sectionSize) {
  if (!sectionAddress(a_type, a_address)) {
    TVX_LOG_ERROR("Failed to get determine device section %d address", a_type);
    return TVX_SECTION_SIZE_UNKNOWN;
  }
  const int kind = memoryKind(a_type);
  TVX_LOG_DEBUG("Reading flash address %X %u bytes for signature field", a_address, 4u);
  uint8_t signatureBytes[4];
  if (a_agent.read(kind, a_address, signatureBytes, sizeof signatureBytes) != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Failed to read section signature field");
    return TVX_SECTION_SIZE_UNKNOWN;
  }
  const uint32_t signature = littleEndianWord(signatureBytes);
  std::unique_ptr<TvxImageHeader> header = headerFor(a_type, signature);
  if (!header) {
    a_sectionSize = maximumSize(a_type);
    TVX_LOG_DEBUG("No header from signature %08X, using maximum size %08X for section %d",
                 signature, a_sectionSize, a_type);
    return TVX_SECTION_SIZE_INVALID;
  }

  a_headerSize = header->headerSize();
  std::vector<uint8_t> bytes(a_headerSize);
  std::copy(signatureBytes, signatureBytes + 4, bytes.begin());
  TVX_LOG_DEBUG("Reading flash address %X %u bytes for header", a_address + 4, a_headerSize - 4);
  if (a_agent.read(kind, a_address + 4, bytes.data() + 4, a_headerSize - 4) != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Failed to read section %d header", a_type);
    return TVX_SECTION_SIZE_UNKNOWN;
  }
  TvxMemoryDataProvider provider(bytes);
  if (!header->deserialize(provider)) return TVX_SECTION_SIZE_UNKNOWN;

  if (header->isErased()) {
    TVX_LOG_DEBUG("Section %d header is erased", a_type);
    a_sectionSize = maximumSize(a_type);
    return TVX_SECTION_SIZE_ERASED;
  }
  // A size beyond the section's room is as wrong as a bad signature.
  const uint64_t size = uint64_t{header->getDataSize()} + a_headerSize + header->trailerSize();
  if (header->isValid() && size <= maximumSize(a_type)) {
    TVX_LOG_DEBUG("Section %d header is valid", a_type);
    header->print();
    a_sectionSize = static_cast<uint32_t>(size);
    return TVX_SECTION_SIZE_VALID;
  }
  TVX_LOG_DEBUG("Header of section %d is invalid", a_type);
  a_sectionSize = maximumSize(a_type);
  return TVX_SECTION_SIZE_INVALID;
}
