// The module's databases: the cache, MIB queries and edits, XML output and
// device information.
#include "TvxFlashDataProvider.h"
#include "TvxImageLibImpl.h"
#include "TvxLog.h"
#include "TvxPdbXmlDocument.h"
#include "TvxResultsInfo.h"
#include "TvxUtf16.h"

#include <cstring>

namespace {

// MIBs that device information reads.
constexpr TvxMibAddress TVX_OTP_SERIAL_MIB{0x60, 1, 1, 2};
constexpr TvxMibAddress TVX_MOTP_SERIAL_MIB{0x60, 9, 1, 1};
constexpr TvxMibAddress TVX_RADIO_TYPE_MIB{0x62, 1, 1, 1};
constexpr TvxMibAddress TVX_PRODUCT_ID_MIB{0x60, 2, 1, 6};

// Only the OTP and Config databases may be edited; editableDatabase refuses MOTP and firmware with
// TVX_LIB_UNKNOWN_DB_KIND before any database is read.
bool editable(int a_kind) { return a_kind == TVX_KIND_OTP || a_kind == TVX_KIND_CONFIG; }

}  // namespace

// Reads a database through a lazy cache. The first call for a kind reads its flash section and
// parses it; later calls return the same cached record until dropDatabases clears it. Only kinds 0
// to 2 are accepted, so firmware (3) is refused. On every failure a_record is left null. The
// record stays owned by m_impl, so callers must not keep the pointer across anything that drops
// the databases.
int TvxImageLib::database(int a_kind, TvxPdbRecord *&a_record) {
  a_record = nullptr;
  if (a_kind < 0 || a_kind >= TVX_DATABASE_KIND_COUNT) return TVX_LIB_UNKNOWN_DB_KIND;
  if (!isOpen()) return TVX_LIB_NOT_CONNECTED;
  if (!m_impl->m_databases[a_kind]) {
    TvxFlashDataProvider provider(sectionOf(a_kind));
    if (!provider.open(*m_impl->m_agent)) {
      TVX_LOG_ERROR("The %s database cannot be read from the module",
                    TvxFlashLayout::sectionName(sectionOf(a_kind)));
      return TVX_LIB_INVALID_SECTION;
    }
    TvxResultsInfo results;
    // A failed parse leaves the slot empty, so the next call reads the section again instead of
    // failing from the cache.
    m_impl->m_databases[a_kind] = TvxPdbRecord::read(provider, results);
    if (!m_impl->m_databases[a_kind]) {
      TVX_LOG_ERROR("PDB parsing error:\n%s", results.text().c_str());
      return TVX_LIB_INVALID_SECTION;
    }
  }
  a_record = m_impl->m_databases[a_kind].get();
  return TVX_LIB_OK;
}

// When the database cannot be had, a_entry is left as the caller set it, which is why each caller
// initialises it to nullptr.
int TvxImageLib::findMib(int a_kind, const TvxMibAddress &a_mib,
                         const TvxPdbEntry *&a_entry) {
  TvxPdbRecord *record = nullptr;
  const int status = database(a_kind, record);
  if (status != TVX_LIB_OK) return status;
  a_entry = record->find(a_mib);
  return a_entry != nullptr ? TVX_LIB_OK : TVX_LIB_MIB_MISSING;
}

int TvxImageLib::queryMibLength(int a_kind, const TvxMibAddress &a_mib,
                                uint32_t &a_length) {
  a_length = 0;
  const TvxPdbEntry *entry = nullptr;
  const int status = findMib(a_kind, a_mib, entry);
  if (status != TVX_LIB_OK) return status;
  a_length = entry->length();
  return TVX_LIB_OK;
}

// The capacity is checked before anything is copied. For example, a 20-byte entry and a 16-byte
// buffer give TVX_LIB_BUFFER_TOO_SMALL, with a_length still 0. An empty entry copies nothing and
// returns success with length 0.
int TvxImageLib::queryMib(int a_kind, const TvxMibAddress &a_mib, uint8_t *a_buffer,
                          size_t a_capacity, uint32_t &a_length) {
  a_length = 0;
  const TvxPdbEntry *entry = nullptr;
  const int status = findMib(a_kind, a_mib, entry);
  if (status != TVX_LIB_OK) return status;
  if (a_capacity < entry->length()) return TVX_LIB_BUFFER_TOO_SMALL;
  if (entry->length() != 0) std::memcpy(a_buffer, entry->data().data(), entry->length());
  a_length = entry->length();
  return TVX_LIB_OK;
}

// Serializes the edited cached record and flashes it over its section, with verbose output. The
// databases are dropped on both paths, so the next query reads back from flash what actually
// landed there, not the in-memory edit.
int TvxImageLib::writeBack(int a_kind, TvxPdbRecord &a_record, int a_failure,
                           const char *a_message) {
  std::vector<uint8_t> image;
  if (!a_record.serialize(image)) {
    TVX_LOG_ERROR("%s", a_message);
    dropDatabases();
    return a_failure;
  }
  uint32_t written = 0;
  const int status = flashBuffer(a_kind, image.data(), image.size(), written, true);
  // flashBuffer can return before its own dropDatabases (invalid section, no connection, oversized
  // image). This call makes sure the edited cache is still discarded.
  dropDatabases();
  return status;
}

int TvxImageLib::editableDatabase(int a_kind, TvxPdbRecord *&a_record) {
  if (!isOpen()) return TVX_LIB_NOT_CONNECTED;
  if (!editable(a_kind)) return TVX_LIB_UNKNOWN_DB_KIND;
  return database(a_kind, a_record);
}

int TvxImageLib::setMib(int a_kind, const TvxMibAddress &a_mib,
                        const std::vector<uint8_t> &a_value) {
  TvxPdbRecord *record = nullptr;
  const int status = editableDatabase(a_kind, record);
  if (status != TVX_LIB_OK) return status;
  TvxPdbEntry *entry = record->find(a_mib);
  if (entry == nullptr) return TVX_LIB_MIB_MISSING;
  // A value may only replace one of the same size. For example, a 4-byte entry given 2 bytes is
  // refused before setData, so the cache stays untouched.
  if (entry->length() != a_value.size()) return TVX_LIB_VALUE_LENGTH_MISMATCH;
  entry->setData(a_value.data(), a_value.size());
  return writeBack(a_kind, *record, TVX_LIB_SET_MIB_FAILED, "Failed to serialize PDB back to binary");
}

int TvxImageLib::addMib(int a_kind, const TvxMibAddress &a_mib,
                        const std::vector<uint8_t> &a_value) {
  TvxPdbRecord *record = nullptr;
  const int status = editableDatabase(a_kind, record);
  if (status != TVX_LIB_OK) return status;
  if (record->add(a_mib, a_value.data(), a_value.size()) == nullptr) {
    // The cached record may hold elements the refused add created.
    dropDatabases();
    return TVX_LIB_ADD_MIB_FAILED;
  }
  TVX_LOG_DEBUG("MIB %d %s ADDED", a_kind, a_mib.text().c_str());
  return writeBack(a_kind, *record, TVX_LIB_ADD_MIB_FAILED,
                   "Failed to serialize modified +PDB back to binary");
}

int TvxImageLib::deleteMib(int a_kind, const TvxMibAddress &a_mib) {
  TvxPdbRecord *record = nullptr;
  const int status = editableDatabase(a_kind, record);
  if (status != TVX_LIB_OK) return status;
  // A missing field is reported here as TVX_LIB_DELETE_MIB_FAILED, unlike setMib, which returns
  // TVX_LIB_MIB_MISSING.
  if (record->find(a_mib) == nullptr) {
    TVX_LOG_ERROR("Field %s does not exist", a_mib.text().c_str());
    return TVX_LIB_DELETE_MIB_FAILED;
  }
  if (!record->remove(a_mib)) {
    // A refused remove may have left the cached record partly changed, so it is dropped, as in
    // addMib.
    dropDatabases();
    return TVX_LIB_DELETE_MIB_FAILED;
  }
  return writeBack(a_kind, *record, TVX_LIB_DELETE_MIB_FAILED,
                   "Failed to serialize modified -PDB back to binary");
}

// Works on any of the three database kinds, MOTP included, because it uses database rather than
// editableDatabase.
int TvxImageLib::writeDatabaseXml(int a_kind, std::ostream &a_out) {
  TvxPdbRecord *record = nullptr;
  const int status = database(a_kind, record);
  if (status != TVX_LIB_OK) return status;
  return tvxWritePdbXmlDocument(*record, a_out) ? TVX_LIB_OK : TVX_LIB_OUTPUT_FILE_ERROR;
}

// Reads identity MIBs into a_info. The OTP serial and the product id are required for TVX_LIB_OK.
// The MOTP serial and the radio type are optional and only logged when absent. A connection is
// opened only when none is open, and only that connection is closed again.
int TvxImageLib::deviceInformation(const std::string &a_port,
                                   STvxDeviceInformation &a_info) {
  a_info = STvxDeviceInformation{};
  // True when this call opens the connection itself and so must close it at the end; there is no
  // return between the open and the close.
  const bool opened = !isOpen();
  if (opened) {
    std::string name;
    uint32_t sizeKb = 0;
    const int status = open(a_port, name, sizeKb);
    if (status != TVX_LIB_OK) {
      TVX_LOG_ERROR("Can't open a connection to %s", a_port.c_str());
      return status;
    }
  }
  uint8_t value[256];
  uint32_t length = 0;
  // A UTF-16 serial number MIB as UTF-8.
  auto serial = [&](int a_kind, const TvxMibAddress &a_mib, const char *a_database,
                    std::string &a_serial) {
    // All queries share one 256-byte buffer, so a longer entry fails with
    // TVX_LIB_BUFFER_TOO_SMALL.
    if (queryMib(a_kind, a_mib, value, sizeof value, length) != TVX_LIB_OK) {
      TVX_LOG_ERROR("Failed query product type from %s", a_database);
      return false;
    }
    TVX_LOG_DEBUG("Got device serial number with len %u", length);
    // An odd length loses its last byte; for example, 13 bytes are converted as 12, which is 6
    // UTF-16 units.
    if (!tvxUtf16LeToUtf8(value, length / 2 * 2, a_serial)) {
      TVX_LOG_ERROR("Failed converting UTF16 string");
      a_serial.clear();
      return false;
    }
    // The stored string may carry its terminating NUL.
    a_serial = a_serial.c_str();
    TVX_LOG_DEBUG("Got %s UTF8 serial number with len %u \"%s\"", a_database,
                  static_cast<unsigned>(a_serial.size()), a_serial.c_str());
    return true;
  };
  // The result of the MOTP serial query below is ignored, so it never affects complete.
  bool complete = serial(TVX_KIND_OTP, TVX_OTP_SERIAL_MIB, "OTP", a_info.serialNumber);
  // The MOTP is read only where the Security Bit memory is reachable and
  // holds a database.
  if (m_impl->m_agent->supportsSecurityBit() && motpAvailable())
    serial(TVX_KIND_MOTP, TVX_MOTP_SERIAL_MIB, "MOTP", a_info.motpSerialNumber);
  // The radio type is optional: a module without a Config database (a fresh
  // one in its boot loader) still tells its identity.
  uint32_t address = 0, headerSize = 0, size = 0;
  // The Config header is checked first, so a module without a Config section does not reach
  // database() and its parse error.
  const bool configPresent = TvxFlashLayout::determineSectionSize(*m_impl->m_agent, TVX_SECTION_CONFIG,
                                                                  address, headerSize, size) ==
                             TVX_SECTION_SIZE_VALID;
  if (configPresent &&
      queryMib(TVX_KIND_CONFIG, TVX_RADIO_TYPE_MIB, value, sizeof value, length) == TVX_LIB_OK &&
      length >= 1) {
    // Only the first byte of the radio type entry is used.
    a_info.radioType = value[0];
    a_info.radioTypeKnown = true;
    TVX_LOG_DEBUG("Got radio %02X", a_info.radioType);
  } else {
    TVX_LOG_WARNING("Failed query radio type from Config");
  }
  if (queryMib(TVX_KIND_OTP, TVX_PRODUCT_ID_MIB, value, sizeof value, length) == TVX_LIB_OK &&
      length >= 2) {
    // The two bytes are read little-endian; for example, {0x34, 0x12} gives 0x1234.
    a_info.productId = static_cast<uint16_t>(value[0] | (value[1] << 8));
    a_info.productIdKnown = true;
    TVX_LOG_DEBUG("Got device type %04X", a_info.productId);
  } else {
    TVX_LOG_ERROR("Failed query product id from OTP");
    complete = false;
  }
  if (opened) close();
  return complete ? TVX_LIB_OK : TVX_LIB_DEVICE_FAILURE;
}
