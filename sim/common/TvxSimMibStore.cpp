/*
 * Keeps MIB values in a map keyed by a normalised address, so that "01-0A-3-ff" and "1-a-3-FF"
 * name the same entry. Every public method first runs the address through key() and refuses,
 * returns null for, or ignores an address that does not normalise. set() only rewrites a value
 * that already exists and keeps its length.
 */
#include "TvxSimMibStore.h"

#include <cctype>
#include <sstream>

namespace {

// Appends to a_out, so callers pass an empty vector. An odd length or any non-hex character gives
// false, and by then a_out may already hold the pairs before the bad one.
bool parseHexByteString(const std::string &a_text, TvxSimMibStore::Bytes &a_out) {
  if (a_text.size() % 2 != 0) return false;
  for (size_t i = 0; i < a_text.size(); i += 2) {
    if (!isxdigit(static_cast<unsigned char>(a_text[i])) ||
        !isxdigit(static_cast<unsigned char>(a_text[i + 1])))
      return false;
    a_out.push_back(static_cast<uint8_t>(std::stoul(a_text.substr(i, 2), nullptr, 16)));
  }
  return true;
}

}  // namespace

// Splits on '-' and requires each part to be one or two hex digits, which caps an id at 0xFF.
// stoul and std::hex then rewrite each part in lower case without leading zeros, so "0A-00-1-FF"
// becomes "a-0-1-ff".
std::optional<std::string> TvxSimMibStore::key(const std::string &a_address) {
  std::istringstream in(a_address);
  std::string part, result;
  int parts = 0;
  while (std::getline(in, part, '-')) {
    if (part.empty() || part.size() > 2) return std::nullopt;
    for (char c : part)
      if (!isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    std::ostringstream id;
    id << std::hex << std::stoul(part, nullptr, 16);
    if (parts++ != 0) result += '-';
    result += id.str();
  }
  // getline yields no empty field after a trailing '-', so "1-2-3-4-" would count four parts
  // without the back() check. The count test comes first, so an empty address (zero parts) never
  // reaches back().
  if (parts != 4 || a_address.back() == '-') return std::nullopt;
  return result;
}

bool TvxSimMibStore::define(const std::string &a_address, const Bytes &a_value) {
  auto k = key(a_address);
  if (!k) return false;
  // A second define for the same address overwrites the earlier value.
  m_values[*k] = a_value;
  return true;
}

void TvxSimMibStore::remove(const std::string &a_address) {
  if (auto k = key(a_address)) m_values.erase(*k);
}

const TvxSimMibStore::Bytes *TvxSimMibStore::find(const std::string &a_address) const {
  auto k = key(a_address);
  if (!k) return nullptr;
  auto it = m_values.find(*k);
  return it == m_values.end() ? nullptr : &it->second;
}

bool TvxSimMibStore::set(const std::string &a_address, const std::string &a_text) {
  auto k = key(a_address);
  if (!k) return false;
  auto it = m_values.find(*k);
  if (it == m_values.end() || a_text.empty()) return false;
  Bytes &value = it->second;
  Bytes bytes;
  // Exact width: for a two-byte value, "0a01" stores {0x0a, 0x01} in text order.
  if (a_text.size() == value.size() * 2 && parseHexByteString(a_text, bytes)) {
    value = bytes;
    return true;
  }
  // A number, least significant byte first.
  if (a_text.size() > value.size() * 2) return false;
  // Number form: for a two-byte value, "1ff" is padded to "01ff", parsed as {0x01, 0xff}, and
  // stored reversed as {0xff, 0x01}.
  std::string padded = std::string(value.size() * 2 - a_text.size(), '0') + a_text;
  if (!parseHexByteString(padded, bytes)) return false;
  value.assign(bytes.rbegin(), bytes.rend());
  return true;
}
