// MIB access on a record: find, add and remove one entry by its ids.
#include "TvxLog.h"
#include "TvxMibAddress.h"
#include "TvxPdbRecord.h"

namespace {

// Widens the byte ids into the array tvxValidateMibIds takes. That check refuses any id of 0 or
// any id at or above TvxPdbIdElem::TVX_ELEM_END_DELIM, and the refusal text is logged.
bool validIds(uint8_t a_class, uint8_t a_group, uint8_t a_row, uint8_t a_entry) {
  const uint32_t ids[] = {a_class, a_group, a_row, a_entry};
  std::string error;
  if (tvxValidateMibIds(ids, 4, error)) return true;
  TVX_LOG_ERROR("%s", error.c_str());
  return false;
}

}  // namespace

// Walks class, group, row and entry by key and returns nullptr at the first missing level. The ids
// are not validated here. A node at the entry level that is not a TvxPdbEntry also gives nullptr
// through the dynamic_cast.
TvxPdbEntry *TvxPdbRecord::find(uint8_t a_class, uint8_t a_group, uint8_t a_row,
                                uint8_t a_entry) const {
  if (m_classes.empty()) return nullptr;
  const TvxPdbIdElem *node = m_classes.find(TvxPdbIdElem::keyOf(a_class));
  for (uint8_t id : {a_group, a_row, a_entry}) {
    if (node == nullptr) return nullptr;
    node = node->findChild(TvxPdbIdElem::keyOf(id));
  }
  // The walk uses const lookups, so the const is cast away to give callers an entry they can
  // change.
  return const_cast<TvxPdbEntry *>(dynamic_cast<const TvxPdbEntry *>(node));
}

// Checks, in order, the data length, the ids and whether the entry already exists, and returns
// nullptr before creating anything. It then creates whichever of class, group and row are missing
// and adds the new entry under the row.
TvxPdbEntry *TvxPdbRecord::add(uint8_t a_class, uint8_t a_group, uint8_t a_row, uint8_t a_entry,
                               const uint8_t *a_data, size_t a_length) {
  if (a_length > TvxPdbEntry::TVX_PDB_ENTRY_MAX_DATA) {
    TVX_LOG_ERROR("Entry data length cannot exceed %u", TvxPdbEntry::TVX_PDB_ENTRY_MAX_DATA);
    return nullptr;
  }
  if (!validIds(a_class, a_group, a_row, a_entry)) return nullptr;
  TVX_LOG_DEBUG("Add new MIB %x-%x-%x-%x", a_class, a_group, a_row, a_entry);
  // An entry that exists already is refused before anything is created.
  if (find(a_class, a_group, a_row, a_entry) != nullptr) {
    TVX_LOG_ERROR("  Entry id %u already exists", a_entry);
    return nullptr;
  }
  const uint8_t ids[] = {a_class, a_group, a_row};
  TvxPdbIdElem *parent = nullptr;
  for (int level = TvxPdbIdElem::TVX_LEVEL_CLASS; level <= TvxPdbIdElem::TVX_LEVEL_ROW; ++level) {
    std::string key = TvxPdbIdElem::keyOf(ids[level]);
    // parent is nullptr only on the class pass, so classes are looked up in and added to the
    // record's top level.
    TvxPdbIdElem *node = parent ? parent->findChild(key) : m_classes.find(key);
    const char *name = TvxPdbIdElem::levelName(level);
    if (node != nullptr) {
      TVX_LOG_DEBUG("  Existing %s id %x", name, ids[level]);
    } else {
      TVX_LOG_DEBUG("  New %s id %x", name, ids[level]);
      std::unique_ptr<TvxPdbIdElem> created = TvxPdbIdElem::create(level, ids[level]);
      node = parent ? parent->addChild(std::move(created), nullptr)
                    : addClass(std::move(created), nullptr);
    }
    parent = node;
  }
  auto entry = std::make_unique<TvxPdbEntry>(a_entry);
  entry->setData(a_data, a_length);
  return static_cast<TvxPdbEntry *>(parent->addChild(std::move(entry), nullptr));
}

// All four levels are looked up before anything is removed, so a missing level returns false with
// the tree unchanged.
bool TvxPdbRecord::remove(uint8_t a_class, uint8_t a_group, uint8_t a_row, uint8_t a_entry) {
  if (!validIds(a_class, a_group, a_row, a_entry)) return false;
  TVX_LOG_DEBUG("Remove existing MIB %x-%x-%x-%x", a_class, a_group, a_row, a_entry);
  const uint8_t ids[] = {a_class, a_group, a_row, a_entry};
  TvxPdbIdElem *path[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int level = TvxPdbIdElem::TVX_LEVEL_CLASS; level <= TvxPdbIdElem::TVX_LEVEL_ENTRY; ++level) {
    std::string key = TvxPdbIdElem::keyOf(ids[level]);
    // path[level - 1] is set here, because the previous pass returns on nullptr.
    path[level] = level == 0 ? m_classes.find(key) : path[level - 1]->findChild(key);
    const char *name = TvxPdbIdElem::levelName(level);
    if (path[level] == nullptr) {
      TVX_LOG_ERROR("  NULL %s for address id %d", name, ids[level]);
      TVX_LOG_ERROR("Non-existent MIB heirarchy");
      return false;
    }
    TVX_LOG_DEBUG("  Existing %s id %x", name, ids[level]);
  }
  // Take the entry out, then every parent left without children.
  for (int level = TvxPdbIdElem::TVX_LEVEL_ENTRY; level >= TvxPdbIdElem::TVX_LEVEL_CLASS; --level) {
    std::string key = path[level]->key();
    const char *name = TvxPdbIdElem::levelName(level);
    bool removed = level == 0 ? m_classes.remove(key) != nullptr
                              : path[level - 1]->removeChild(key) != nullptr;
    if (!removed) {
      TVX_LOG_ERROR("Unexpected missing node %s %s", name, key.c_str());
      return false;
    }
    if (level < TvxPdbIdElem::TVX_LEVEL_ENTRY) TVX_LOG_DEBUG("  Removed %s %s", name, key.c_str());
    // The class has been taken out of m_classes and has no parent left to check.
    if (level == 0) break;
    // Example: removing 1-2-3-4 while row 3 also holds entry 5 removes only entry 4. Had 4 been
    // the row's only entry, row 3 would go too, and group 2 would be checked next.
    if (path[level - 1]->hasItems()) {
      std::string parentKey = path[level - 1]->key();
      TVX_LOG_DEBUG("  Parent %s %s has remaining children",
                    TvxPdbIdElem::levelName(level - 1), parentKey.c_str());
      break;
    }
  }
  return true;
}
