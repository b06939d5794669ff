// Revalidation: turns the values of a recalculation pass into findings. Field validation of the
// item tree runs first, then the Definition's shapes (cross-field rules), each behind the
// trigger's timing gate; an expression diagnostic equal to one already recorded is dropped as it
// comes (shapes.h, `DiagnosticLog`).
//
// Trigger and timing: disabled runs nothing; continuous runs field validation and the shapes
// timed "continuous" (or untimed); submit runs every shape but those timed "demand"; demand runs
// only "demand" shapes.
//
// Host state: every values-map entry (except a list stored at a repeat group instance's path,
// which the group's array stands for) is a field, the variables and instances are set, and non-relevant fields with
// excludedValue "null" read as null. Field validation and plain shapes see each repeat group's
// array of instance objects under the group path, so a written index such as $items[2].qty
// resolves 1-based against the group's rows in every phase. Every shape leaves the host as it
// found it (row scope, self value `$`, group arrays and repeat frames are restored). A wildcard
// instance binds its row scope and repeat frames only when its texts can read them or it fails
// (its message and context may read them).
//
// Bounded work: the shapes-by-id table and group arrays are built once per
// call; a wildcard target expands to at most `kMaxRepeatInstances` instances per level and
// `kMaxExpandedNodes` paths in all; the expansion is iterative. Every expression runs with the
// evaluator's finite default budgets, within the call's shared step budget (zux_json.h).
//
// Users: the evaluation driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/revalidate/env.h"
#include "zux/host.h"
#include "zux/types.h"

namespace quorvane::eval {

struct RevalidationResults {
  std::vector<ValidationResult> validations;
  std::vector<EvalDiagnostic> diagnostics;
  // Some expression asked for a field state (valid(), relevant(), ...).
  bool read_states = false;
};

// Host fields a recalculation pass already converted: `fields` holds, for every key of `values`
// not listed in `rewritten`, `json_to_zux_value` of that key's value with the data type the
// lent repeat index gives its path. Revalidation keeps such a field instead of converting again
// when its own value for the key is the identical scalar (same JSON kind, same bits or bytes).
// The map is lent: the run may use it as its own host's fields, changing only what differs, and
// hands it back holding exactly what it held (every changed field put back, every added one
// removed); only the map's iteration order may differ afterwards. A lender that will not read
// the map again sets `hand_back` false: the run then keeps no record of its changes and leaves
// the map holding whatever its host's fields held at the end.
struct ConvertedFields {
  const ValuesMap& values;
  zux::ValueMap& fields;
  const std::vector<std::string>& rewritten;
  bool hand_back = true;
};

// Never fails. Validations: field validation first, then shapes in array order (wildcard
// instances in index order). `inputs.row_model` must be the row model the expansion gave
// `items` (a broken invariant, thrown as std::logic_error, when null): every row read comes
// from it.
// `known_index`, when given, must equal what `enumerate_repeat_instances(items, values,
// *inputs.row_model)` builds;
// it is read in place for the whole run (the caller keeps it alive) instead of building the
// index again. With it,
// `known_objects` (optional) are instance objects of `values` over that index; the run takes
// them over, and `converted` (optional) are fields converted over that same index.
// `row_variables` (optional) are the row-scoped variables the pass found (`RowVariableBinding`);
// `scoped_values` (optional) the item-scoped variables' values (`ScopedVariableBinding`).
// `number_texts` (optional) are the paths at which the evaluation itself stored a number as the
// text of its exact digits (a calculated, default or initial value): such a text passes the data
// type check of its field as the number it stands for (`written_number_accepts`).
RevalidationResults revalidate_definition(
    const std::vector<ItemNode>& items, const ValuesMap& values,
    const std::unordered_map<std::string, zux::Value>& variables,
    const boost::json::value& definition, const EvalInputs& inputs,
    const RepeatIndex* known_index = nullptr, InstanceObjects* known_objects = nullptr,
    const ConvertedFields* converted = nullptr,
    const std::unordered_set<std::string>* number_texts = nullptr,
    const std::vector<RowVariable>* row_variables = nullptr,
    const std::vector<ScopedValue>* scoped_values = nullptr,
    const std::vector<ValidationResult>* state_validations = nullptr);

// Whether a shape with this `timing` (absent: "continuous") runs under `mode`.
bool shape_timing_runs(TriggerMode mode, const std::optional<std::string_view>& timing);

}  // namespace quorvane::eval
