// The evaluation driver: evaluates one Definition against one set of response data and returns
// the evaluation result document (values, validations, diagnostics, nonRelevant, variables,
// required, readonly and, when item texts were requested, itemText).
//
// Phases, in order: the values map from the data; the item tree with its binds; seeding from
// instances, initial values, repeat expansion and per-instance bind rewriting; the context's
// previousNonRelevant marks; recalculation pass 0; revalidation; pass 1 with pass 0's findings
// visible to valid(); when the two passes' values (strict JSON equality) or variables differ,
// one more revalidation on pass 1's results; the CIRCULAR_DEPENDENCY result of a variable cycle;
// non-relevant pruning (remove, empty, keep); the result document.
//
// The only failures are those of reading the inputs (inputs.h). Nothing is kept between calls.
// A repeat group cut at the instance limit (initial_values.h) is reported among the diagnostics,
// ahead of those of revalidation.
//
// Users: the Python function `evaluate_def`.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "zux/host.h"

namespace quorvane::eval {

// Reads the inputs (`read_eval_inputs`) and evaluates. Absent optional inputs are null.
std::expected<boost::json::value, InputFailure> evaluate_definition(
    const boost::json::value& definition, const boost::json::value& data,
    const boost::json::value* trigger, std::span<const boost::json::value> registry_documents,
    const boost::json::value* instances, const boost::json::value* context,
    zux::FunctionHost* function_host);

// Evaluates with inputs already read, so a caller can do work between reading and evaluating
// (the Python module builds its extension registry there). Never fails.
boost::json::value evaluate_read_definition(const boost::json::value& definition,
                                            boost::json::object data, EvalInputs inputs);

// Clears `was_relevant` on every node whose path is one of `paths` (byte-wise).
void mark_previous_non_relevant(std::vector<ItemNode>& nodes,
                                const std::vector<std::string>& paths);

}  // namespace quorvane::eval
