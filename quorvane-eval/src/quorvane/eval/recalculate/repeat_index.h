// The repeat index: what a row gives the expressions of an item inside it, by path. It records
// the dataType of every item path and, per repeat group path, the value paths of each instance.
// It is built from the values map in its insertion order, then the node paths in pre-order, so
// instance objects (instance_objects.h) are assembled in a deterministic order: where two
// recorded paths write the same member, the later one in that order wins.
//
// The index records a key only under rows of the call's row model (rebuild/row_model.h), and
// only when the model has every row of its groups that it names ("[n]." at each of its first
// `kMaxRepeatNesting` levels): the rows the expansion kept, within its one limit on nodes. So the
// index, the instance objects and the group arrays (which take their rows from the model) never
// hold a row the model lacks, and no key such as g[999999999999].x, nor rows whose nested group
// is counted up to the row's own index, can make them grow beyond what the expansion built. A
// list inside a row that the form does not declare as a group is data of the row: its keys are
// recorded under the row, and what such lists span is bounded by `kMaxExpandedNodes` in all
// (see `lend_repeat_index`). Index texts past `kMaxRepeatInstances` size nothing. Each thread
// keeps the indexes of its last inputs (`lend_repeat_index`).
//
// Users: the instance objects and their cache (instance_objects.h), the passes, the seeding,
// revalidation and item texts (the data types of paths, the rows' value paths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/path_table.h"
#include "quorvane/eval/types/values_map.h"

namespace quorvane::eval {

// The standard string hash for the index's maps, answering string_view lookups. Its call is
// deliberately not declared noexcept: libstdc++ then keeps each entry's hash beside it, so a
// lookup compares stored hashes instead of hashing the paths it passes in a bucket, and growing
// the map never hashes a stored path again.
struct RepeatPathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Both tables answer lookups by string_view, so reading them copies no path. `data_types` is a
// flat table (path_table.h): its entries in one array instead of a node per path. `instances`
// holds only rows of the row model the index was built with.
struct RepeatIndex {
  PathTypes data_types;
  std::unordered_map<std::string, std::unordered_map<std::uint64_t, std::vector<std::string>>,
                     RepeatPathHash, std::equal_to<>>
      instances;
};

// The dataType recorded for exactly `path`, or none.
std::optional<std::string_view> data_type_of_path(const RepeatIndex& index,
                                                  std::string_view path);

// The value paths recorded for instance `instance` of `group`; empty when unknown.
const std::vector<std::string>& instance_value_paths(const RepeatIndex& index,
                                                     std::string_view group,
                                                     std::uint64_t instance);

// The dataType of `path` as the conversions read it: they look at it for a text only (a date
// type tags a date string), so any other stored value skips the lookup.
inline std::optional<std::string_view> text_data_type(const RepeatIndex& index, std::string_view path,
                                               const boost::json::value& stored) {
  if (!stored.is_string()) return std::nullopt;
  return data_type_of_path(index, path);
}

// A repeat index lent read-only: whoever holds the pointer keeps the index alive, and nothing
// changes it once built (the thread's kept indexes are replaced, never written).
using SharedRepeatIndex = std::shared_ptr<const RepeatIndex>;

// The index of `nodes` (an expanded item tree) and `values`, recording the rows of `rows`, the
// row model the expansion gave `nodes`. Keys are recorded in the order of `values`, then the
// node paths in pre-order; a key naming a list the form does not declare (no group of `rows`)
// whose index would take what such lists span past kMaxExpandedNodes is recorded nowhere.
// Each thread keeps the indexes of its last two distinct inputs (the bracketed keys of `values`
// in order, the paths and dataTypes of the nodes, the groups of `rows` with their rows), up to a
// bound on their size: the same input again gets the kept index itself, equal to what building
// it gives. Never null.
// `nodes_generation`, when not 0, names the content of `nodes` and `rows` on this thread: every
// call that passes the same number passes nodes with the same paths and dataTypes and the same
// row model (the kept item tree's generation, kept_tree.h, whose model is kept with it), so a
// kept index made for that number is not checked against them again, only against the keys of
// `values`.
SharedRepeatIndex lend_repeat_index(const std::vector<ItemNode>& nodes, const ValuesMap& values,
                                    const RowModel& rows, std::uint64_t nodes_generation = 0);
// The same index as a copy of its own.
RepeatIndex enumerate_repeat_instances(const std::vector<ItemNode>& nodes,
                                       const ValuesMap& values, const RowModel& rows);

// Whether `index`, built by `enumerate_repeat_instances` from `start` with the row model `rows`,
// is also what the same nodes and model give for `later`: `later` holds the keys of `start`
// first and in the same order, and its further keys that name an instance of the model are,
// instance by instance and in order, the first item paths of that instance that `start` lacks
// (a key naming a row the model lacks is recorded nowhere). Linear in the keys of both maps.
bool repeat_index_holds_for(const RepeatIndex& index, const RowModel& rows,
                            const ValuesMap& start, const ValuesMap& later);
// The same for a `later` map that grew from the starting one: its first `start_size` keys are
// the starting keys in order (what a recalculation pass leaves, since it only adds keys and
// changes values).
bool repeat_index_holds_for_grown(const RepeatIndex& index, const RowModel& rows,
                                  std::size_t start_size, const ValuesMap& later);

}  // namespace quorvane::eval
