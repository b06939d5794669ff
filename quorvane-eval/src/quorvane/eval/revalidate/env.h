// The read-only environment of one revalidation: built once by `revalidate_definition` and lent
// to field validation and to every shape. It borrows the item tree, the values map and the
// shapes and reads the repeat index lent to it; it owns the other indexes built from them. The
// values map is not written while a revalidation runs, so the instance objects assembled from it
// and its instance counts stay valid for the whole run (the caches are the only members that
// change, hence mutable).
//
// Users: revalidation (revalidate.cpp), field validation (fields.h), shape running (shape_run.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/initial_values.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/recalculate/repeats.h"
#include "quorvane/eval/revalidate/row_scope.h"
#include "quorvane/eval/revalidate/shapes.h"
#include "zux/host.h"

namespace quorvane::eval {

struct RevalidationEnv {
  const std::vector<ItemNode>& items;
  const ValuesMap& values;
  const RepeatIndex& repeat_index;  // lent for the whole run, read only
  RowScopeIndex row_scopes;
  ShapeTable shapes_by_id;
  // A later entry with the same name replaces an earlier one.
  std::unordered_map<std::string, const LoadedExtension*> extensions_by_name;
  std::string version;  // the Definition's "$quorvane" text, else "1.0.0"
  const std::unordered_map<std::string, std::uint64_t>* repeat_counts = nullptr;
  const std::unordered_map<std::string, std::uint64_t>* sent_repeat_counts = nullptr;
  zux::FunctionHost* function_host = nullptr;
  StepBudget* step_budget = nullptr;  // the call's shared steps and bytes (zux_json.h)
  std::size_t max_value_depth = kMaxValueDepth;  // of a shape's context value (stored_json)
  // The paths at which the evaluation itself stored a number as the text of its exact digits
  // (revalidate_definition's `number_texts`); null when there are none.
  const std::unordered_set<std::string>* number_texts = nullptr;
  mutable InstanceObjects instance_objects{};  // of `values`
  mutable KeyCounts key_counts{};              // of `values` (count_data_instances)
};

}  // namespace quorvane::eval
