/*
 * Parses and formats command-line values. Numbers go through strtoul with extra checks, while MAC
 * addresses, MIB addresses and hex values go through the local hexDigit.
 */
#include "VendorCtlArguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool parseUnsigned(const char *a_text, int a_base, unsigned long a_max, unsigned long &a_value) {
  // strtoul would accept a leading sign or space, and would negate on '-', so these are refused
  // before it runs; an empty string is refused as well.
  if (a_text[0] == '\0' || a_text[0] == '-' || a_text[0] == '+' || a_text[0] == ' ') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long value = strtoul(a_text, &end, a_base);
  // errno catches overflow, *end rejects trailing text such as "12a", and a_max caps the result;
  // a_value changes only when all of these pass.
  if (errno != 0 || *end != '\0' || value > a_max) return false;
  a_value = value;
  return true;
}

int hexDigit(char a_c) {
  if (a_c >= '0' && a_c <= '9') return a_c - '0';
  if (a_c >= 'a' && a_c <= 'f') return a_c - 'a' + 10;
  if (a_c >= 'A' && a_c <= 'F') return a_c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseDecimal(const char *a_text, unsigned long a_max, unsigned long &a_value) {
  if (parseUnsigned(a_text, 10, a_max, a_value)) return true;
  fprintf(stderr, "Error: %s not a valid number\n", a_text);
  return false;
}

bool ParseInteger(const char *a_text, unsigned long a_max, unsigned long &a_value) {
  return parseUnsigned(a_text, 0, a_max, a_value);
}

bool ParseMac(const char *a_text, TvxMacAddress &a_mac) {
  std::vector<uint8_t> bytes;
  // Twelve characters at two per byte, with a six-byte cap, means exactly six bytes reach the
  // copy.
  if (strlen(a_text) != 12 || !ParseHexBytes(a_text, 6, bytes)) {
    fprintf(stderr, "Error: Cannot convert %s to a MAC address.\n", a_text);
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), a_mac.begin());
  return true;
}

bool ParseMibAddress(const char *a_text, TvxMibAddress &a_address) {
  if (strlen(a_text) > 11) return false;
  const char *p = a_text;
  for (size_t part = 0; part < 4; ++part) {
    unsigned value = 0;
    size_t digits = 0;
    // Example: "12-10-1-2" gives {0x12, 0x10, 0x01, 0x02}. Each part needs at least one digit, and
    // each of the first three parts must be followed by '-'.
    for (; hexDigit(*p) >= 0; ++p, ++digits) value = value * 16 + static_cast<unsigned>(hexDigit(*p));
    if (digits == 0 || value > 0xFF) return false;
    a_address[part] = static_cast<uint8_t>(value);
    if (part < 3 && *p++ != '-') return false;
  }
  return *p == '\0';
}

std::string FormatMibAddress(const TvxMibAddress &a_address) {
  char text[16];
  snprintf(text, sizeof text, "%02x-%x-%x-%x", a_address[0], a_address[1], a_address[2], a_address[3]);
  return text;
}

bool ParseHexBytes(const char *a_text, size_t a_maxBytes, std::vector<uint8_t> &a_bytes) {
  size_t length = strlen(a_text);
  // Odd-length or empty input, such as "0A1", is refused up front. a_bytes is cleared only after
  // these checks, and it can keep the bytes already parsed when a later digit is bad.
  if (length == 0 || length % 2 != 0 || length / 2 > a_maxBytes) return false;
  a_bytes.clear();
  for (size_t i = 0; i < length; i += 2) {
    int high = hexDigit(a_text[i]), low = hexDigit(a_text[i + 1]);
    if (high < 0 || low < 0) return false;
    a_bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}
