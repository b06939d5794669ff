// Flat lookup tables over texts, for the per-run tables of the large passes (the item index, the
// parse outcomes of pass 4, the node numbers of pass 5's dependency graph).
//
// `TextSlots` (platform/text_slots.h) is the lookup part alone, over entries its owner keeps in
// one array and whose texts it reads through a function. `FlatTextMap` is such a table with its
// entries, a map from borrowed texts to values in insertion order: a large document's table
// stays a few compact arrays.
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

#include "qv/platform/text_slots.h"

namespace quorvane::lint {

inline std::size_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

using qv::platform::TextSlots;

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
