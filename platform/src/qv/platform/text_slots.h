// TextSlots: a flat lookup table over texts whose owner keeps the entries (in one array, numbered
// from 0) and says where each entry's text is. One array of (hash tag, entry number) slots,
// probed linearly and doubled when three quarters full; no allocation per entry, nothing to free
// per entry, and growing never hashes a text again (a slot's place depends only on the low bits
// of its hash, which its tag keeps). A lookup touches a slot or two and one entry, where a
// node-based map touches a bucket, a node and the node's neighbours scattered over the heap.
// The caller hashes the texts (its own hash; with a key drawn per table where input must not be
// able to crowd one run of slots).
//
// Invariants: at most UINT32_MAX - 1 entries; a text is inserted at most once (the owner looks it
// up first); one text always comes with one hash.
// Users: the linter's flat text maps and item index, the evaluation engine's path tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::platform {

class TextSlots {
 public:
  // The number + 1 of the entry whose text is `text` (hashing to `hash`), or 0; `text_of(n)`
  // gives the text of entry n.
  template <class TextOf>
  std::uint32_t find(std::string_view text, std::uint64_t hash, const TextOf& text_of) const {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot slot = slots_[i];
      if (slot.entry == 0) return 0;
      if (slot.tag == tag && std::string_view(text_of(slot.entry - 1)) == text) return slot.entry;
    }
  }

  // Adds entry `entry` (numbered from 0) whose text hashes to `hash`.
  void insert(std::uint64_t hash, std::uint32_t entry) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow(std::max<std::size_t>(64, slots_.size() * 2));
    place(Slot{static_cast<std::uint32_t>(hash), entry + 1});
    ++used_;
  }

  // Room for `count` entries without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = std::max<std::size_t>(64, slots_.size());
    while (count * 4 > capacity * 3) capacity *= 2;
    if (capacity > slots_.size()) grow(capacity);
  }

  std::size_t size() const { return used_; }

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
  void grow(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (const Slot slot : old) {
      if (slot.entry != 0) place(slot);
    }
  }

  std::vector<Slot> slots_;  // a power of two in size (at most 2^32 slots)
  std::size_t used_ = 0;
};

}  // namespace qv::platform
