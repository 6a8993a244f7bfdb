// Keys and merging of PDB elements.
//
// Every element that can meet a second description of itself (a repeated id
// in a binary body, a repeated element in an XML batch) has a key. A parent
// keeps its children in insertion order with an index by key: adding a child
// whose key is new appends it; adding one whose key exists merges the new
// child into the existing one and drops it. Merging B into A moves each child
// of B that A lacks, and merges the others recursively; a right-hand child
// that still holds items afterwards makes the merge fail.
#pragma once

#include "TvxLog.h"
#include "TvxResultsInfo.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TvxMergeable {
public:
  virtual ~TvxMergeable() = default;
  // Key of the element that holds this one (empty when none).
  virtual std::string parentKey() const { return {}; }
  virtual std::string key() const = 0;
};

// Ordered list of owned children with an index by key. TChild offers key(),
// mergeFrom(TChild &, TvxResultsInfo *) and hasItems().
template <class TChild>
class TvxKeyedList {
public:
  const std::vector<std::unique_ptr<TChild>> &items() const { return m_items; }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }

  TChild *find(const std::string &a_key) const {
    size_t index = indexOf(a_key);
    return index == NONE ? nullptr : m_items[index].get();
  }

  // Adds a child; returns the element that now stands for it (the existing
  // one after a merge), or nullptr when the merge failed.
  TChild *add(std::unique_ptr<TChild> a_child, const std::string &a_ownerKey,
              TvxResultsInfo *a_results) {
    std::string key = a_child->key();
    TChild *existing = find(key);
    if (existing == nullptr) {
      if (TvxLog::levelEnabled(TVX_LOG_TRC)) TVX_LOG_TRACE("ADD: \"%s\"", key.c_str());
      return append(std::move(a_child), std::move(key));
    }
    if (TvxLog::levelEnabled(TVX_LOG_TRC))
      TVX_LOG_TRACE("DUP: @\"%s\" detected duplicate item \"%s\"", a_ownerKey.c_str(), key.c_str());
    return existing->mergeFrom(*a_child, a_results) ? existing : nullptr;
  }

  // Moves or merges every child of a_other into this list; a_other ends empty.
  bool mergeFrom(TvxKeyedList &a_other, const std::string &a_ownerKey, TvxResultsInfo *a_results) {
    bool ok = true;
    std::vector<std::unique_ptr<TChild>> incoming = std::move(a_other.m_items);
    a_other.clear();
    for (std::unique_ptr<TChild> &child : incoming) {
      std::string key = child->key();
      TChild *existing = find(key);
      if (existing == nullptr) {
        if (TvxLog::levelEnabled(TVX_LOG_TRC))
          TVX_LOG_TRACE("MOV: @\"%s\" move \"%s\"", a_ownerKey.c_str(), key.c_str());
        append(std::move(child), std::move(key));
        continue;
      }
      if (TvxLog::levelEnabled(TVX_LOG_TRC))
        TVX_LOG_TRACE("MRG: @\"%s\" merge lhs \"%s\" rhs \"%s\"", a_ownerKey.c_str(),
                      existing->key().c_str(), key.c_str());
      bool merged = existing->mergeFrom(*child, a_results);
      if (merged && child->hasItems()) {
        TVX_LOG_ERROR("Item \"%s\" had remaining items after merge with \"%s\"", key.c_str(),
                      existing->key().c_str());
        if (a_results != nullptr)
          a_results->addFormattedError("Item \"%s\" had remaining items after merge with \"%s\"",
                                       key.c_str(), existing->key().c_str());
        merged = false;
      }
      ok = ok && merged;
    }
    return ok;
  }

  // Takes the child with the key out of the list (nullptr when absent).
  std::unique_ptr<TChild> remove(const std::string &a_key) {
    size_t index = indexOf(a_key);
    if (index == NONE) return nullptr;
    std::unique_ptr<TChild> child = std::move(m_items[index]);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(index));
    m_index.clear();
    return child;
  }

  void clear() {
    m_items.clear();
    m_keys.clear();
    m_index.clear();
  }

private:
  static constexpr size_t NONE = static_cast<size_t>(-1);
  // Short lists are searched directly; longer ones through a hash index.
  static constexpr size_t TVX_LINEAR_LIMIT = 32;
  static constexpr size_t TVX_INITIAL_CAPACITY = 16;

  size_t indexOf(const std::string &a_key) const {
    if (m_keys.size() <= TVX_LINEAR_LIMIT) {
      for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == a_key) return i;
      return NONE;
    }
    if (m_index.size() != m_keys.size()) {
      m_index.clear();
      for (size_t i = 0; i < m_keys.size(); ++i) m_index.emplace(m_keys[i], i);
    }
    auto it = m_index.find(a_key);
    return it == m_index.end() ? NONE : it->second;
  }

  TChild *append(std::unique_ptr<TChild> a_child, std::string a_key) {
    // Keep a complete index complete; an incomplete one is rebuilt on demand.
    if (!m_index.empty() && m_index.size() == m_keys.size()) m_index.emplace(a_key, m_keys.size());
    if (m_items.empty()) {
      // Most lists hold a handful of children: one allocation for them.
      m_items.reserve(TVX_INITIAL_CAPACITY);
      m_keys.reserve(TVX_INITIAL_CAPACITY);
    }
    m_keys.push_back(std::move(a_key));
    m_items.push_back(std::move(a_child));
    return m_items.back().get();
  }

  std::vector<std::unique_ptr<TChild>> m_items;
  std::vector<std::string> m_keys;
  mutable std::unordered_map<std::string, size_t> m_index;
};
