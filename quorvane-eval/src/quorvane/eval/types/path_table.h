// Flat open-addressed tables keyed by paths, for the repeat index and the recalculation pass.
// A table is a platform TextSlots (text_slots.h): part of each key's hash and the position of its
// entry in a vector the owner keeps, no allocation per entry, growing without hashing again.
//
// `TextPositions` is the bare index (the owner holds the keys and says where each one is);
// `PathTypes` is the repeat index's path-to-dataType table built on it, read like the map it
// replaced (`find` gives an entry with `first` and `second`, or `end()`).
//
// Keys hash with the keyed short-text hash under a random key drawn per table (zux's
// `KeyedStringHash`), so no input can be prepared to collide; nothing shows a table's order.
// Positions are 32-bit; a table never holds more keys than fit in memory as texts, far below.
//
// Users: the item tree (rebuild/item_tree.cpp), the repeat index (dataTypes by path, node paths
// already recorded), the recalculation pass (field-state slots by path, parsed texts, bare names
// of repeat instances) and revalidation's row scopes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/platform/text_slots.h"
#include "zux/types.h"

namespace quorvane::eval {

// The first position at or after `from` of a character of `set` (a few characters) in `text`,
// or npos: what `text.find_first_of(set, from)` gives, in a plain loop (the library's calls the
// C library once per character of `text`, far too much for the short paths here).
inline std::size_t find_any_of(std::string_view text, std::string_view set,
                               std::size_t from = 0) noexcept {
  for (std::size_t i = from; i < text.size(); ++i) {
    for (const char c : set) {
      if (text[i] == c) return i;
    }
  }
  return std::string_view::npos;
}

// Byte equality of two texts, lengths first, inline: the library's comparison is an out-of-line
// call of some forty instructions, paid on every equal-length pair of the short names and paths
// compared again and again here.
inline bool texts_equal(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Positions of keys held by the owner, by key: a platform TextSlots under a hash with its own
// random key.
class TextPositions {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // The hash of `key` in this table (its own random key, kept by copies).
  std::uint64_t hash(std::string_view key) const { return hash_(key); }

  // Room for `count` keys without growing.
  void reserve(std::size_t count) { slots_.reserve(count); }
  std::size_t size() const { return slots_.size(); }

  // The position of `key` (whose hash is `hash`), or kNone; `key_at(position)` gives the key the
  // owner holds at a position.
  template <class KeyAt>
  std::uint32_t find(std::string_view key, std::uint64_t hash, const KeyAt& key_at) const {
    const std::uint32_t found = slots_.find(key, hash, key_at);
    return found == 0 ? kNone : found - 1;
  }

  // Adds a key the table does not hold yet, at `position`.
  void insert(std::uint64_t hash, std::uint32_t position) { slots_.insert(hash, position); }

 private:
  zux::KeyedStringHash hash_;
  qv::platform::TextSlots slots_;
};

// A path's dataType, by path: the last recording of a path wins.
class PathTypes {
 public:
  struct Entry {
    Entry(std::string_view path, std::string_view type) : first(path), second(type) {}
    std::string first;   // the path
    std::string second;  // its dataType
  };

  // The entry of `path`, or `end()`.
  const Entry* find(std::string_view path) const {
    const std::uint32_t at = positions_.find(path, positions_.hash(path), key_at());
    return at == TextPositions::kNone ? nullptr : &entries_[at];
  }
  const Entry* end() const { return nullptr; }
  bool contains(std::string_view path) const { return find(path) != end(); }
  std::size_t size() const { return entries_.size(); }
  void reserve(std::size_t count) {
    entries_.reserve(count);
    positions_.reserve(count);
  }

  // Gives `path` the dataType `type`.
  void record(std::string_view path, std::string_view type) {
    const std::uint64_t hash = positions_.hash(path);
    const std::uint32_t at = positions_.find(path, hash, key_at());
    if (at != TextPositions::kNone) {
      if (entries_[at].second != type) entries_[at].second.assign(type);
      return;
    }
    entries_.emplace_back(path, type);
    positions_.insert(hash, static_cast<std::uint32_t>(entries_.size() - 1));
  }

  // The same paths with the same dataTypes, in any order.
  friend bool operator==(const PathTypes& a, const PathTypes& b) {
    if (a.size() != b.size()) return false;
    for (const Entry& entry : a.entries_) {
      const Entry* other = b.find(entry.first);
      if (!other || other->second != entry.second) return false;
    }
    return true;
  }

 private:
  struct KeyAt {
    const std::vector<Entry>* entries;
    const std::string& operator()(std::uint32_t position) const {
      return (*entries)[position].first;
    }
  };
  KeyAt key_at() const { return KeyAt{&entries_}; }

  std::vector<Entry> entries_;
  TextPositions positions_;
};

}  // namespace quorvane::eval
