// ArenaResource: the bump allocator behind the JSON trees that one call converts from its
// arguments (CallArena in boundary.h, and py_to_json outside a call). Boost.JSON values ask it
// for every table, key and long string, so its allocation path is a few instructions: align the
// cursor, check the room left in the current block, move the cursor. Memory is only given back
// when the resource goes (deallocation is a no-op), and it tells Boost.JSON so, which lets trees
// built in it be dropped without walking them.
//
// Invariants: blocks come from operator new, start at `kFirstBlock` bytes and grow `kGrowth`-fold
// (a request larger than the next block gets the next power of two that holds it, and growth goes
// on from there), so a tree takes few blocks and the largest is most of the memory held (at most
// about four times what was asked for, of which only the part handed out is ever touched). That
// shape lets the C allocator keep the memory for the next call: the first time the largest block
// is handed back, the allocator raises its thresholds to its size, so later calls get their
// blocks from the heap, and the heap is trimmed only when its free top reaches twice that size,
// which blocks growing fourfold (all of them together about 1.33 times the largest) do not reach
// when they are freed. With blocks that only doubled, all of them came to twice the largest and
// each call could trim the heap and fault every page in again. A request that cannot be met
// throws std::bad_alloc. Not thread-safe: one call, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <boost/json/memory_resource.hpp>

namespace quorvane::py {

class ArenaResource final : public boost::json::memory_resource {
 public:
  static constexpr std::size_t kFirstBlock = 1024;
  // Each new block is this many times the one before.
  static constexpr std::size_t kGrowth = 4;

  ArenaResource() noexcept = default;
  ArenaResource(const ArenaResource&) = delete;
  ArenaResource& operator=(const ArenaResource&) = delete;
  ~ArenaResource() override;

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    // `align` is a power of two (the memory_resource contract).
    const std::uintptr_t p = (cursor_ + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
    // No block yet: cursor and end are both zero, and even a request of zero bytes takes one.
    if (cursor_ != 0 && p <= end_ && n <= end_ - p) {
      cursor_ = p + n;
      return reinterpret_cast<void*>(p);
    }
    return allocate_in_new_block(n, align);
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override {
    return this == &other;
  }
  [[gnu::noinline, gnu::cold]] void* allocate_in_new_block(std::size_t n, std::size_t align);

  struct Block {
    Block* previous;
  };
  Block* head_ = nullptr;  // the newest block; each points to the one before
  std::uintptr_t cursor_ = 0;
  std::uintptr_t end_ = 0;
  std::size_t next_block_ = kFirstBlock;
};

}  // namespace quorvane::py

// Deallocation does nothing: values in the arena need no destructor run to free their memory.
template <>
struct boost::json::is_deallocate_trivial<quorvane::py::ArenaResource> : std::true_type {};
