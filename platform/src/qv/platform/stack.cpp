#include "qv/platform/stack.h"

#include <cstdint>
#include <limits>

#include <pthread.h>

namespace qv::platform {

namespace {

// The lowest address of the calling thread's stack, or 0 when it cannot be read. Found once per
// thread (for the main thread the C library reads the process's memory map, too slow for every
// check); a thread's stack never moves.
std::uintptr_t stack_low_end() {
  thread_local const std::uintptr_t low = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
    void* addr = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<std::uintptr_t>(addr) : std::uintptr_t{0};
  }();
  return low;
}

}  // namespace

std::size_t stack_room() {
  const std::uintptr_t low = stack_low_end();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (low == 0) return std::numeric_limits<std::size_t>::max();
  return here > low ? static_cast<std::size_t>(here - low) : 0;
}

}  // namespace qv::platform
