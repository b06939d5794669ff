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
// Pass 1 is left out, its steps charged to the call's budget, when it can only repeat pass 0:
// no expression of pass 0 asked for a field state or consulted an extension function, no item
// texts are requested, and what remains of the budget covers pass 0's steps and one whole
// per-expression budget more (so no expression of pass 1 could meet a smaller limit).
//
// The only failures are those of reading the inputs (inputs.h). Each thread keeps the item tree
// of its last call for the next one with the same Definition items, binds and repeat counts
// (rebuild/kept_tree.h).
//
// Bounded work: every expression of one call (initial values, relevance and the other item
// states, every walk of the calculations, variables, constraints, shapes, messages and item
// texts) draws on one shared step budget of `kDefaultCallSteps` (10^8, one per-expression
// budget: a few seconds of CPU at most), besides its own per-expression budget. A Definition
// whose expensive calculations never settle would otherwise run each of them about 400 times at
// up to a hundred million steps apiece: hours. Real forms spend far less (a 10,000-field form
// with a 100-row repeat, about 3,000,000 steps). Once the budget is spent every further expression ends at once with "budget
// exceeded (steps)", exactly as one that exhausts its own budget, and the call still returns its
// result document.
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
// (the Python module builds its extension registry there). Never fails; a call interrupted
// meanwhile (qv/platform/interrupt.h) stops early with a document of no use, for its caller to
// discard. A step budget already in `inputs` is drawn on as it is (tests set a small one);
// otherwise the call sets up its own of `kDefaultCallSteps`. The result document is built in
// `result_storage` when given, else in the memory of `data`. The values maps of the passes live
// in a bounded arena (bounded_arena.h):
// `result_storage` itself when it is one (the Python module passes one that outlives the
// document, and reads the data into it too, so the map is neither copied in nor out), else one
// of the call's own, and the result's map is copied out of it.
boost::json::value evaluate_read_definition(const boost::json::value& definition,
                                            boost::json::object data, EvalInputs inputs);
boost::json::value evaluate_read_definition(const boost::json::value& definition,
                                            boost::json::object data, EvalInputs inputs,
                                            const boost::json::storage_ptr& result_storage);

// One item node's required and readonly state under its path.
struct NodeFlags {
  std::string path;
  bool required = false;
  bool readonly = false;
};

// As above, for a caller that builds the required and readonly maps itself (the Python module
// writes them straight into dicts): the document's "required" and "readonly" members stay empty,
// in their places, and every node's flags are appended to `flags` in pre-order instead. Writing
// them in that order, a later entry with the same path replacing the earlier one's value at its
// position, gives the two maps of the document.
boost::json::value evaluate_read_definition(const boost::json::value& definition,
                                            boost::json::object data, EvalInputs inputs,
                                            const boost::json::storage_ptr& result_storage,
                                            std::vector<NodeFlags>& flags);

// Clears `was_relevant` on every node whose path is one of `paths` (byte-wise).
void mark_previous_non_relevant(std::vector<ItemNode>& nodes,
                                const std::vector<std::string>& paths);

}  // namespace quorvane::eval
