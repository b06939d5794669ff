// The values map and the phases between reading the inputs and the first recalculation: data
// flattening, seeding from instances, initial values and repeat expansion; and, after
// validation, the collectors of non-relevant, required and readonly state.
//
// The values map keeps insertion order (`ValuesMap`), so where two writers land on one path the
// later one in document order wins.
//
// Bounded work: an instance count read from data keys ({"g[999999999999].x": 1}) or from
// `minRepeat` is capped at `kMaxRepeatInstances` (values_map.h) per group, and one expansion creates
// at most `kMaxExpandedNodes` nodes in all. Instances beyond either limit are not expanded, and
// `expand_repeats` returns one diagnostic per group that was cut (path: the group's path,
// expression: empty), with the message
//   "repeat group {path}: {count} instances exceed the limit of {limit}; only {n} are expanded"
// or, for the node limit,
//   "repeat group {path}: {count} instances exceed the limit of {limit} item nodes; only {n} are
//   expanded".
// Every walk over the tree and the data is iterative.
//
// Users: the driver, revalidation (null_excluded_fields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/types/values_map.h"
#include "zux/host.h"

namespace quorvane::eval {

// A node takes about a kilobyte with its texts, so this is about 250 MB: far beyond any form,
// small enough for a shared server.
inline constexpr std::size_t kMaxExpandedNodes = 250'000;

// Adds "{path}[{i}].{member}" for every member of every element of a non-empty array of
// objects, recursively.
void flatten_data(ValuesMap& values, std::string_view path, const boost::json::value& value);

// The values map of the data: every member under its own name, then the flattened paths.
ValuesMap build_values_map(const boost::json::object& data);
// The same, taking the data object over (no copy of its members). The map keeps its storage.
ValuesMap build_values_map(boost::json::object&& data);

// Pre-population from a named instance, pre-order over the subtree.
void seed_item_values(const ItemNode& node, ValuesMap& values,
                      const std::unordered_map<std::string, boost::json::value>& instances);
// The same for one item: its path, the instance's name and the path inside it.
void seed_item_value(std::string_view path, std::string_view instance_name,
                     std::string_view instance_path, ValuesMap& values,
                     const std::unordered_map<std::string, boost::json::value>& instances);

struct InitialValueScratch {
  std::vector<std::string> dirty;
  std::optional<zux::ContextHost> host;
  std::optional<std::string> now_iso;
  std::size_t max_value_depth = kMaxValueDepth;  // of a value an expression gives (stored_json)
};

void apply_initial_values(const std::vector<ItemNode>& nodes, ValuesMap& values,
                          zux::FunctionHost* function_host, InitialValueScratch& scratch,
                          StepBudget* budget = nullptr);
// The same for one item with an initial value, in pre-order.
void apply_initial_value(std::string_view path, const boost::json::value& initial,
                         ValuesMap& values, zux::FunctionHost* function_host,
                         InitialValueScratch& scratch, StepBudget* budget = nullptr);

// What the expansion read of the values map for one group: the size of the array stored at its
// path, else the group's count from the bracketed keys (`counted` false when no key names it).
struct GroupCountRead {
  std::string path;
  bool array = false;
  bool counted = false;
  std::uint64_t count = 0;
  friend bool operator==(const GroupCountRead&, const GroupCountRead&) = default;
};

// Expands every repeatable group into one copy of its template children per instance; returns
// one diagnostic per group whose instances were cut by the limits above. `max_nodes` exists for
// tests; the driver keeps the default. With `reads`, each group's read of the values map is
// appended, in the order of the walk: the expansion reads nothing else of the map.
std::vector<EvalDiagnostic> expand_repeats(std::vector<ItemNode>& nodes, const ValuesMap& values,
                                           std::size_t max_nodes = kMaxExpandedNodes,
                                           std::vector<GroupCountRead>* reads = nullptr);
// Whether `values` answers every read in `reads` as recorded: expanding the tree the reads came
// from then gives what it gave.
bool expansion_reads_hold(const std::vector<GroupCountRead>& reads, const ValuesMap& values);

// The instance count of `group` from the data (not capped).
std::uint64_t count_data_instances(std::string_view group, const ValuesMap& values);
// The instance counts of the bracketed keys of one values map by group, made on first need.
using KeyCounts = std::optional<std::unordered_map<std::string, std::uint64_t>>;
// The same count for one of many groups: the bracketed keys are counted once (into
// `key_counts`, on the first group without an array in the map), so asking for every group of a
// form stays linear in the keys.
std::uint64_t count_data_instances(std::string_view group, const ValuesMap& values,
                                   KeyCounts& key_counts);

std::vector<std::string> collect_non_relevant(const std::vector<ItemNode>& nodes);

// Path to a JSON boolean, one member per node path in pre-order (where two nodes share a path,
// the later node's flag stands at the first one's position).
struct RequiredReadonly {
  boost::json::object required;
  boost::json::object readonly;
};
// The maps are built in `storage` (the memory of the result document they go into).
RequiredReadonly collect_required_readonly(const std::vector<ItemNode>& nodes,
                                           const boost::json::storage_ptr& storage = {});

std::vector<std::pair<std::string, NonRelevantBehavior>> non_relevant_behavior_list(
    const std::vector<ItemNode>& nodes, std::string_view definition_behavior);

void null_excluded_fields(const std::vector<ItemNode>& nodes, zux::ContextHost& host);

}  // namespace quorvane::eval
