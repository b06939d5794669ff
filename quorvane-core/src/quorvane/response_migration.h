// Response migration: carries response data recorded under an earlier version of a Definition
// over into the structure of the current version, by the migration descriptor that the current
// Definition declares for that version (`migrations.from.<version>`): values whose item path
// still exists are carried forward, the field map copies or computes values (ZUX expressions),
// and defaults fill what is still missing; everything else is dropped.
//
// A field item's value is one answer and is carried whole, whatever it holds (a money or
// attachment object, a list of them, a value of any shape); groups are opened member by member and
// row by row, so that what they hold is carried as far as the current items name it, and a row
// of a group carried stays an object at its place even when nothing of it is carried; rows of a
// group that the data or a write skips over are empty rows (`{}`), as `evaluate_def` reads a row,
// while a row the data sends as null stays null and every other list is padded with nulls. The data
// may hold its answers nested, by flat paths or both: the carry-forward and the field map's
// sources (through an `AnswerReader`, runtime_mapping/path.h) read every shape alike. The field
// map's expressions read a money answer as money in its plain form (`{"amount", "currency"}`),
// as a Definition's evaluation does, as well as in its tagged one.
//
// Invariants: `migrate_response_data` is total and reads nothing but its arguments ("now" comes
// only from the caller). Writes into the migrated data never replace the data as a whole (a path
// whose first step is an index is refused on an object), never follow more than
// kMaxPathWriteDepth steps, together pad no more elements (nulls or empty rows, created without
// data) than one `PathWriteBudget` holds (runtime_mapping/path.h), and together build no more
// than its bytes
// (kMaxCallWriteBytes: the values written and the containers created on their paths, at
// kWrittenCopies times their written size), so that copies of a large value into many targets
// cannot grow with the square of the input; the field map's and the defaults' writes
// build no more levels than the calling thread's stack holds (path and value together, as the
// budget's levels count them), so the result can be copied and converted in a thread with a
// small stack; a default never replaces a value that is already there, not even one met on the
// way to its path. A refused write changes nothing. Every walk over the data or the item tree is
// iterative, and the carry-forward matches leaf paths against the item paths without spelling
// out either in full, so its cost stays linear in the sizes of the data and the items however
// deeply they nest.
//
// Used by the Python function `apply_migrations_to_response_data`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "quorvane/runtime_mapping/path.h"
#include "zux/evaluator/core.h"

namespace quorvane {

// One step of a response path: a member name or an array index.
struct ResponsePathSegment {
  enum class Kind : std::uint8_t { Key, Index };
  Kind kind = Kind::Key;
  std::string key;
  std::uint64_t index = 0;

  static ResponsePathSegment key_of(std::string text) { return {Kind::Key, std::move(text), 0}; }
  static ResponsePathSegment index_of(std::uint64_t n) { return {Kind::Index, {}, n}; }
  bool operator==(const ResponsePathSegment&) const = default;
};

// The migrated data; the data unchanged (a copy) when no descriptor applies. The field map's
// expressions share `steps` (the call's own of `zux::kDefaultCallSteps` when none is given): once
// they are spent (`steps->spent()`), every later expression gives null, and the caller that
// passed them refuses the result. Its writes share `writes` (the call's own when none is given):
// what they build is charged to its bytes, and once those are spent (`writes->bytes_spent`) no
// later write is made and the caller that passed them refuses the result, cut short.
boost::json::value migrate_response_data(const boost::json::value& definition,
                                         const boost::json::value& data,
                                         std::string_view from_version, std::string_view now_iso,
                                         zux::CallSteps* steps = nullptr,
                                         PathWriteBudget* writes = nullptr);

// The two lists that the carry-forward's paths come from. `migrate_response_data` walks the data
// and the items without building them: spelled out, their texts can grow with the square of the
// input (a deep chain of long keys above many leaves). The carry-forward takes a field item's
// value whole where these lists would open it into leaves.
//
// Adds the dotted key path of every item (object with a string `key`), children included.
void collect_item_paths(const boost::json::array& items, std::string_view parent_path,
                        std::unordered_set<std::string>& paths);

// Appends (path, copy of leaf) for every leaf of `value` in document order: objects are entered
// member by member, arrays holding at least one object element by element ("[i]"); everything
// else under a non-empty path is one leaf.
void flatten_response_data(const boost::json::value& value, std::string_view prefix,
                           std::vector<std::pair<std::string, boost::json::value>>& leaves);

// 'a.b' -> [a, b]; 'rows[2].x' -> [rows, 2, x]; bracketed non-numbers are dropped ('a[x].b' ->
// [a, b]); text after a closed bracket group that is not another '[' is ignored.
std::vector<ResponsePathSegment> parse_response_path(std::string_view path);

// The value at `path` inside `value`, or nullptr when the path leads nowhere (the empty path
// gives `value` itself). Borrowed from `value`.
const boost::json::value* get_response_value(const boost::json::value& value, std::string_view path);

// Writes `value` at `path`, creating containers on the way and replacing scalars met there by
// the container the next step needs; arrays are padded with nulls. Returns false, changing
// nothing, for the empty path, a path whose first step does not fit the root's kind, a path
// longer than kMaxPathWriteDepth, a path and value nesting deeper than the budget's levels, or
// more padding than the budget (the call's own, or one of its own for the overload without) has
// left. Appending or replacing pads nothing.
bool set_response_value(boost::json::value& root, std::string_view path, boost::json::value value);
bool set_response_value(boost::json::value& root, std::string_view path, boost::json::value value,
                        PathWriteBudget& budget);

}  // namespace quorvane
