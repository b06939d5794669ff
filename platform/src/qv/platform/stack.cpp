#include "qv/platform/stack.h"

#include <cstdint>
#include <limits>

#include <pthread.h>

namespace qv::platform {

namespace detail {

thread_local constinit std::uintptr_t cached_stack_low = 0;

// Found once per thread: for the main thread the C library reads the process's memory map, far
// too slow for every check.
std::uintptr_t read_stack_low_end() noexcept {
  std::uintptr_t low = kUnknownStackEnd;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    const auto start = reinterpret_cast<std::uintptr_t>(addr);
    if (rc == 0 && start > kUnknownStackEnd) low = start;
  }
  cached_stack_low = low;
  return low;
}

}  // namespace detail

std::size_t stack_room() {
  const std::uintptr_t low = stack_low_end();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (low == 0) return std::numeric_limits<std::size_t>::max();
  return here > low ? static_cast<std::size_t>(here - low) : 0;
}

}  // namespace qv::platform
