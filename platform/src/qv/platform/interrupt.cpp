#include "qv/platform/interrupt.h"

#include <chrono>

namespace qv::platform {

namespace detail {

thread_local constinit InterruptPoll interrupt_poll;

bool poll_interrupt_slow() noexcept {
  InterruptPoll& poll = interrupt_poll;
  poll.credit = kInterruptPollWork;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (now < poll.next_check_ns) return false;
  poll.next_check_ns =
      now + std::chrono::duration_cast<std::chrono::nanoseconds>(kInterruptCheckInterval).count();
  // The check may start a nested call, whose scope puts this state back as it was before it
  // returns; only then is the answer recorded.
  const bool stop = poll.check(poll.context);
  if (stop) interrupt_poll.interrupted = true;
  return stop;
}

}  // namespace detail

InterruptScope::InterruptScope(InterruptCheck check, void* context) noexcept
    : previous_(detail::interrupt_poll) {
  // A call's first clock read comes once it has done some work: a short call reads none. The
  // first check is due at that read.
  detail::interrupt_poll =
      detail::InterruptPoll{check, context, kInterruptPollWork, 0, false, false};
}

InterruptScope::~InterruptScope() { detail::interrupt_poll = previous_; }

}  // namespace qv::platform
