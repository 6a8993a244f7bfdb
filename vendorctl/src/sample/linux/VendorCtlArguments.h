// Command-line parameters of vendorctl's commands. A parameter is taken only
// when it exists and does not start with "-". Every parse failure prints its
// line on standard error and answers false.
#pragma once

#include "TvxCommandIface.h"

#include <cstdint>
#include <string>
#include <vector>

class VendorCtlArguments {
public:
  VendorCtlArguments(int a_argc, char **a_argv, int a_next) : m_argc(a_argc), m_argv(a_argv), m_next(a_next) {}
  bool HasParameter() const { return m_next < m_argc && m_argv[m_next][0] != '-'; }
  // The next parameter (HasParameter() must hold).
  const char *Take() { return m_argv[m_next++]; }
  int Next() const { return m_next; }

private:
  int m_argc;
  char **m_argv;
  int m_next;
};

// A decimal number no larger than a_max ("Error: <text> not a valid number").
bool ParseDecimal(const char *a_text, unsigned long a_max, unsigned long &a_value);
// Exactly 12 hex digits ("Error: Cannot convert <text> to a MAC address.").
bool ParseMac(const char *a_text, TvxMacAddress &a_mac);
// "c-g-r-e": four hex parts of one byte each, at most 11 characters. No message.
bool ParseMibAddress(const char *a_text, TvxMibAddress &a_address);
// "c-g-r-e" as printed: the first byte two digits, all lowercase hex.
std::string FormatMibAddress(const TvxMibAddress &a_address);
// Hex digits, two per byte, at most a_maxBytes bytes. No message.
bool ParseHexBytes(const char *a_text, size_t a_maxBytes, std::vector<uint8_t> &a_bytes);
// Decimal, 0x-prefixed hexadecimal or 0-prefixed octal, up to a_max. No message.
bool ParseInteger(const char *a_text, unsigned long a_max, unsigned long &a_value);
