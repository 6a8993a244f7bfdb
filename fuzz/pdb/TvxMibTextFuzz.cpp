// The texts typed on modflash's command line for a setting: the MIB address
// ("2db-12-7-1-4", with its database selector), the value as hex bytes
// ("-s"/"-a"), the address range ("-q"/"-e") and the PDB value text syntax.
// An address that reads must read back the same from its own text; a raw or
// numeric value must read back from its text to the same text, and every
// value must encode to exactly the width asked.
#include "TvxArgumentReaders.h"
#include "TvxFuzzQuiet.h"
#include "TvxMibAddress.h"
#include "TvxPdbValue.h"
#include "TvxPdbValueParser.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  // A command-line word ends at its first NUL.
  std::string text(reinterpret_cast<const char *>(a_data), strnlen(reinterpret_cast<const char *>(a_data), a_size));

  std::string error;
  TvxMibArgument mib;
  if (tvxParseMibArgument(text, mib, error)) {
    std::string againError;
    TvxMibArgument reread;
    if (!tvxParseMibArgument(mib.selector + "-" + mib.address.text(), reread, againError) ||
        reread.selector != mib.selector || reread.database != mib.database ||
        reread.address.text() != mib.address.text() || mib.database < -1 || mib.database > 2)
      std::abort();
  } else if (error.empty()) {
    std::abort();  // a refusal says why
  }

  std::vector<uint8_t> bytes;
  if (tvxReadHexBytes(text, bytes) && bytes.size() * 2 != text.size()) std::abort();
  STvxAddressRange range;
  tvxReadRange(text, range);

  TvxPdbValueParser parser;
  std::unique_ptr<TvxPdbValue> value = parser.parse(text);
  if (!value) {
    if (parser.error().empty()) std::abort();
    return 0;
  }
  // Raw and numeric values print as they read; a string prints without its
  // escapes (a display text), so only those two must read back.
  std::string printed = value->toText();
  if (value->type() == TvxPdbValue::TVX_VALUE_RAW || value->type() == TvxPdbValue::TVX_VALUE_NUMERIC) {
    TvxPdbValueParser again;
    std::unique_ptr<TvxPdbValue> reread = again.parse(printed);
    if (!reread || reread->type() != value->type() || reread->toText() != printed) std::abort();
  }
  for (uint32_t width : {1u, 2u, 4u, 8u, 16u})
    if (value->encode(width) && (value->size() != width || value->buffer() == nullptr)) std::abort();
  return 0;
}
