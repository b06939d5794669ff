// Repeat expansion: every repeatable group of the item tree gets one copy of its template
// children per instance, the count read from the values map (the size of the array stored at
// the group's path or one past the highest index its bracketed keys name, whichever is more) or
// raised to `minRepeat`. The rows it gives every group instance, groups without children
// included, are the call's row model (row_model.h): it is the one place rows are counted.
//
// Bounded work: an instance count read from a list of rows, from data keys or from `minRepeat`
// is capped at `kMaxRepeatInstances` (values_map.h) per group, a data key whose index is at or
// past that cap ({"g[999999999999].x": 1}) sizes nothing and only shows in the diagnostic
// below, and one expansion creates at most `kMaxExpandedNodes` nodes in all, a row of a group
// without children counting as one, in document order (pre-order): the first groups keep their
// rows, a later one keeps what is left. Instances beyond either limit are not expanded, have no
// rows in the model, and `expand_repeats` returns one diagnostic per group that was cut (path:
// the group's path, expression: empty), with the message
//   "repeat group {path}: {count} instances exceed the limit of {limit}; only {n} are expanded"
// (where a data key names an index past the cap, the key is named: "repeat group {path}: {key}
// names an instance past the limit of {limit}; only {n} are expanded", or "...; {key} names an
// instance past it" after the count when the count itself exceeds the cap) or, for the node
// limit,
//   "repeat group {path}: {count} instances exceed the limit of {limit} item nodes; only {n} are
//   expanded".
// Every walk over the tree and the keys is iterative.
//
// Users: the driver (through the kept item trees, which also count the rows the data sent with
// `read_group_count`), shapes and revalidation (kMaxExpandedNodes bounds their instance lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/values_map.h"

namespace quorvane::eval {

// A node takes about 600 bytes with its paths (what its item declares is shared, not copied), so
// this is about 150 MB: far beyond any form, small enough for a shared server.
inline constexpr std::size_t kMaxExpandedNodes = 250'000;

// What the expansion read of the values map for one group: the size of the array stored at its
// path (`array` false when none is), the group's count from the bracketed keys below
// kMaxRepeatInstances (`counted` false when no key names it) and one past the largest index at
// or past that limit (0 when none is).
struct GroupCountRead {
  std::string path;
  bool array = false;
  bool counted = false;
  std::uint64_t rows = 0;
  std::uint64_t count = 0;
  std::uint64_t beyond = 0;
  std::string beyond_key;  // the data key that names that largest index
  friend bool operator==(const GroupCountRead&, const GroupCountRead&) = default;
};

// The bracketed keys of one values map counted by group (`read_group_count` makes it on its
// first need and reads it for every group after, so reading every group of a form stays linear
// in the keys): below kMaxRepeatInstances, and apart from them those that name an index at or
// past it. Only the first kMaxRepeatNesting brackets of a key are counted.
struct KeyCountTable {
  std::unordered_map<std::string, std::uint64_t> below;
  std::unordered_map<std::string, std::uint64_t> beyond;
  std::unordered_map<std::string, std::string> beyond_key;  // the key naming `beyond`'s index
};
using KeyCounts = std::optional<KeyCountTable>;

// What the values map says of the group instance at `path`: the one reading of the data's rows,
// for the expansion and for the rows sent that MIN_REPEAT and MAX_REPEAT check.
// With `lists` (the lengths of the lists the driver set aside), a list's rows are read there;
// without them, from a list stored at the group's path (a values map built by hand).
GroupCountRead read_group_count(const std::string& path, const ValuesMap& values,
                                KeyCounts& key_counts, const SentRowLists* lists = nullptr);
// The rows a read says the data sent: the list's rows and those its flat keys name are one
// count, the larger.
inline std::uint64_t sent_rows(const GroupCountRead& read) {
  return read.rows > read.count ? read.rows : read.count;
}

// The rows the data sent for each group instance the expansion read (`reads`, in its order), by
// path: what MIN_REPEAT and MAX_REPEAT check, read before any row was seeded.
std::unordered_map<std::string, std::uint64_t> sent_row_counts(
    const std::vector<GroupCountRead>& reads);

// Expands every repeatable group into one copy of its template children per instance, and adds
// every group instance it reaches to `rows` with the rows it gave it; returns one diagnostic
// per group whose instances were cut by the limits above. `max_nodes` exists for tests; the
// driver keeps the default. With `reads`, each group's read of the values map is appended, in
// the order of the walk: the expansion reads nothing else of the map.
// With `instance_bytes`, the bytes that the nodes made for the instances hold of their own are
// added to it: each node and its key and paths (the members it shares with its item not
// counted), one count per node of the expanded tree.
std::vector<EvalDiagnostic> expand_repeats(std::vector<ItemNode>& nodes, const ValuesMap& values,
                                           RowModel& rows,
                                           std::size_t max_nodes = kMaxExpandedNodes,
                                           std::vector<GroupCountRead>* reads = nullptr,
                                           std::uint64_t* instance_bytes = nullptr,
                                           const SentRowLists* lists = nullptr);
// Whether `values` and `lists` answer every read in `reads` as recorded: expanding the tree the
// reads came from then gives what it gave.
bool expansion_reads_hold(const std::vector<GroupCountRead>& reads, const ValuesMap& values,
                          const SentRowLists* lists = nullptr);

}  // namespace quorvane::eval
