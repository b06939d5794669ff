#include "quorvane/eval/bounded_arena.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace quorvane::eval {

BoundedArena::~BoundedArena() {
  for (const Block& block : blocks_) {
    ::operator delete(reinterpret_cast<void*>(block.begin));
  }
}

namespace {

template <typename Tree>
bool lives_in_blocks_only(const Tree& tree, const BoundedArena& arena) {
  const boost::json::storage_ptr& storage = tree.storage();
  return arena.never_spilled() && storage.get() == &arena && !storage.is_shared();
}

}  // namespace

void BoundedArena::drop(boost::json::value& value) noexcept {
  if (lives_in_blocks_only(value, *this)) {
    // Reusing the value's place ends the old tree's life without its destructor.
    std::construct_at(&value, boost::json::storage_ptr(this));
  } else {
    value = nullptr;
  }
}

void BoundedArena::drop(boost::json::object& object) noexcept {
  if (lives_in_blocks_only(object, *this)) {
    std::construct_at(&object, boost::json::storage_ptr(this));
  } else {
    const boost::json::object gone(std::move(object));
  }
}

void* BoundedArena::allocate_slow(std::size_t n, std::size_t align) {
  constexpr std::size_t kLimit = std::numeric_limits<std::size_t>::max() / 2;
  if (n > kLimit || align > kLimit) throw std::bad_alloc();
  // The request with its worst-case padding.
  const std::size_t needed = n + (align - 1);
  const std::size_t room = cap_ - block_bytes_;
  if (needed <= room && room != 0) {
    // A request larger than the next block gets a block of its own, and the current block
    // stays open for the requests after it. Either way the next block grows, so the blocks
    // grow geometrically and stay few (deallocation looks through them all).
    const bool own_block = needed > next_block_;
    const std::size_t size = own_block ? needed : std::min(next_block_, room);
    blocks_.reserve(blocks_.size() + 1);
    void* memory = ::operator new(size);
    const auto begin = reinterpret_cast<std::uintptr_t>(memory);
    blocks_.push_back(Block{begin, begin + size});
    block_bytes_ += size;
    const std::uintptr_t p = (begin + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
    if (!own_block) {
      cursor_ = p + n;
      end_ = begin + size;
    }
    if (next_block_ <= kLimit / kGrowth) next_block_ *= kGrowth;
    return reinterpret_cast<void*>(p);
  }
  void* memory = ::operator new(n, std::align_val_t(align));
  heap_served_ = true;
  heap_bytes_ += n;
  peak_heap_bytes_ = std::max(peak_heap_bytes_, heap_bytes_);
  return memory;
}

void BoundedArena::deallocate_slow(void* p, std::size_t n, std::size_t align) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  // A request of zero bytes can sit at a block's very end; a heap pointer never does (the heap
  // keeps a header before each of its chunks).
  for (const Block& block : blocks_) {
    if (at >= block.begin && at <= block.end) return;
  }
  heap_bytes_ -= n;
  ::operator delete(p, n, std::align_val_t(align));
}

}  // namespace quorvane::eval
