// Ordered list of owned children with an index by key (merge rules in
// TvxMergeable.h).
//
// Keys are texts, but most of them are the decimal form of an id from 0 to
// 255. Such a key is kept as its number, so that an element can be looked up
// without building its key text: a list given a key number function (the
// key's number, or -1 when its key is not the plain decimal form of 0 to 255)
// never asks a child for its key text on the common path. Because every number has
// exactly one plain decimal form ("7", never "07"), a key kept as a number
// matches the same keys as its text would. Short lists are searched directly;
// longer ones through an index of 256 slots for numbers and a hash map for
// the other keys, built when first needed.
#pragma once

#include "TvxLog.h"
#include "TvxResultsInfo.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// The number of a key that is the plain decimal form of 0 to 255 (no sign,
// no leading zero); -1 for any other key.
inline int tvxKeyNumber(std::string_view a_key) {
  if (a_key.empty() || a_key.size() > 3 || (a_key[0] == '0' && a_key.size() > 1)) return -1;
  int number = 0;
  for (char c : a_key) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number <= 255 ? number : -1;
}

// TChild offers key(), mergeFrom(TChild &, TvxResultsInfo *) and hasItems().
// TKeyNumber, when given, is the key number function (see above): a function
// object called with a child; without it every key is read from its text.
template <class TChild, class TKeyNumber = void>
class TvxKeyedList {
public:
  const std::vector<std::unique_ptr<TChild>> &items() const { return m_items; }
  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }

  TChild *find(const std::string &a_key) const { return at(indexOf(keyFromText(a_key))); }
  // The child whose key is the id in decimal, found without that text.
  TChild *findId(uint8_t a_id) const { return at(indexOf(Key{a_id, {}})); }

  // Adds a child; returns the element that now stands for it (the existing
  // one after a merge), or nullptr when the merge failed.
  TChild *add(std::unique_ptr<TChild> a_child, const std::string &a_ownerKey,
              TvxResultsInfo *a_results) {
    Key key = keyOf(*a_child);
    size_t index = indexOf(key);
    if (index == NONE) {
      if (TvxLog::levelEnabled(TVX_LOG_TRC)) TVX_LOG_TRACE("ADD: \"%s\"", text(key).c_str());
      return append(std::move(a_child), key);
    }
    TChild *existing = m_items[index].get();
    if (TvxLog::levelEnabled(TVX_LOG_TRC))
      TVX_LOG_TRACE("DUP: @\"%s\" detected duplicate item \"%s\"", a_ownerKey.c_str(),
                    text(key).c_str());
    return existing->mergeFrom(*a_child, a_results) ? existing : nullptr;
  }

  // Moves or merges every child of a_other into this list; a_other ends empty.
  bool mergeFrom(TvxKeyedList &a_other, const std::string &a_ownerKey, TvxResultsInfo *a_results) {
    bool ok = true;
    std::vector<std::unique_ptr<TChild>> incoming = std::move(a_other.m_items);
    a_other.clear();
    for (size_t i = 0; i < incoming.size(); ++i) {
      std::unique_ptr<TChild> &child = incoming[i];
      // Asked again: the child may have been renamed since it was added there.
      Key key = keyOf(*child);
      size_t index = indexOf(key);
      if (index == NONE) {
        if (TvxLog::levelEnabled(TVX_LOG_TRC))
          TVX_LOG_TRACE("MOV: @\"%s\" move \"%s\"", a_ownerKey.c_str(), text(key).c_str());
        append(std::move(child), key);
        continue;
      }
      TChild *existing = m_items[index].get();
      if (TvxLog::levelEnabled(TVX_LOG_TRC))
        TVX_LOG_TRACE("MRG: @\"%s\" merge lhs \"%s\" rhs \"%s\"", a_ownerKey.c_str(),
                      existing->key().c_str(), text(key).c_str());
      bool merged = existing->mergeFrom(*child, a_results);
      if (merged && child->hasItems()) {
        std::string childKey = text(key);
        TVX_LOG_ERROR("Item \"%s\" had remaining items after merge with \"%s\"", childKey.c_str(),
                      existing->key().c_str());
        if (a_results != nullptr)
          a_results->addFormattedError("Item \"%s\" had remaining items after merge with \"%s\"",
                                       childKey.c_str(), existing->key().c_str());
        merged = false;
      }
      ok = ok && merged;
    }
    return ok;
  }

  // Takes the child with the key out of the list (nullptr when absent).
  std::unique_ptr<TChild> remove(const std::string &a_key) { return removeAt(indexOf(keyFromText(a_key))); }
  std::unique_ptr<TChild> removeId(uint8_t a_id) { return removeAt(indexOf(Key{a_id, {}})); }

  void clear() {
    m_items.clear();
    m_numbers.clear();
    m_largest = -1;
    m_more.reset();
  }

private:
  static constexpr size_t NONE = static_cast<size_t>(-1);
  // Short lists are searched directly; longer ones through the index.
  static constexpr size_t TVX_LINEAR_LIMIT = 32;
  static constexpr size_t TVX_INITIAL_CAPACITY = 16;

  TChild *at(size_t a_index) const { return a_index == NONE ? nullptr : m_items[a_index].get(); }

  std::unique_ptr<TChild> removeAt(size_t a_index) {
    if (a_index == NONE) return nullptr;
    std::unique_ptr<TChild> child = std::move(m_items[a_index]);
    auto position = static_cast<std::ptrdiff_t>(a_index);
    m_items.erase(m_items.begin() + position);
    m_numbers.erase(m_numbers.begin() + position);
    if (m_more) {
      if (m_more->textsKept) m_more->texts.erase(m_more->texts.begin() + position);
      m_more->index.reset();
    }
    return child;
  }

  // A key: its number when it is the plain decimal form of 0 to 255 (text
  // left empty), else -1 and the text.
  struct Key {
    int number;
    std::string text;
  };

  struct Index {
    // Position + 1 of the child with each numeric key; 0 when there is none.
    std::array<uint32_t, 256> slots{};
    std::unordered_map<std::string, size_t> texts;
    // Children of the list that are in the index.
    size_t covered = 0;
  };

  // What only some lists need: the texts of keys that are not numbers (one
  // per child, empty for numeric keys; none while every key is a number),
  // and the index of a long list.
  struct More {
    bool textsKept = false;
    std::vector<std::string> texts;
    std::unique_ptr<Index> index;
  };

  static Key keyFromText(std::string a_text) {
    int number = tvxKeyNumber(a_text);
    if (number >= 0) return Key{number, {}};
    return Key{-1, std::move(a_text)};
  }

  static Key keyOf(const TChild &a_child) {
    if constexpr (std::is_void_v<TKeyNumber>) {
      return keyFromText(a_child.key());
    } else {
      int number = TKeyNumber{}(a_child);
      if (number >= 0) return Key{number, {}};
      return Key{-1, a_child.key()};
    }
  }

  static std::string text(const Key &a_key) {
    return a_key.number >= 0 ? std::to_string(a_key.number) : a_key.text;
  }

  const std::string &textAt(size_t a_index) const { return m_more->texts[a_index]; }
  bool hasTexts() const { return m_more && m_more->textsKept; }

  size_t indexOf(const Key &a_key) const {
    // Children come mostly in ascending id order: a number above all the
    // others is new without a search.
    if (a_key.number > m_largest || (a_key.number < 0 && !hasTexts())) return NONE;
    if (m_numbers.size() <= TVX_LINEAR_LIMIT) {
      for (size_t i = 0; i < m_numbers.size(); ++i)
        if (m_numbers[i] == a_key.number && (a_key.number >= 0 || textAt(i) == a_key.text))
          return i;
      return NONE;
    }
    Index &index = indexed();
    if (a_key.number >= 0) return size_t{index.slots[static_cast<size_t>(a_key.number)]} - 1;
    auto it = index.texts.find(a_key.text);
    return it == index.texts.end() ? NONE : it->second;
  }

  // The index, brought up to date with the children appended since.
  Index &indexed() const {
    if (!m_more) m_more = std::make_unique<More>();
    if (!m_more->index) m_more->index = std::make_unique<Index>();
    Index &index = *m_more->index;
    for (; index.covered < m_numbers.size(); ++index.covered) {
      int number = m_numbers[index.covered];
      if (number >= 0)
        index.slots[static_cast<size_t>(number)] = static_cast<uint32_t>(index.covered + 1);
      else
        index.texts.emplace(textAt(index.covered), index.covered);
    }
    return index;
  }

  TChild *append(std::unique_ptr<TChild> a_child, Key &a_key) {
    if (m_items.empty()) {
      // Most lists hold a handful of children: one allocation for them.
      m_items.reserve(TVX_INITIAL_CAPACITY);
      m_numbers.reserve(TVX_INITIAL_CAPACITY);
    }
    if (a_key.number < 0 && !hasTexts()) {
      if (!m_more) m_more = std::make_unique<More>();
      m_more->texts.resize(m_items.size());
      m_more->textsKept = true;
    }
    if (hasTexts()) m_more->texts.push_back(std::move(a_key.text));
    m_numbers.push_back(static_cast<int16_t>(a_key.number));
    if (a_key.number > m_largest) m_largest = static_cast<int16_t>(a_key.number);
    m_items.push_back(std::move(a_child));
    return m_items.back().get();
  }

  std::vector<std::unique_ptr<TChild>> m_items;
  // The key of each child as a number, or -1 when its key is a text.
  std::vector<int16_t> m_numbers;
  // No child has a numeric key above this one (-1: none has one).
  int16_t m_largest = -1;
  mutable std::unique_ptr<More> m_more;
};
