/*
 * Tears down the arena by freeing its blocks from newest to oldest, and handles the slow path of
 * allocation: sizing a new block, linking it ahead of the others and carving the request from its
 * start.
 */
#include "quorvane/py/arena.h"

#include <algorithm>
#include <limits>
#include <new>

namespace quorvane::py {

ArenaResource::~ArenaResource() {
  while (head_) {
    Block* previous = head_->previous;
    ::operator delete(static_cast<void*>(head_));
    head_ = previous;
  }
}

void* ArenaResource::allocate_in_new_block(std::size_t n, std::size_t align) {
  // Capping n and align keeps needed far below the size_t maximum, so the doubling loop below ends
  // before it wraps.
  constexpr std::size_t kLimit = std::numeric_limits<std::size_t>::max() / (2 * kGrowth);
  if (n > kLimit || align > kLimit) throw std::bad_alloc();
  // Room for the header, the worst-case padding and the request.
  const std::size_t needed = sizeof(Block) + (align - 1) + n;
  while (next_block_ < needed) next_block_ *= 2;
  const std::size_t size = next_block_;
  void* memory = ::operator new(size);
  head_ = ::new (memory) Block{head_};
  // Growth stops past kLimit, where multiplying by kGrowth could wrap.
  if (next_block_ <= kLimit) next_block_ *= kGrowth;
  const auto start = reinterpret_cast<std::uintptr_t>(memory) + sizeof(Block);
  // Rounds up to the alignment: a start of 0x1008 with align 16 gives 0x1010.
  const std::uintptr_t p = (start + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
  cursor_ = p + n;
  end_ = reinterpret_cast<std::uintptr_t>(memory) + size;
  return reinterpret_cast<void*>(p);
}

}  // namespace quorvane::py
