// Outside text (interface names, SSIDs, host names, fields of received
// frames) as JSON strings. JSON strings hold UTF-8 only, and jansson refuses
// any other bytes; such text is kept readable instead: every well-formed
// UTF-8 sequence stays as it is, and each byte that does not begin one
// becomes "?". A NUL byte is no text either and becomes "?" too: written as
// "\u0000" it would make the whole file unloadable for jansson's default
// loader (and for every reader that ends strings at NUL). Text that is
// already UTF-8 without NUL passes unchanged. Two texts that differ only in
// such bytes read the same.
#pragma once

#include <jansson.h>

#include <string>
#include <string_view>

// The text with each NUL byte and each byte outside a well-formed UTF-8
// sequence replaced by "?".
std::string json_text_utf8(std::string_view bytes);

// A new JSON string of json_text_utf8(bytes); nullptr only when out of memory.
json_t *json_text_new(std::string_view bytes);
