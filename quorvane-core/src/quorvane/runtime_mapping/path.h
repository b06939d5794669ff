// Reading and writing a JSON value at a path (the syntax of quorvane/path_utils.h), as the
// mapping engine reads source values and writes targets and defaults.
//
// Neither operation fails or reports anything. A read that leads nowhere gives null; a write
// that cannot be carried out is dropped, and the root keeps whatever intermediate containers
// were created before the walk stopped ('a[*]' into {} leaves {"a": {}}).
//
// Bound on allocation: a write pads arrays with nulls up to the index it names. The nulls that
// the writes of one call pad (elements created without data) come from one `PathWriteBudget`;
// a write that would pad more than is left is refused, so neither one short path text nor many
// of them can demand an unbounded array. Replacing an element that exists, or appending right
// at the end of an array, pads nothing and succeeds at any index. Likewise a write walks at
// most kMaxPathWriteDepth segments (or the smaller depth its caller gives), and no more than the
// budget's levels for its path and the value it writes together (the levels the calling thread's
// stack holds, for a budget made by `thread_path_write_budget`): a longer path stops there, so a
// long path text cannot build a value nested so deeply that copying, destroying or converting it
// would exhaust the stack, not even in a thread with a small one. A write reports whether it was
// carried out, dropped for the shape of the path and the data, or refused by one of these bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include <boost/json/value.hpp>

#include "quorvane/path_utils.h"

namespace quorvane {

// The most segments a write follows; the segment after them is an unwritable step. Real paths
// are a few segments long; the interpreter converts nothing deeper than ~1,000 levels anyway.
inline constexpr std::size_t kMaxPathWriteDepth = 1'000;

// The nulls that the writes of one call may pad into arrays in total, beyond the elements they
// write (appending at the end of an array pads nothing).
inline constexpr std::uint64_t kMaxPathWritePadding = 1'000'000;

// What the writes of one call may still pad; every write that pads takes its nulls from it, and
// a write that would need more than is left is refused like any other unwritable step. And the
// levels of arrays and objects that one write may build: the containers its path walks through
// (the root and one per segment but the last) and the levels of the value it writes, together.
// A write that would build more stops after the segments that leave room for its value, as one
// past the depth cap does. Unbounded unless set.
struct PathWriteBudget {
  std::uint64_t padding = kMaxPathWritePadding;
  std::size_t levels = std::numeric_limits<std::size_t>::max();
};

// A budget whose levels are those the calling thread's remaining stack holds
// (qv::platform::stack_nesting_levels): for a call whose writes build a value that the call goes
// on to walk (copies, the conversion to Python, its destruction), level by level. Made once when
// the call starts.
PathWriteBudget thread_path_write_budget();

// The deepest nesting of column reads (wildcards followed by more segments) that one read
// follows; each builds one level of arrays, and real paths use one or two.
inline constexpr std::size_t kMaxColumnNesting = 64;

// What became of one write.
enum class PathWrite : std::uint8_t {
  Written,  // the value is in place
  Dropped,  // the path does not fit the data (a scalar on the way, a Wildcard or BracketKey
            // step, a Key on an array, an Index on an object, the empty path)
  Refused,  // a bound stopped it: more padding than the budget has left, or too many segments
};

// The value at the path inside `root`, borrowed from it, or a shared immutable null when the path
// leads nowhere: Key needs an object (a missing member gives null), Index needs an array long
// enough, Wildcard yields the current value when it is an array (else null) and ends the walk,
// BracketKey always gives null. The empty path gives `root` itself. The reference stays valid as
// long as `root` is neither destroyed nor modified.
const boost::json::value& get_at_path(const boost::json::value& root, std::string_view path);
const boost::json::value& get_at_segments(const boost::json::value& root,
                                          std::span<const PathSegment> segments);

// The wildcards followed by more segments ('rows[*].name' has one): the columns a path nests.
std::size_t column_nesting(std::span<const PathSegment> segments);

// The value at the path inside `root`, as a copy, reading a column where a Wildcard is followed
// by more segments: 'rows[*].name' gives the array of every row's value at 'name' (null for a
// row without it, in row order), and each further such Wildcard nests one more level of arrays.
// A Wildcard on anything but an array gives null, and so does a path whose columns nest deeper
// than kMaxColumnNesting or than the calling thread's stack allows. Without a column it is a copy
// of `get_at_segments` ('rows[*]' is the whole array).
boost::json::value read_at_segments(const boost::json::value& root,
                                    std::span<const PathSegment> segments);

// Writes `value` at the path inside `root`, creating missing object members (an empty array when
// the next segment is an Index, else an empty object) and padding arrays with nulls; a null array
// element on the way is replaced by a new container, an existing object member never is. Stops
// without writing on a scalar or null container, a Wildcard or BracketKey segment, a Key on an
// array, an Index on an object, or the empty path (Dropped); padding beyond what `budget` has
// left, a segment beyond the first `max_depth`, or segments and value together beyond the
// budget's levels (Refused). The padding a write needs is known before it creates anything, so
// a write refused for its padding leaves `root` as it was. An object member that is replaced
// keeps its position; a new one is appended. The overloads without a budget give the write a
// budget of its own.
PathWrite set_at_path(boost::json::value& root, std::string_view path, boost::json::value value,
                      PathWriteBudget& budget, std::size_t max_depth = kMaxPathWriteDepth);
PathWrite set_at_segments(boost::json::value& root, std::span<const PathSegment> segments,
                          boost::json::value value, PathWriteBudget& budget,
                          std::size_t max_depth = kMaxPathWriteDepth);
PathWrite set_at_path(boost::json::value& root, std::string_view path, boost::json::value value);
PathWrite set_at_segments(boost::json::value& root, std::span<const PathSegment> segments,
                          boost::json::value value);

}  // namespace quorvane
