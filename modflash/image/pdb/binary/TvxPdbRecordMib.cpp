// MIB access on a record: find, add and remove one entry by its ids.
#include "TvxLog.h"
#include "TvxMibAddress.h"
#include "TvxPdbRecord.h"

namespace {

// Logs the validation message and returns false when tvxValidateMibAddress() rejects the address.
bool validIds(const TvxMibAddress &a_mib) {
  std::string error;
  if (tvxValidateMibAddress(a_mib, error)) return true;
  TVX_LOG_ERROR("%s", error.c_str());
  return false;
}

}  // namespace

// Looks up the class, then the group, row and entry by their ids. Any missing level gives nullptr,
// and so does a final node that is not an entry.
TvxPdbEntry *TvxPdbRecord::find(const TvxMibAddress &a_mib) const {
  const TvxPdbIdElem *node = m_classes.findId(a_mib.classId);
  for (int level = TvxPdbIdElem::TVX_LEVEL_GROUP; level <= TvxPdbIdElem::TVX_LEVEL_ENTRY; ++level) {
    if (node == nullptr) return nullptr;
    node = node->findChildId(a_mib.id(level));
  }
  // find() is const but hands out a changeable entry; the entry itself is owned by the record's
  // tree.
  return const_cast<TvxPdbEntry *>(dynamic_cast<const TvxPdbEntry *>(node));
}

TvxPdbEntry *TvxPdbRecord::add(const TvxMibAddress &a_mib, const uint8_t *a_data, size_t a_length) {
  // The data length is checked first, so an oversized entry is refused before its ids are looked
  // at.
  if (a_length > TvxPdbEntry::TVX_PDB_ENTRY_MAX_DATA) {
    TVX_LOG_ERROR("Entry data length cannot exceed %u", TvxPdbEntry::TVX_PDB_ENTRY_MAX_DATA);
    return nullptr;
  }
  if (!validIds(a_mib)) return nullptr;
  TVX_LOG_DEBUG("Add new MIB %s", a_mib.text().c_str());
  // An entry that exists already is refused before anything is created.
  if (find(a_mib) != nullptr) {
    TVX_LOG_ERROR("  Entry id %u already exists", a_mib.entryId);
    return nullptr;
  }
  TvxPdbIdElem *parent = nullptr;
  // Walks the class, group and row levels, reusing each existing node and creating a missing one
  // with the address id and no name.
  for (int level = TvxPdbIdElem::TVX_LEVEL_CLASS; level <= TvxPdbIdElem::TVX_LEVEL_ROW; ++level) {
    const uint8_t id = a_mib.id(level);
    TvxPdbIdElem *node = parent ? parent->findChildId(id) : m_classes.findId(id);
    const char *name = TvxPdbIdElem::levelName(level);
    if (node != nullptr) {
      TVX_LOG_DEBUG("  Existing %s id %x", name, id);
    } else {
      TVX_LOG_DEBUG("  New %s id %x", name, id);
      std::unique_ptr<TvxPdbIdElem> created = TvxPdbIdElem::create(level, id);
      // The results are null here: a node created here had no match by id just before, so this
      // step is expected to insert rather than merge.
      node = parent ? parent->addChild(std::move(created), nullptr)
                    : addClass(std::move(created), nullptr);
    }
    parent = node;
  }
  auto entry = std::make_unique<TvxPdbEntry>(a_mib.entryId);
  entry->setData(a_data, a_length);
  // The cast relies on the returned element being the entry just built, which the find() check
  // above is meant to ensure.
  return static_cast<TvxPdbEntry *>(parent->addChild(std::move(entry), nullptr));
}

bool TvxPdbRecord::remove(const TvxMibAddress &a_mib) {
  if (!validIds(a_mib)) return false;
  TVX_LOG_DEBUG("Remove existing MIB %s", a_mib.text().c_str());
  // Holds one node per level, filled from the class down, so that the removal can climb back up.
  TvxPdbIdElem *path[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int level = TvxPdbIdElem::TVX_LEVEL_CLASS; level <= TvxPdbIdElem::TVX_LEVEL_ENTRY; ++level) {
    const uint8_t id = a_mib.id(level);
    // Level 0 is looked up in the record's own class list; each deeper level is looked up in the
    // node found one level above.
    path[level] = level == 0 ? m_classes.findId(id) : path[level - 1]->findChildId(id);
    const char *name = TvxPdbIdElem::levelName(level);
    if (path[level] == nullptr) {
      TVX_LOG_ERROR("  NULL %s for address id %d", name, id);
      TVX_LOG_ERROR("Non-existent MIB heirarchy");
      return false;
    }
    TVX_LOG_DEBUG("  Existing %s id %x", name, id);
  }
  // Take the entry out, then every parent left without children.
  for (int level = TvxPdbIdElem::TVX_LEVEL_ENTRY; level >= TvxPdbIdElem::TVX_LEVEL_CLASS; --level) {
    // The key is copied before removal, because the removed node is destroyed along with the
    // returned pointer.
    std::string key = path[level]->key();
    const char *name = TvxPdbIdElem::levelName(level);
    const uint8_t id = a_mib.id(level);
    bool removed = level == 0 ? m_classes.removeId(id) != nullptr
                              : path[level - 1]->removeChildId(id) != nullptr;
    if (!removed) {
      TVX_LOG_ERROR("Unexpected missing node %s %s", name, key.c_str());
      return false;
    }
    if (level < TvxPdbIdElem::TVX_LEVEL_ENTRY) TVX_LOG_DEBUG("  Removed %s %s", name, key.c_str());
    // A class has no parent node; it was removed from the record itself.
    if (level == 0) break;
    // The climb stops at the first ancestor that still has children.
    if (path[level - 1]->hasItems()) {
      std::string parentKey = path[level - 1]->key();
      TVX_LOG_DEBUG("  Parent %s %s has remaining children",
                    TvxPdbIdElem::levelName(level - 1), parentKey.c_str());
      break;
    }
  }
  return true;
}
