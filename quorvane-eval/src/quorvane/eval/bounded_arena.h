// BoundedArena: the memory of one evaluation call's values maps and result document. It hands out
// memory by bumping a cursor through blocks of its own, as a monotonic arena does (a values map
// copy or a key costs a few instructions and no heap call, and freeing inside a block costs
// nothing), but only up to a fixed cap of block bytes: past the cap every request is served by
// the heap and every such pointer is given back to the heap when it is deallocated. Calculations
// that never settle rewrite their strings, arrays and objects on every walk; in a plain
// monotonic arena each rewrite would stay allocated until the call ends, here the memory held is
// at most the cap plus what is alive.
//
// Invariants: blocks come from operator new, the first is `kFirstBlock` bytes and each next one
// `kGrowth` times the one before, cut to what is left of the cap (a request larger than the next
// block gets one of its own, and the size after it grows as well); their bytes together never
// exceed the cap. Deallocation frees only pointers outside every block (those came from the
// heap), so the resource must not tell Boost.JSON that deallocation is trivial. Requests the
// heap cannot meet throw std::bad_alloc. Not thread-safe: one call, one thread.
//
// `drop` ends a tree's life without running its destructor when that destructor would do
// nothing but no-op deallocations into this arena (no heap request ever served, the tree's
// storage is this arena and holds no reference count).
//
// `take_object` moves a JSON object with its storage into a place that holds one of another:
// assigning would copy every member into the old storage (Boost.JSON keeps a container's storage
// for life), and a values map must stay in its arena from pass to pass.
//
// Users: the Python module's evaluate_def (one arena per call, holding the data it reads, the
// values maps and the result document, which it drops with `drop`), the evaluation driver (its
// own arena when the caller gives none; it drops the maps it is done with) and its tests, which
// read the counters; the recalculation pass (take_object).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <boost/json/memory_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace quorvane::eval {

class BoundedArena final : public boost::json::memory_resource {
 public:
  // 32 MiB: a 10,000-field form with a 100-row repeat keeps its maps in a few MiB.
  static constexpr std::size_t kDefaultCap = std::size_t{32} << 20;
  static constexpr std::size_t kFirstBlock = 4096;
  static constexpr std::size_t kGrowth = 4;

  explicit BoundedArena(std::size_t cap = kDefaultCap) noexcept : cap_(cap) {}
  BoundedArena(const BoundedArena&) = delete;
  BoundedArena& operator=(const BoundedArena&) = delete;
  ~BoundedArena() override;

  // Bytes of the blocks held (never above the cap).
  std::size_t block_bytes() const { return block_bytes_; }
  // Blocks held: a few, since each one is larger than the one before it.
  std::size_t block_count() const { return blocks_.size(); }
  // Bytes served by the heap and not yet given back, and the most there ever were at once.
  std::size_t heap_bytes() const { return heap_bytes_; }
  std::size_t peak_heap_bytes() const { return peak_heap_bytes_; }
  // Bytes ever asked for, blocks and heap together.
  std::uint64_t requested_bytes() const { return requested_bytes_; }
  // No request has ever been served by the heap: every byte handed out lies in the blocks.
  bool never_spilled() const { return !heap_served_; }

  // Drop `value` (left null) or `object` (left empty). While the arena never spilled and the
  // tree lives here, the tree is not walked: each element would only give back block memory,
  // which is a no-op, and the blocks go with the arena. Any other tree is dropped as usual.
  void drop(boost::json::value& value) noexcept;
  void drop(boost::json::object& object) noexcept;

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    requested_bytes_ += n;
    // `align` is a power of two (the memory_resource contract).
    const std::uintptr_t p = (cursor_ + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
    // No block yet: cursor and end are both zero, and even a request of zero bytes takes one.
    if (cursor_ != 0 && p <= end_ && n <= end_ - p) {
      cursor_ = p + n;
      return reinterpret_cast<void*>(p);
    }
    return allocate_slow(n, align);
  }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    // Until the first heap request every pointer lies in a block.
    if (heap_served_) deallocate_slow(p, n, align);
  }
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override {
    return this == &other;
  }
  [[gnu::noinline]] void* allocate_slow(std::size_t n, std::size_t align);
  [[gnu::noinline]] void deallocate_slow(void* p, std::size_t n, std::size_t align);

  struct Block {
    std::uintptr_t begin;
    std::uintptr_t end;
  };
  std::vector<Block> blocks_;  // a handful: the sizes grow geometrically up to the cap
  std::uintptr_t cursor_ = 0;
  std::uintptr_t end_ = 0;
  std::size_t cap_;
  std::size_t next_block_ = kFirstBlock;
  std::size_t block_bytes_ = 0;
  std::size_t heap_bytes_ = 0;
  std::size_t peak_heap_bytes_ = 0;
  std::uint64_t requested_bytes_ = 0;
  bool heap_served_ = false;
};

// Replaces `target` by `source`, storage and all; pointers into `source`'s members stay valid.
inline void take_object(boost::json::object& target, boost::json::object&& source) noexcept {
  std::destroy_at(&target);
  std::construct_at(&target, std::move(source));
}

}  // namespace quorvane::eval
