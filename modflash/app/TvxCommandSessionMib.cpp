// The MIB actions of the command session: "-m", "-s", "-a" and "-x".
#include "TvxCommandSession.h"

#include "TvxLog.h"
#include "TvxMibAddress.h"
#include "TvxResultCodes.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The attribute lets the compiler check each call's arguments against its format string.
std::string format(const char *a_format, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *a_format, ...) {
  char text[512];
  va_list args;
  va_start(args, a_format);
  // Text longer than 511 characters is cut short, and an encoding error yields an empty string.
  if (vsnprintf(text, sizeof text, a_format, args) < 0) text[0] = '\0';
  va_end(args);
  return text;
}

// Gives, for example, "The field <address text> of 2db does not exist", using the selector as
// typed.
std::string missingField(const TvxMibArgument &a_mib) {
  return format("The field %s of %s does not exist", a_mib.address.text().c_str(), a_mib.selector.c_str());
}

// Gives "Cannot <action> MIB <selector>-<address text>", for example "Cannot set MIB 1db-…".
std::string mibText(const char *a_action, const TvxMibArgument &a_mib) {
  return format("Cannot %s MIB %s-%s", a_action, a_mib.selector.c_str(), a_mib.address.text().c_str());
}

}  // namespace

// A negative database marks a selector that names no database. The code passed in is kept with a
// message that quotes the selector.
bool TvxCommandSession::databaseOf(const TvxMibArgument &a_mib, int a_code) {
  if (a_mib.database >= 0) return true;
  setResult(a_code, format("Unsupported database Id: %s", a_mib.selector.c_str()));
  return false;
}

int TvxCommandSession::queryMib(const TvxMibArgument &a_mib) {
  if (!databaseOf(a_mib, TVX_RESULT_QUERY_MIB_FAILED)) return m_resultCode;
  const int kind = a_mib.database;
  uint32_t length = 0;
  const int status = m_library.queryMibLength(kind, a_mib.address, length);
  // A field reported with length 0 is treated as missing, the same as TVX_LIB_MIB_MISSING.
  if (status == TVX_LIB_MIB_MISSING || (status == TVX_LIB_OK && length == 0))
    return setResult(TVX_RESULT_QUERY_MIB_FAILED, missingField(a_mib));
  if (status != TVX_LIB_OK) return failWithLibrary(TVX_RESULT_QUERY_MIB_FAILED, status, "Query MIB");
  std::vector<uint8_t> value(length);
  uint32_t got = 0;
  std::string text;
  // If the value read fails after the length was found, the line is still printed with
  // "Unavailable" and the result is OK.
  if (m_library.queryMib(kind, a_mib.address, value.data(), value.size(), got) != TVX_LIB_OK) {
    text = "Unavailable";
  } else {
    // Lowercase hex pairs in stored byte order: the bytes 0x20, 0x01 print as "2001".
    for (uint32_t i = 0; i < got; ++i) text += format("%02x", value[i]);
  }
  m_out << "DB: " << a_mib.selector << " MIB: " << a_mib.address.text() << " Len=" << length
        << " Value=" << text << std::endl;
  return setResult(TVX_RESULT_OK);
}

int TvxCommandSession::editMib(const TvxMibArgument &a_mib, const std::vector<uint8_t> *a_value,
                               bool a_add) {
  // The mode comes from the arguments: a value without a_add is a set, a_add is an add (which
  // needs a value), and a null value without a_add is a delete. Each mode has its own result code.
  const bool set = a_value != nullptr && !a_add;
  const int code = set ? TVX_RESULT_SET_MIB_FIELD
                       : (a_add ? TVX_RESULT_EDIT_MIB : TVX_RESULT_DELETE_MIB_FIELD);
  if (!databaseOf(a_mib, code)) return m_resultCode;
  const int kind = a_mib.database;
  const TvxMibAddress &ids = a_mib.address;
  uint32_t length = 0;
  int status = TVX_LIB_OK;
  // An add skips the length query, so status stays OK and the library add is always attempted.
  if (!a_add) {
    status = m_library.queryMibLength(kind, ids, length);
    if (set && status == TVX_LIB_MIB_MISSING) return setResult(code, missingField(a_mib));
    // A set needs the value to match the field's length exactly: a 2-byte value for a 4-byte field
    // gives "Invalid data (len=2) expected len=4 …".
    if (set && status == TVX_LIB_OK && length != a_value->size())
      return setResult(code, format("Invalid data (len=%u) expected len=%u for field %s of %s",
                                    static_cast<unsigned>(a_value->size()), length,
                                    a_mib.address.text().c_str(), a_mib.selector.c_str()));
    if (!set && status == TVX_LIB_MIB_MISSING)
      return setResult(code, mibText("delete", a_mib) + ". The field does not exist");
  }
  // Any other failed length query, for a set or a delete, skips the library edit and falls through
  // to the failure report below.
  if (status == TVX_LIB_OK) {
    status = set ? m_library.setMib(kind, ids, *a_value)
                 : (a_add ? m_library.addMib(kind, ids, *a_value) : m_library.deleteMib(kind, ids));
  }
  if (status != TVX_LIB_OK) {
    TVX_LOG_ERROR("MIB edit failed with image library code %d", status);
    // Every failure here, including a failed length query, logs the library code and reports the
    // flash ranges that were left unrestored.
    reportUnrestored();
    // A set that fails after its checks is reported with the add's code.
    return setResult(set ? TVX_RESULT_EDIT_MIB : code,
                     mibText(set ? "set" : (a_add ? "add" : "delete"), a_mib));
  }
  return setResult(TVX_RESULT_OK);
}

int TvxCommandSession::setMib(const TvxMibArgument &a_mib, const std::vector<uint8_t> &a_value) {
  return editMib(a_mib, &a_value, false);
}

int TvxCommandSession::addMib(const TvxMibArgument &a_mib, const std::vector<uint8_t> &a_value) {
  return editMib(a_mib, &a_value, true);
}

int TvxCommandSession::deleteMib(const TvxMibArgument &a_mib) { return editMib(a_mib, nullptr, false); }
