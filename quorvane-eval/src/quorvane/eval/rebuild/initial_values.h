// The values map and the phases between reading the inputs and the first recalculation: data
// flattening, seeding from instances and initial values (repeat expansion, which runs between
// them, is expand_repeats.h); and, after validation, the collectors of non-relevant, required
// and readonly state.
//
// The values map keeps insertion order (`ValuesMap`), so where two writers land on one path the
// later one in document order wins. Every walk over the tree and the data is iterative.
//
// Users: the driver, the kept item trees, revalidation (null_excluded_fields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/types/values_map.h"
#include "zux/host.h"

namespace quorvane::eval {

// Adds "{path}[{i}].{member}" for every member of every element of a non-empty array of
// objects, recursively.
void flatten_data(ValuesMap& values, std::string_view path, const boost::json::value& value);

// A plain group's object sent inside a row (`{"kids": [{"doctor": {"phone": "1"}}]}`, or
// `{"kids[0].doctor": {...}}`) reads as the flat paths a caller could have sent
// ("kids[0].doctor.phone"), as `open_group_objects` (inputs.h) reads one outside rows: every
// member, nested plain groups' objects opened in turn and a list of rows flattened, is added
// after the object's own entry unless the values map holds its path already (a flat path sent
// beside the object wins). The object's entry stays, as sent. With `opened`, the path of every
// object opened is added to it. Iterative.
void open_row_group_objects(ValuesMap& values, const boost::json::value& definition,
                            std::unordered_set<std::string>* opened = nullptr);

// The values map of the data: every member under its own name, then the flattened paths.
ValuesMap build_values_map(const boost::json::object& data);
// The same, taking the data object over (no copy of its members). The map keeps its storage.
ValuesMap build_values_map(boost::json::object&& data);

// Pre-population from a named instance for one item: its path, the instance's name and the path
// inside it.
void seed_item_value(std::string_view path, std::string_view instance_name,
                     std::string_view instance_path, ValuesMap& values,
                     const std::unordered_map<std::string, boost::json::value>& instances);

struct InitialValueScratch {
  std::vector<std::string> dirty;
  std::optional<zux::ContextHost> host;
  std::optional<std::string> now_iso;
  std::size_t max_value_depth = kMaxValueDepth;  // of a value an expression gives (stored_json)
  // The paths at which an initial value's expression gave a number stored as the text of its
  // exact digits (no double holds it).
  std::vector<std::string> number_texts;
};

// An item's initial value stored at its path where the data holds nothing (items are seeded in
// pre-order).
void apply_initial_value(std::string_view path, const boost::json::value& initial,
                         ValuesMap& values, zux::FunctionHost* function_host,
                         InitialValueScratch& scratch, StepBudget* budget = nullptr);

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
