// Reading and writing a JSON value at a path (the syntax of quorvane/path_utils.h), as the
// mapping engine reads source values and writes targets and defaults.
//
// Neither operation fails or reports anything. A read that leads nowhere gives null; a write
// that cannot be carried out is dropped, and the root keeps whatever intermediate containers
// were created before the walk stopped ('a[*]' into {} leaves {"a": {}}).
//
// Bound on allocation: a write pads arrays with nulls up to the index it names. An index above
// kMaxPathWriteIndex that lies beyond the end of its array is refused like any other unwritable
// step (the walk stops there), so a short path text can never demand an unbounded array.
// Elements that already exist can be replaced at any index. The writes of one call also share a
// `PathWriteBudget` of padding nulls, so that many short paths cannot add up to an unbounded
// amount either. Likewise a write walks at most kMaxPathWriteDepth segments (or the smaller
// depth its caller gives): a longer path stops there, so a long path text cannot build a value
// nested so deeply that copying, destroying or converting it would exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <boost/json/value.hpp>

#include "quorvane/path_utils.h"

namespace quorvane {

// The largest index up to which a write may grow an array (the array then holds 100,001 elements).
inline constexpr std::uint64_t kMaxPathWriteIndex = 100'000;

// The most segments a write follows; the segment after them is an unwritable step. Real paths
// are a few segments long; the interpreter converts nothing deeper than ~1,000 levels anyway.
inline constexpr std::size_t kMaxPathWriteDepth = 1'000;

// The nulls that the writes of one call may pad into arrays in total, beyond the elements they
// write (appending at the end of an array pads nothing).
inline constexpr std::uint64_t kMaxPathWritePadding = 1'000'000;

// What the writes of one call may still pad; every write that pads takes its nulls from it, and
// a write that would need more than is left is refused like any other unwritable step.
struct PathWriteBudget {
  std::uint64_t padding = kMaxPathWritePadding;
};

// The value at the path inside `root`, borrowed from it, or a shared immutable null when the path
// leads nowhere: Key needs an object (a missing member gives null), Index needs an array long
// enough, Wildcard yields the current value when it is an array (else null) and ends the walk,
// BracketKey always gives null. The empty path gives `root` itself. The reference stays valid as
// long as `root` is neither destroyed nor modified.
const boost::json::value& get_at_path(const boost::json::value& root, std::string_view path);
const boost::json::value& get_at_segments(const boost::json::value& root,
                                          std::span<const PathSegment> segments);

// Writes `value` at the path inside `root`, creating missing object members (an empty array when
// the next segment is an Index, else an empty object) and padding arrays with nulls; a null array
// element on the way is replaced by a new container, an existing object member never is. Stops
// without writing on a scalar or null container, a Wildcard or BracketKey segment, a Key on an
// array, an Index on an object, an index beyond kMaxPathWriteIndex past the array's end, padding
// beyond what `budget` has left, a segment beyond the first `max_depth`, or the empty path. An
// object member that is replaced keeps its position; a new one is appended. The overloads
// without a budget give the write a budget of its own.
void set_at_path(boost::json::value& root, std::string_view path, boost::json::value value,
                 PathWriteBudget& budget, std::size_t max_depth = kMaxPathWriteDepth);
void set_at_segments(boost::json::value& root, std::span<const PathSegment> segments,
                     boost::json::value value, PathWriteBudget& budget,
                     std::size_t max_depth = kMaxPathWriteDepth);
void set_at_path(boost::json::value& root, std::string_view path, boost::json::value value);
void set_at_segments(boost::json::value& root, std::span<const PathSegment> segments,
                     boost::json::value value);

}  // namespace quorvane
