// A map from borrowed texts to values, for the per-run tables of the large passes (the parse
// outcomes of pass 4, the node numbers of pass 5's dependency graph).
//
// The entries live in one array in insertion order; the lookup table is a flat array of
// (hash tag, entry number) slots probed linearly, doubled when three quarters full. A lookup
// touches a slot or two and one entry, where a node-based map touches a bucket, a node and the
// node's neighbours scattered over the heap: a large document's table stays a few compact arrays.
//
// Invariants: keys are views the caller keeps alive as long as the map; a reference to a value
// is valid until the next insertion; at most UINT32_MAX - 1 entries. Used by dependencies.cpp.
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

template <class Value>
class FlatTextMap {
 public:
  // The value of `key`, or nullptr.
  const Value* find(std::string_view key) const {
    const std::uint32_t found = find_entry(key, std::hash<std::string_view>{}(key));
    return found == 0 ? nullptr : &entries_[found - 1].second;
  }

  // The value of `key`, made from `args` when the key is new; true when it was.
  template <class... Args>
  std::pair<Value&, bool> try_emplace(std::string_view key, Args&&... args) {
    const std::size_t hash = std::hash<std::string_view>{}(key);
    if (const std::uint32_t found = find_entry(key, hash); found != 0) return {entries_[found - 1].second, false};
    if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow();
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    place(Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(entries_.size())}, hash);
    return {entries_.back().second, true};
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = 0;  // entry number + 1; 0: empty
  };

  std::uint32_t find_entry(std::string_view key, std::size_t hash) const {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.entry == 0) return 0;
      if (slot.tag == tag && entries_[slot.entry - 1].first == key) return slot.entry;
    }
  }

  void place(Slot slot, std::size_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  void grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), Slot{});
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      const std::size_t hash = std::hash<std::string_view>{}(entries_[e].first);
      place(Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(e + 1)}, hash);
    }
  }

  std::vector<std::pair<std::string_view, Value>> entries_;
  std::vector<Slot> slots_;  // a power of two in size
};

}  // namespace quorvane::lint
