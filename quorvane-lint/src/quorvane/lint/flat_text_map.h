// Flat lookup tables over texts, for the per-run tables of the large passes (the item index, the
// parse outcomes of pass 4, the node numbers of pass 5's dependency graph).
//
// `TextSlots` is the lookup part alone: a flat array of (hash tag, entry number) slots probed
// linearly and doubled when three quarters full, over entries its owner keeps in one array and
// whose texts it reads through a function. `FlatTextMap` is such a table with its entries, a map
// from borrowed texts to values in insertion order. A lookup touches a slot or two and one entry,
// where a node-based map touches a bucket, a node and the node's neighbours scattered over the
// heap: a large document's table stays a few compact arrays.
//
// Invariants: at most UINT32_MAX - 1 entries; a text is inserted at most once (the owner looks it
// up first). FlatTextMap: keys are views the caller keeps alive as long as the map; a reference
// to a value is valid until the next insertion. Used by tree.cpp and dependencies.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace quorvane::lint {

inline std::size_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

class TextSlots {
 public:
  // The number + 1 of the entry whose text is `text` (hashing to `hash`), or 0; `text_of(n)`
  // gives the text of entry n.
  template <class TextOf>
  std::uint32_t find(std::string_view text, std::size_t hash, const TextOf& text_of) const {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.entry == 0) return 0;
      if (slot.tag == tag && text_of(slot.entry - 1) == text) return slot.entry;
    }
  }

  // Adds entry `entry` (numbered from 0) whose text hashes to `hash`.
  void insert(std::size_t hash, std::uint32_t entry) {
    if ((used_ + 1) * 4 > slots_.size() * 3) {
      // Doubled (from 64 slots); a slot's place depends only on the low bits of the hash, which
      // its tag keeps, so no text is hashed again.
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
      for (const Slot slot : old) {
        if (slot.entry != 0) place(slot);
      }
    }
    place(Slot{static_cast<std::uint32_t>(hash), entry + 1});
    ++used_;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;    // the hash's low 32 bits
    std::uint32_t entry = 0;  // entry number + 1; 0: empty
  };

  void place(Slot slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = slot.tag & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  std::vector<Slot> slots_;  // a power of two in size (at most 2^32 slots)
  std::size_t used_ = 0;
};

template <class Value>
class FlatTextMap {
 public:
  // The value of `key`, or nullptr.
  const Value* find(std::string_view key) const {
    const std::uint32_t found = slots_.find(key, text_hash(key), key_of());
    return found == 0 ? nullptr : &entries_[found - 1].second;
  }

  // The value of `key`, made from `args` when the key is new; true when it was.
  template <class... Args>
  std::pair<Value&, bool> try_emplace(std::string_view key, Args&&... args) {
    const std::size_t hash = text_hash(key);
    if (const std::uint32_t found = slots_.find(key, hash, key_of()); found != 0) {
      return {entries_[found - 1].second, false};
    }
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    slots_.insert(hash, static_cast<std::uint32_t>(entries_.size() - 1));
    return {entries_.back().second, true};
  }

  std::size_t size() const { return entries_.size(); }

 private:
  auto key_of() const {
    return [this](std::uint32_t entry) { return entries_[entry].first; };
  }

  std::vector<std::pair<std::string_view, Value>> entries_;
  TextSlots slots_;
};

}  // namespace quorvane::lint
