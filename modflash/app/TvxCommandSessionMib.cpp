// The MIB actions of the command session: "-m", "-s", "-a" and "-x".
#include "TvxCommandSession.h"

#include "TvxLog.h"
#include "TvxMibAddress.h"
#include "TvxResultCodes.h"

#include <cstdarg>
#include <cstdio>

namespace {

TvxMibAddress idsOf(const STvxMibAddress &a_mib) {
  return TvxMibAddress{a_mib.classId, a_mib.groupId, a_mib.rowId, a_mib.entryId};
}

std::string format(const char *a_format, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *a_format, ...) {
  char text[512];
  va_list args;
  va_start(args, a_format);
  if (vsnprintf(text, sizeof text, a_format, args) < 0) text[0] = '\0';
  va_end(args);
  return text;
}

std::string missingField(const STvxMibAddress &a_mib) {
  return format("The field %x-%x-%x-%x of %s does not exist", a_mib.classId, a_mib.groupId,
                a_mib.rowId, a_mib.entryId, a_mib.database.c_str());
}

std::string mibText(const char *a_action, const STvxMibAddress &a_mib) {
  return format("Cannot %s MIB %s-%x-%x-%x-%x", a_action, a_mib.database.c_str(), a_mib.classId,
                a_mib.groupId, a_mib.rowId, a_mib.entryId);
}

}  // namespace

bool TvxCommandSession::databaseOf(const STvxMibAddress &a_mib, int a_code, int &a_kind) {
  unsigned index = 0;
  std::string error;
  if (!tvxParseDatabaseSelector(a_mib.database, index, error)) {
    setResult(a_code, format("Unsupported database Id: %s", a_mib.database.c_str()));
    return false;
  }
  a_kind = static_cast<int>(index);
  return true;
}

int TvxCommandSession::queryMib(const STvxMibAddress &a_mib) {
  int kind = 0;
  if (!databaseOf(a_mib, TVX_RESULT_QUERY_MIB_FAILED, kind)) return m_resultCode;
  uint32_t length = 0;
  const int status = m_library.queryMibLength(kind, idsOf(a_mib), length);
  if (status == TVX_LIB_MIB_MISSING || (status == TVX_LIB_OK && length == 0))
    return setResult(TVX_RESULT_QUERY_MIB_FAILED, missingField(a_mib));
  if (status != TVX_LIB_OK) return failWithLibrary(TVX_RESULT_QUERY_MIB_FAILED, status, "Query MIB");
  std::vector<uint8_t> value(length);
  uint32_t got = 0;
  std::string text;
  if (m_library.queryMib(kind, idsOf(a_mib), value.data(), value.size(), got) != TVX_LIB_OK) {
    text = "Unavailable";
  } else {
    for (uint32_t i = 0; i < got; ++i) text += format("%02x", value[i]);
  }
  m_out << "DB: " << a_mib.database << " MIB: "
        << format("%x-%x-%x-%x", a_mib.classId, a_mib.groupId, a_mib.rowId, a_mib.entryId)
        << " Len=" << length << " Value=" << text << std::endl;
  return setResult(TVX_RESULT_OK);
}

int TvxCommandSession::editMib(const STvxMibAddress &a_mib, const std::vector<uint8_t> *a_value,
                               bool a_add) {
  const bool set = a_value != nullptr && !a_add;
  const int code = set ? TVX_RESULT_SET_MIB_FIELD
                       : (a_add ? TVX_RESULT_EDIT_MIB : TVX_RESULT_DELETE_MIB_FIELD);
  int kind = 0;
  if (!databaseOf(a_mib, code, kind)) return m_resultCode;
  const TvxMibAddress ids = idsOf(a_mib);
  uint32_t length = 0;
  int status = TVX_LIB_OK;
  if (!a_add) {
    status = m_library.queryMibLength(kind, ids, length);
    if (set && status == TVX_LIB_MIB_MISSING) return setResult(code, missingField(a_mib));
    if (set && status == TVX_LIB_OK && length != a_value->size())
      return setResult(code, format("Invalid data (len=%u) expected len=%u for field %x-%x-%x-%x of %s",
                                    static_cast<unsigned>(a_value->size()), length, a_mib.classId,
                                    a_mib.groupId, a_mib.rowId, a_mib.entryId, a_mib.database.c_str()));
    if (!set && status == TVX_LIB_MIB_MISSING)
      return setResult(code, mibText("delete", a_mib) + ". The field does not exist");
  }
  if (status == TVX_LIB_OK) {
    status = set ? m_library.setMib(kind, ids, *a_value)
                 : (a_add ? m_library.addMib(kind, ids, *a_value) : m_library.deleteMib(kind, ids));
  }
  if (status != TVX_LIB_OK) {
    TVX_LOG_ERROR("MIB edit failed with image library code %d", status);
    reportUnrestored();
    // A set that fails after its checks is reported with the add's code.
    return setResult(set ? TVX_RESULT_EDIT_MIB : code,
                     mibText(set ? "set" : (a_add ? "add" : "delete"), a_mib));
  }
  return setResult(TVX_RESULT_OK);
}

int TvxCommandSession::setMib(const STvxMibAddress &a_mib, const std::vector<uint8_t> &a_value) {
  return editMib(a_mib, &a_value, false);
}

int TvxCommandSession::addMib(const STvxMibAddress &a_mib, const std::vector<uint8_t> &a_value) {
  return editMib(a_mib, &a_value, true);
}

int TvxCommandSession::deleteMib(const STvxMibAddress &a_mib) { return editMib(a_mib, nullptr, false); }
