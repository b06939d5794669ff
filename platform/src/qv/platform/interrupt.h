// Whether the call running on this thread has been asked to stop (Ctrl-C): the one poll that long
// walks over input (expression evaluation, the evaluation engine's walks, linting, the conversions
// of the Python module) make at a coarse interval, so that an interrupt ends a long call within a
// fraction of a second instead of when the call is done.
//
// Whoever runs a call (the Python module) installs a check for the duration of the call with an
// `InterruptScope`; the walks only poll `interrupt_requested`, handing it the work they did since
// their last poll. With no scope installed a poll is one thread-local load. With one, a poll
// subtracts the work from a credit; only when the credit runs out is the monotonic clock read,
// and only when `kInterruptCheckInterval` has passed since the last check is the check called.
// Once the check reports an interrupt, every later poll of the call answers true at once: the
// walks then wind down (an evaluation ends as if its budgets were exhausted, a loop stops), and
// the caller discards whatever the call produced.
//
// The check may run the installer's own code (the interpreter's signal handlers), which may start
// a nested call on the same thread: that call's scope saves and restores the poll state, so polls
// are made only where such a nested call is safe (where an extension function could be called).
//
// Users: the expression evaluator and its text builtins, the evaluation engine, the linter, the
// Python module's conversions (which also install the check).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::platform {

// Reports whether the running call should stop. Called with the context given to the scope.
using InterruptCheck = bool (*)(void* context);

// Work between two reads of the clock, in units of about one expression node (tens of
// nanoseconds): a walk polls with the number of elements, nodes or rows it went through, and a
// bulk operation with its bytes divided by `kInterruptBytesPerWork`.
inline constexpr std::int64_t kInterruptPollWork = std::int64_t{1} << 14;
inline constexpr std::uint64_t kInterruptBytesPerWork = 64;
// The most bytes of text a walk copies, converts or reads between two polls: a longer text is
// handled in pieces of at most this size, with a poll after each (`in_pieces`), and the walks
// that count values also poll once this many bytes of text have passed since their last poll.
// One piece's poll is `kInterruptPollWork` of work, so the clock is read after each.
inline constexpr std::size_t kInterruptPieceBytes = std::size_t{1} << 20;
// Time between two calls of the check: an interrupt is seen within about this much time (plus
// the time to the next poll); the check itself (a look at the interpreter's pending signals)
// costs next to nothing.
inline constexpr std::chrono::milliseconds kInterruptCheckInterval{20};

namespace detail {

struct InterruptPoll {
  InterruptCheck check = nullptr;  // none: nothing is polled
  void* context = nullptr;
  std::int64_t credit = 0;                // work left before the clock is read
  std::int64_t next_check_ns = 0;         // steady-clock time of the next check
  bool interrupted = false;
  // Set with `interrupted` by `stop_call_out_of_memory`: the call ends with an allocation failure.
  bool out_of_memory = false;
};

// The poll state of the innermost scope on this thread. Constant-initialised: no guard.
extern thread_local constinit InterruptPoll interrupt_poll;

// The clock read and, when due, the check. Out of line: taken once per kInterruptPollWork.
bool poll_interrupt_slow() noexcept;

}  // namespace detail

// Whether the running call was interrupted; `work` is what the caller did since its last poll.
inline bool interrupt_requested(std::uint64_t work = 1) noexcept {
  detail::InterruptPoll& poll = detail::interrupt_poll;
  if (poll.check == nullptr) return false;
  if (poll.interrupted) return true;
  const std::int64_t spent =
      work >= static_cast<std::uint64_t>(kInterruptPollWork) ? kInterruptPollWork
                                                             : static_cast<std::int64_t>(work);
  poll.credit -= spent;
  if (poll.credit > 0) return false;
  return detail::poll_interrupt_slow();
}

// Whether a poll of the running call has already seen an interrupt; polls nothing. For code
// that must not keep, beyond the call, a failure that an interrupt caused (a parse that ended
// with "interrupted").
inline bool interrupt_seen() noexcept {
  const detail::InterruptPoll& poll = detail::interrupt_poll;
  return poll.check != nullptr && poll.interrupted;
}

// The same, asked between two large steps of a call (passes, whole walks) whose work is not
// counted: the clock is read at once, and the check runs when it is due.
inline bool interrupt_requested_now() noexcept { return interrupt_requested(kInterruptPollWork); }

// Calls `piece(offset, size)` for the consecutive pieces of at most `kInterruptPieceBytes` that
// make up `bytes`, polling for an interrupt after each piece (with its bytes as work): false as
// soon as a poll answers that the call was interrupted (the pieces after it are not handed out),
// true once every piece was. For a long copy or read that would otherwise keep Ctrl-C waiting
// for as long as it runs; a text of one piece or less costs one poll.
template <class Piece>
bool in_pieces(std::size_t bytes, Piece&& piece) {
  for (std::size_t offset = 0; offset < bytes;) {
    const std::size_t size =
        bytes - offset < kInterruptPieceBytes ? bytes - offset : kInterruptPieceBytes;
    piece(offset, size);
    offset += size;
    if (interrupt_requested(size / kInterruptBytesPerWork + 1)) return false;
  }
  return true;
}

namespace detail {

// The merge sort behind `sort_polled` and `stable_sort_polled`: runs of `run` items sorted by
// `sort_run(first, last)`, merged pairwise in passes of doubling width, with a poll between runs
// and between merges.
template <class T, class Less, class SortRun>
bool merge_sort_polled(std::vector<T>& items, const Less& less, std::size_t run,
                       const SortRun& sort_run) {
  const std::size_t n = items.size();
  const auto at = [n](std::vector<T>& of, std::size_t i) {
    return of.begin() + static_cast<std::ptrdiff_t>(i < n ? i : n);
  };
  for (std::size_t from = 0; from < n; from += run) {
    if (interrupt_requested(4 * run)) return false;
    sort_run(at(items, from), at(items, from + run));
  }
  if (n <= run) return true;
  std::vector<T> merged(n);
  for (std::size_t width = run; width < n; width *= 2) {
    for (std::size_t from = 0; from < n; from += 2 * width) {
      if (interrupt_requested(2 * width)) return false;
      std::merge(at(items, from), at(items, from + width), at(items, from + width),
                 at(items, from + 2 * width), at(merged, from), less);
    }
    items.swap(merged);
  }
  return true;
}

}  // namespace detail

// Sorts `items` by `less` as std::stable_sort does (equal items keep their order), in runs of
// `run` items merged pairwise in passes of doubling width, polling for an interrupt between runs
// and between merges: one sort of a million items kept an interrupted call waiting for a quarter
// of a second or more. False as soon as a poll answers that the call was interrupted: the items
// are then in some order, for the caller to drop.
template <class T, class Less>
bool stable_sort_polled(std::vector<T>& items, const Less& less, std::size_t run = 1024) {
  return detail::merge_sort_polled(items, less, run, [&less](auto first, auto last) {
    std::stable_sort(first, last, less);
  });
}

// The same for an order under which items that compare equal are alike (a strict total order,
// or equal numbers): its runs are sorted by std::sort, without the stable sort's buffer per run,
// and the result is what std::sort gives.
template <class T, class Less>
bool sort_polled(std::vector<T>& items, const Less& less, std::size_t run = 1024) {
  return detail::merge_sort_polled(items, less, run, [&less](auto first, auto last) {
    std::sort(first, last, less);
  });
}

// Ends the running call as out of memory, from code that cannot throw (a destructor that needed
// memory to put back what its scope changed): every later poll answers true, so the call winds
// down as an interrupted one does, and whoever installed the scope discards what the call made
// and reports the allocation failure (the Python module raises MemoryError). Outside every scope
// the flag is set all the same, for the next scope's owner to see.
inline void stop_call_out_of_memory() noexcept {
  detail::interrupt_poll.interrupted = true;
  detail::interrupt_poll.out_of_memory = true;
}

// Installs `check` for the calling thread until the scope ends, then puts back whatever scope was
// current before (a nested call's scope ends inside its caller's). Given no check, nothing is
// polled until the scope ends: for a stretch of a call during which the check must not run (the
// Python module reading a caller's objects in place, which a signal handler could change). Not
// copyable: it holds the state it replaced.
class InterruptScope {
 public:
  InterruptScope(InterruptCheck check, void* context) noexcept;
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  ~InterruptScope();

  // Whether a poll of this scope's call saw the check report an interrupt, or the call was
  // stopped as out of memory.
  bool interrupted() const noexcept { return detail::interrupt_poll.interrupted; }
  bool out_of_memory() const noexcept { return detail::interrupt_poll.out_of_memory; }

 private:
  detail::InterruptPoll previous_;
};

}  // namespace qv::platform
