// The per-thread state that the runtime makes on a thread's first use of it, made at the start of
// every call instead, while memory is still to be had. Made lazily, it would be allocated at the
// worst moment: the C++ runtime's exception state on the first exception a thread throws (a
// failed allocation's std::bad_alloc among them), the module's thread-local block on the first
// read of any of its thread-locals, and the registration of the kept state's teardown on the
// first keep (qv/platform/kept_per_thread.h). The C library ends the process when any of those
// allocations fails; made here they fail, if at all, before the call has taken any memory.
//
// Users: the Python module's call boundary, before each call converts its arguments.
#pragma once

#include <exception>

#include "qv/platform/kept_per_thread.h"

namespace qv::platform {

inline void prepare_thread_state() noexcept {
  // The runtime's exception state lives in its own thread-local block. The function is declared
  // pure: its answer is stored where the compiler must keep the call.
  [[maybe_unused]] const volatile int in_flight = std::uncaught_exceptions();
  // This module's thread-local block, and the registration of the kept state's drains.
  kept_detail::arm_drains();
}

}  // namespace qv::platform
