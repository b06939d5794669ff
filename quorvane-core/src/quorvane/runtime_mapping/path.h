// Reading and writing a JSON value at a path (the syntax of quorvane/path_utils.h), as the
// mapping engine reads source values and writes targets and defaults; and reading response data
// sent in any shape (nested, by flat paths, or both), with one rule for a member sent twice, for
// every reader of answers: `AnswerReader` and `open_answers` (mappings, migrations, Screeners)
// and `open_answer_members` (a Definition's evaluation).
//
// Neither operation fails or reports anything. A read that leads nowhere gives null; a write
// that cannot be carried out is dropped. A path holding a wildcard or bracketed key, which no
// write can follow, is dropped before anything is created ('a[*]' into {} leaves {}); a write
// stopped by the data (a scalar on the way) creates nothing either, since every container a
// write creates fits the segment after it.
//
// Bound on allocation: a write pads arrays with nulls up to the index it names. The nulls that
// the writes of one call pad (elements created without data) come from one `PathWriteBudget`;
// a write that would pad more than is left is refused, so neither one short path text nor many
// of them can demand an unbounded array. Replacing an element that exists, or appending right
// at the end of an array, pads nothing and succeeds at any index. Likewise a write walks at
// most kMaxPathWriteDepth segments (or the smaller depth its caller gives), and no more than the
// budget's levels for its path and the value it writes together (the levels the calling thread's
// stack holds, for a budget made by `thread_path_write_budget`): a longer path is refused before
// anything is created, so a long path text cannot build a value nested so deeply that copying,
// destroying or converting it would exhaust the stack, not even in a thread with a small one, nor
// leave a chain of empty containers behind. And what the writes of one
// call build is charged to the budget's bytes (`kMaxCallWriteBytes`): the values its caller
// charges with `take`, and the containers each write creates on its path. A write reports whether
// it was carried out, dropped for the shape of the path and the data, or refused by one of these
// bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/path_utils.h"
#include "zux/host.h"

namespace quorvane {

// The most segments a write follows; the segment after them is an unwritable step. Real paths
// are a few segments long; the interpreter converts nothing deeper than ~1,000 levels anyway.
inline constexpr std::size_t kMaxPathWriteDepth = 1'000;

// The segments that the places of the members an opening of answers walks may hold together:
// this many, and 16 more per member walked. Linear in the members, so that data nesting member
// names deeply cannot make the work grow with the square of its size, and enough for one chain
// of containers nested up to kMaxPathWriteDepth deep with a few members at each level. A member
// past it (or past kMaxPathWriteDepth segments) is left out.
inline constexpr std::uint64_t kOpenedSegmentsAtStartOfCall = std::uint64_t{1} << 22;

// The nulls that the writes of one call may pad into arrays in total, beyond the elements they
// write (appending at the end of an array pads nothing).
inline constexpr std::uint64_t kMaxPathWritePadding = 1'000'000;

// The bytes that what one call writes may take (a mapping's output, a migration's result), as a
// multiple of its written size (`written_size`). The same 1 GiB as one Definition evaluation
// holds, and for the same reason: the call holds what it writes several times over (the output,
// its copy in the result document, the Python objects it becomes), so what it writes counts
// `kWrittenCopies` times its size, as a Definition evaluation counts what it keeps. Real
// documents write far less (a 10,000-row repeat of 20 answers, mapped row by row and copied
// twice: about 40 MB of written size, 300 MB of the bound); a rule that copies a large value into
// every row, or many rules that copy one large value, would otherwise take memory that grows
// with the square of the input.
inline constexpr std::uint64_t kMaxCallWriteBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kWrittenCopies = 8;

// What a call past that bound reports (a mapping's diagnostic, the error of a migration).
inline constexpr std::string_view kCallWritesSpent =
    "budget exceeded (call alloc): the values one call writes share 1 GiB";
static_assert(kMaxCallWriteBytes == std::uint64_t{1} << 30, "kCallWritesSpent names the bound");

// The written size of an array or object itself, of one object member besides its key and value,
// of one array element besides its value, and of a number.
inline constexpr std::uint64_t kWrittenContainerBytes = 64;
inline constexpr std::uint64_t kWrittenMemberBytes = 40;
inline constexpr std::uint64_t kWrittenElementBytes = 16;
inline constexpr std::uint64_t kWrittenNumberBytes = 16;

// The written size of a value, as an evaluation charges the value it builds: 16 bytes per number
// or array element, a text its length, 40 bytes plus the key per object member, nested values
// included, and 64 bytes more per array and object (the records every copy of it holds). The walk
// stops once the total exceeds `limit` (the result is then some number above it). Iterative: any
// depth is safe.
std::uint64_t written_size(const boost::json::value& value, std::uint64_t limit);

// What the writes of one call may still pad; every write that pads takes its nulls from it, and
// a write that would need more than is left is refused like any other unwritable step. And the
// levels of arrays and objects that one write may build: the containers its path walks through
// (the root and one per segment but the last) and the levels of the value it writes, together.
// A write that would build more stops after the segments that leave room for its value, as one
// past the depth cap does. Padding and levels are unbounded unless set. And the bytes that what
// the call writes may still take: `take` charges a value, a write charges the containers it
// creates; once a charge does not fit, the bytes are spent and every later charge and write is
// refused (the caller reports the bound once and stops).
struct PathWriteBudget {
  std::uint64_t padding = kMaxPathWritePadding;
  std::size_t levels = std::numeric_limits<std::size_t>::max();
  std::uint64_t bytes = kMaxCallWriteBytes;
  bool bytes_spent = false;

  // Charges `kWrittenCopies` times the written size of `value` and returns the charge; nullopt,
  // and the bytes are spent, when that does not fit what is left.
  std::optional<std::uint64_t> take(const boost::json::value& value);
  // Charges `kWrittenCopies` times `size` written bytes; false, and the bytes are spent, when
  // that does not fit what is left.
  bool take_size(std::uint64_t size);
  // Gives back a charge that `take` returned, for a value that was not written after all.
  void give_back(std::uint64_t charge) { bytes += charge; }
  // Whether `size` written bytes more would fit what is left.
  bool fits(std::uint64_t size) const { return !bytes_spent && size <= bytes / kWrittenCopies; }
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
  Refused,  // a bound stopped it: more padding than the budget has left, or containers to
            // create that the budget's bytes do not hold
  TooDeep,  // a bound on depth stopped it: more segments than the write may walk, or path and
            // value together nesting deeper than the budget's levels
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

// Reads response data in every shape it may be sent in: nested (`{"g": {"phone": 1}}`), by flat
// paths (`{"g.phone": 1}`, `{"lines[0].qty": 2}`) or both mixed, at any level (a row of a list
// may hold `{"addr.city": "x"}`). A member whose name spells several segments of a path is
// matched segment by segment, as its name parses (`parse_key`: the mapping's `parse_path`, or
// the migration's own grammar). The value at a path is then every part of the data that lies
// there: one part is returned as it stands; parts sent in several places are put together as
// `open_answers` puts them (objects member by member, lists holding objects row by row, and
// where two give a value at one place, the rule of that place's innermost container decides).
// Nothing else is opened: a value found whole stays as sent, however its own members are named.
//
// Bounds: putting parts together pads lists with nulls up to the indexes that flat names give,
// from the `padding` the caller shares with its writes (a part that would pad more than is left
// is left out), and follows no more than kMaxPathWriteDepth segments of a name, building no
// deeper than the calling thread's stack holds (as a write). The objects of the data are indexed
// by the first segment of their members' names once per reader, so that reading many paths of
// one large flat object costs the members each path names. The reader borrows `root`, which must
// outlive it unchanged.
class AnswerReader {
 public:
  using KeyParser = PathSegments (*)(std::string_view);

  AnswerReader(const boost::json::value& root, std::uint64_t& padding,
               KeyParser parse_key = &parse_path);
  ~AnswerReader();
  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

  // The value at `segments` (Key and Index segments only; any other never matches), or nullptr
  // when no part of the data lies there. Borrowed from the root when one part was found, else
  // `owned`, into which the parts were put together. The empty path gives the root.
  const boost::json::value* find(std::span<const PathSegment> segments, boost::json::value& owned);

  // `read_at_segments` over the data in any shape: a copy of what `find` gives, null when
  // nothing lies there; a Wildcard followed by more segments reads a column, row by row (each
  // row read in any shape too), a trailing Wildcard the whole array, a BracketKey nothing.
  boost::json::value read(std::span<const PathSegment> segments);

 private:
  struct ObjectIndex;
  struct Part;

  const boost::json::value* find_in(const boost::json::value& node,
                                    std::span<const PathSegment> segments,
                                    boost::json::value& owned, bool indexed, bool node_is_row);
  boost::json::value read_column(const boost::json::value& node,
                                 std::span<const PathSegment> segments, std::size_t columns,
                                 bool indexed, bool node_is_row);
  const ObjectIndex& index_of(const boost::json::object& object);

  const boost::json::value& root_;
  std::uint64_t& padding_;
  KeyParser parse_key_;
  std::size_t levels_;
  std::unordered_map<const boost::json::object*, std::unique_ptr<ObjectIndex>> indexes_;
};

// Whether a member name reads as the one Key segment of its own text under either key grammar:
// not empty, without '.' or '['. The opener parses every other name.
bool is_plain_name(std::string_view name);

// Whether any member name in `data`, at any level, spells more than one segment or is no plain
// key (holds '.' or '[', or is empty): whether `open_answers` could change it. Iterative.
bool names_paths(const boost::json::value& data);

// The answers as an `AnswerReader` reads them, as one value: every member whose name spells
// several segments (`"g.phone"`, `"lines[0].qty"`, `"addr.city"` inside a row) opened into
// objects and lists of rows, at every level, and every part put together where it lies. This is
// what expressions read as the answers (a mapping's `$source` and `$name`, a Screener's fields),
// and what a migration carries forward.
//
// Where the data sends a member twice, inside a container and by a flat path, the member's
// innermost container decides, whatever the order of the keys, at every level (the rule that
// `AnswerReader::find` and `read` and `open_answer_members` apply too):
// - a row's member (a list's element, or a member of one) reads the list's value:
//   `{"lines": [{"qty": 1}], "lines[0].qty": 7}` reads 1, and so does `"lines[0]": {"qty": 7}`
//   beside the list; in full, of the two routes to the place, the one that continues a member's
//   name at the deepest row index loses, and failing one, the one that continues a name at the
//   deepest key wins;
// - a plain group's member, in a row too, or a top-level member, reads the flat path's value:
//   `{"g": {"x": 1}, "g.x": 2}` reads 2, `{"lines": [{"addr": {"city": "A"}}],
//   "lines[0].addr.city": "B"}` reads B; in full, the route that continues a member's name at the
//   deepest position, row index or key, wins.
// Where neither route wins, the later in the data's order does. Members that do not conflict are
// put together member by member and row by row; lists holding no object sent at one place are
// one value each, and one of them is kept whole. A value that is no container sent at a place
// where flat paths put rows or members together (`{"lines": null, "lines[0].qty": 1}`) gives way
// to them; where parts give one place both members and rows, the members are kept.
//
// A name that parses to no segment, or holds a wildcard or bracketed key, stays a plain key.
// Lists are padded up to the indexes that flat names give with `filler`, taking the elements
// from `padding` (a part that would pad more than is left is left out); the places the parts lie
// at are bounded as the reader's are (kMaxPathWriteDepth segments, the thread's stack), and the
// segments they hold together grow linearly with the data. Data without such names is returned
// as it is (a copy). Iterative: any depth is safe; the work is linear in the data, plus the
// segments of the names it parses. Once the call is interrupted, what is returned may be an
// empty container of the data's kind (null for data that is no container), never a copy.
//
// `opens`, when given, says which containers holding such names below the data may be opened
// (it is asked with each one's place); one it refuses stays as sent, as a field's answer does
// where its caller knows the fields (where other parts meet it, its members are put together
// with theirs under their names as sent).
boost::json::value open_answers(
    const boost::json::value& data, std::uint64_t& padding,
    AnswerReader::KeyParser parse_key = &parse_path, const boost::json::value& filler = nullptr,
    const std::function<bool(std::span<const PathSegment>)>& opens = {});

// The groups a form's answers are opened by (`open_answer_members`), by key path: keys joined
// with "." as the form nests its groups, row indexes left out ("lines", "order.lines", "g").
// A list is opened into rows where its place is a repeatable group's (every row index of the
// place following a repeatable group's key), a row (an object at a row index) into its members,
// and an object into its members where its place is a plain group's.
struct AnswerGroups {
  // Looked up by string_view.
  using PathSet = std::unordered_set<std::string, zux::TransparentStringHash, std::equal_to<>>;
  PathSet repeating;
  PathSet plain;
  // Whether the caller wants where each value lay (`AnswerMember::steps`) and the values that
  // lost their place to another (`superseded`); without it neither is kept nor given.
  bool where_lay = false;
};

// What an opened container is to the groups: a repeatable group's list of rows, or a plain
// group's object (rows themselves are opened as the list's members).
enum class OpenedContainer : std::uint8_t { None, Rows, Group };

// One member of the answers as `open_answer_members` resolves them, or one container it opened,
// lent to the visitor for the length of its call.
struct AnswerMember {
  std::span<const PathSegment> place;  // Key and Index segments from the data's root
  std::string_view path;               // the place's text, as `format_path_segments` writes it
  const boost::json::value* value;     // borrowed from the data
  bool refused;                        // a container that is no group's, kept whole
  // Not None: `value` is a list of rows or a group's object that is opened, given as it is met
  // (before every member below it); its members follow as members of their own.
  OpenedContainer opened = OpenedContainer::None;
  // With `AnswerGroups::where_lay`, where the value lay as sent: its position in each container
  // from the data's root (a member of an object by its order, an element of a list by its
  // index), one per container, so that a member name spelling several segments is one step.
  // Empty otherwise.
  std::span<const std::uint32_t> steps;
  // Another value lies at the same place and is the one kept: this one is given only for where
  // it lay (its place, path and steps), never to be read.
  bool superseded = false;
};
using AnswerVisitor = std::function<void(const AnswerMember&)>;

// The answers opened member by member, for a caller that reads them by place (a Definition's
// evaluation, which opens exactly its groups): `data` itself is opened, and below it every object
// or list, at any level, is opened into its members or rows if and only if `groups` make it a
// list of rows, a row or a group's object (each list of rows and group's object is given to
// `each` as it is met, `opened` set). In every opened container (and `data`), a member name that
// spells several segments is read with `parse_key` as `open_answers` reads it, its value lying at
// the place the name spells (and judged by the groups in turn when it is a container). `each` is
// given, in the data's order, every value that was not opened at its place: a scalar or null; a
// container no group's, whole (`refused`), its member names not read; an opened container that
// holds nothing (`[]`, `{}`), as itself, so that a list sent with no rows is seen. Where several
// values lie at one place, one is kept by the rule `open_answers` applies (the place's innermost
// container decides); with `groups.where_lay` the others are given too, `superseded`, only for
// where they lay, and every value and opened container comes with its `steps`. Values at
// different places are all given, also where one lies below
// another (a scalar sent where rows are expected, `{"r": 5, "r[0].x": 1}`, and a refused
// container with a flat path below it are given beside what lies below them, for the caller to
// judge). A value whose place names row indexes past the rows its list's other places count, by
// more elements than `padding` has left, is left out and takes nothing (counted as
// `open_answers` would pad, rows by index); a place past the bounds of `open_answers` is left
// out (with `left_out`, the first such place is written there, as `format_path_segments` writes
// it). A `data` that is no container gives nothing. Iterative: the work is linear in the data
// walked plus the names' segments. Data that names no path is handed over as it is walked;
// otherwise every value is resolved first (the opened containers are given as they are met).
void open_answer_members(const boost::json::value& data, std::uint64_t& padding,
                         AnswerReader::KeyParser parse_key, const AnswerGroups& groups,
                         const AnswerVisitor& each, std::string* left_out = nullptr);

// Writes `value` at the path inside `root`, creating missing object members (an empty array when
// the next segment is an Index, else an empty object) and padding arrays with nulls; a null array
// element on the way is replaced by a new container, an existing object member never is. Stops
// without writing on a scalar or null container, a Wildcard or BracketKey segment, a Key on an
// array, an Index on an object, or the empty path (Dropped); padding beyond what `budget` has
// left (Refused), a segment beyond the first `max_depth`, or segments and value together beyond the
// budget's levels (TooDeep). The depth, the padding a write needs and the Wildcard and
// BracketKey segments it would meet are known before it creates anything, so a write dropped or
// refused for them leaves `root` as it was. An object member that is replaced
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
