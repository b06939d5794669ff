// How much of the calling thread's stack is left: the one probe that every recursive walk over
// input (parsing, evaluation, schema validation, the Python conversions) consults so that deep
// input ends in the walk's own depth error instead of overflowing a small thread stack.
//
// Threads other than the main one often get far less stack than it (a few hundred kilobytes,
// or ~128 KiB on musl-based systems), and the interpreter lets callers choose any size down to
// 32 KiB. A fixed depth limit that is safe on the main thread can overflow such a thread, so the
// walks check the remaining room as they descend. The stack's far end is found once per thread
// (cached in a thread-local); each check is then a subtraction. When the stack's extent cannot
// be read, the room counts as unlimited and only the walks' fixed depth limits apply. Walks
// that set a floor once per run (`stack_floor`) read the cached end inline: no call, no guard.
//
// Used by the parser and evaluator of the expression language, the JSON Schema validator, the
// evaluation engine (shape references, the nesting of the values it stores), the document
// services (the levels that mapping and migration writes may build, the mapping reader and its
// "each" runs, the assembly rewrite) and the conversions of the Python module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::platform {

namespace detail {

// The calling thread's stack low end once read: 0 before the first read, kUnknownStackEnd when
// the extent cannot be read. Constant-initialised, so reading it needs no initialisation guard.
inline constexpr std::uintptr_t kUnknownStackEnd = 1;
extern thread_local constinit std::uintptr_t cached_stack_low;

// Reads the calling thread's stack low end and caches it (kUnknownStackEnd when unreadable).
std::uintptr_t read_stack_low_end() noexcept;

}  // namespace detail

// The lowest address of the calling thread's stack, or 0 when its extent is unknown. Read from
// the system once per thread; a thread's stack never moves.
inline std::uintptr_t stack_low_end() noexcept {
  std::uintptr_t low = detail::cached_stack_low;
  if (low == 0) low = detail::read_stack_low_end();
  return low == detail::kUnknownStackEnd ? 0 : low;
}

// The lowest frame address from which a walk may go one level deeper: the stack's low end plus
// `reserve` and `slack` (the frames between the walk's own frame and wherever a check would have
// measured the room from); 0 when the stack's extent is unknown (only fixed depth limits apply).
inline std::uintptr_t stack_floor(std::size_t reserve, std::size_t slack = 0) noexcept {
  const std::uintptr_t low = stack_low_end();
  return low == 0 ? 0 : low + reserve + slack;
}

// Bytes between the caller's frame and the far end of the calling thread's stack; SIZE_MAX when
// the stack's extent is unknown.
std::size_t stack_room();

// Stack that a recursive walk leaves untouched when it decides whether to go one level deeper:
// room for one more level of the heaviest walk here, the library calls made at the deepest level
// (formatting a message, allocating, the interpreter's own calls on the way back out) and
// a margin.
inline constexpr std::size_t kStackReserve = 24 * 1024;

// Whether a walk may go one level deeper: more than `reserve` bytes of stack are left.
inline bool stack_allows_descent(std::size_t reserve = kStackReserve) {
  return stack_room() > reserve;
}

// Stack set aside per nesting level of a document or value that a call takes in or makes: the
// call may go on to walk it level by level (evaluation, JSON copies, the conversions), so the
// budget covers the heaviest of those walks (about 1.3 KB per level now) with room to spare.
inline constexpr std::size_t kStackBytesPerLevel = 2048;

// The nesting levels that the calling thread's remaining stack holds at kStackBytesPerLevel
// each (SIZE_MAX when the stack's extent is unknown). Read it once when a walk starts.
inline std::size_t stack_nesting_levels() {
  const std::size_t room = stack_room();
  return room == static_cast<std::size_t>(-1) ? room : room / kStackBytesPerLevel;
}

}  // namespace qv::platform
