// The recalculation pass: brings the item tree and the field values up to date with the
// Definition's expressions. It decides relevance, readonly and required for every item, fills a
// default when a field returns to relevance, computes every `calculate` in document order (the
// walk repeats until no stored value changes, at most `kMaxCalculationRuns` walks per calculation
// phase), orders and evaluates the variables three times, normalises whitespace, publishes each
// item's state to the host for valid(), relevant(), readonly() and required(), and in pass 1 only
// resolves the item texts. Once the calculations have settled, every item's state is evaluated
// again from the settled values, in its repeat instance and with the variables its item sees;
// when that changes a value or a field state that expressions read, or the last variable
// ordering (or the group arrays bound before it) changed what a calculation read, the
// calculations settle again with the new values and the orderings and states follow (at most
// `kMaxStateRounds` times), so that what a form gives does not depend on the order in which its
// items are written, nor on how many variables a chain of calculations passes through.
//
// The pass works on its own copy of the values map, so both passes of an evaluation start from the
// same values; it changes the item tree in place (the state flags and `value`). Expression
// diagnostics are dropped; an expression that does not parse is skipped with the defaults of its
// role (relevant true, required and readonly false, calculate and default leave the value).
// Every expression runs with the evaluator's finite default budgets, within the call's shared step
// budget when the inputs carry one (zux_json.h), so a pathological expression costs bounded time
// and calculations that never settle cost bounded time together; each distinct expression text is
// parsed at most once per evaluation, and short texts' trees are shared from one evaluation to
// the next (a bounded set, kept_parses.h). Instance objects are assembled once and reused until
// a write under them (recalculate/instance_objects.h).
//
// Reruns that cannot change anything are skipped: the host records what a calculation reads and
// stamps every later change (zux/host.h), so a calculation whose reads would all be answered as
// in its last run in this pass, and whose own field nobody rewrote since, keeps its stored value
// without being evaluated, whatever the call's budget has left; it spends only the walk's work
// around the run (`kCalculationRunSteps`, its row's entry), never its expression's steps again.
// A calculation that consults the application's extension functions always runs. Calculation
// walks pass over repeat instances in which nothing is to run, and a walk in which no
// calculation would run and no instance would be entered is not made at all: its steps are
// spent as the reuses would spend them, and its phase ends. The last variable ordering keeps
// the one before's results on like terms (nothing that one read changed since, no extension
// function consulted, no item-scoped variables), at no charge. Field states are kept per item
// slot (numbered once per evaluation) and answered to the host by path.
//
// Once the call's steps are spent, a calculation whose run they cut keeps the value of its last
// complete run, in this pass or the one before (null when it never completed one), in the values,
// on the host and for what later walks and passes read; a variable whose evaluation they cut
// keeps its last complete value the same way, and so does a default expression. The item states
// they cut take the defaults of their roles (relevant true, required and readonly false).
//
// Users: the evaluation driver (driver.h), which runs it once or twice per evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/path_table.h"
#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/recalculate/variables.h"
#include "quorvane/eval/row_parse_cache.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane::eval {

// Walks of `recalculate_items` per calculation phase; values that have not settled by then stay
// as the last walk left them.
inline constexpr std::size_t kMaxCalculationRuns = 100;

// Times the calculations settle again after the item states, evaluated again from their settled
// values, or the last variable ordering changed something they read. Each time follows one step
// of a chain in which a state decides a value that decides another state (a relevance that
// excludes a value a later relevance reads), or two steps of one in which a variable decides a
// calculation that decides another variable; real forms chain two or three. Settling again only
// takes the calculation walks that the first settling left of its 2 * kMaxCalculationRuns, so a
// form whose states or variables never settle costs at most this many more walks of its item
// states, variable orderings and those walks. Past it the states of the last evaluation stand,
// with the values the calculations last settled on.
inline constexpr std::size_t kMaxStateRounds = 8;

// Steps each run of a calculation counts besides its expression's own, for the walk's work
// around it (entering its repeat instance, storing, comparing and publishing its value): a
// calculation that never settles in every row of the largest repeat would otherwise run about
// 400 times per row while its expression counts a few steps. A run taken as it was (its reads all
// stand) counts these too, and only these: the walk still visits the item, which is what bounds
// walks over many items whose runs all stand.
inline constexpr std::uint64_t kCalculationRunSteps = 128;

// Syntax trees by expression text; a text that does not parse is remembered as such. Evaluating
// a kept tree gives exactly what parsing the text afresh would, so one cache may serve every pass
// of an evaluation. The instances of a repeat group share one tree per expression
// (row_parse_cache.h).
class ExpressionCache {
 public:
  // The tree of `source`, or null when it does not parse.
  const zux::Expr* get(std::string_view source);

  // The repeat index every pass starts from: both passes of an evaluation start from the same
  // values map and the same item paths, so the first pass builds it and the second reuses it.
  SharedRepeatIndex start_index;
  // The instance objects and group arrays of the values every pass starts from (after whitespace
  // normalisation, before any expression runs), assembled by the first pass; pass 1, the last of
  // an evaluation, takes them.
  std::optional<InstanceObjects> start_objects;
  // The host fields every pass starts from: the values converted, after whitespace
  // normalisation, before any expression runs; pass 1 takes them too.
  std::optional<zux::ValueMap> start_fields;
  // The paths whose entry in `start_fields` was converted from whitespace-normalised text
  // rather than from the starting value itself.
  std::vector<std::string> start_rewritten;
  // One tree per expression for the instances of a repeat group.
  RowTemplates row_templates;
  // A node's expression as qualified for its instance and parsed: the tree (null when it does
  // not parse), or the row template that stands for it. Kept per node (its `walk_slot`) and
  // role (calculate, relevant, required, readonly, default) in `node_tree_list`, found through
  // `node_tree_at` (position + 1, 0 before the first request); a text of no such role is kept
  // by its address (the item tree keeps its texts in place for the whole evaluation).
  struct NodeTree {
    const zux::Expr* tree = nullptr;
    RowTemplates::Handle row;
    std::shared_ptr<const zux::Expr> held;  // keeps `tree` alive when it is not in the table
  };
  static constexpr std::size_t kNodeTreeRoles = 5;
  std::vector<std::uint32_t> node_tree_at;
  std::vector<NodeTree> node_tree_list;
  std::unordered_map<const std::string*, NodeTree> node_trees;
  // Field-state slots of the item tree, numbered once per evaluation: one per distinct item
  // path (nodes sharing a path share its slot, as they share its key in a map by path). Each
  // node keeps its own slot (`ItemNode::state_slot`) and its pre-order position (`walk_slot`,
  // below `node_count`).
  struct StateSlots {
    std::vector<std::string_view> paths;  // by slot (views of the nodes' paths)
    TextPositions by_path;                // the slot of each of `paths`
    std::size_t node_count = 0;

    // The slot of `path`, or TextPositions::kNone.
    std::uint32_t slot_of(std::string_view path) const {
      return by_path.find(path, by_path.hash(path),
                          [this](std::uint32_t slot) { return paths[slot]; });
    }
  };
  std::optional<StateSlots> state_slots;
  // By walk slot: whether the node or an item below it has a calculation; made on first use.
  std::vector<bool> calculates_below;
  // The Definition's variables and their plan, read and made once per evaluation.
  std::vector<VariableDef> variable_defs;
  std::optional<VariablePlan> variable_plan;
  // By walk slot: the value each calculation's last complete run stored, in either pass (none
  // before one completed). Once the call's steps are spent, a run they cut keeps this value
  // instead of null, in the pass that cut it and in the passes after it.
  std::vector<std::optional<zux::Value>> completed_runs;
  // The same for the default expressions (by walk slot, made on first use) and the variables
  // (by their place in `variable_defs`, order_variables).
  std::vector<std::optional<zux::Value>> completed_defaults;
  CompletedVariables completed_variables;

 private:
  // Each distinct text with its tree (null when it does not parse), found through a flat index.
  // Trees are shared with the texts kept between evaluations (kept_parses.h): parsed trees are
  // only ever read, and holding them here keeps them alive for the whole evaluation.
  struct Parsed {
    std::string text;
    std::shared_ptr<const zux::Expr> tree;
  };
  std::vector<Parsed> parsed_;
  TextPositions parsed_at_;
};

struct RecalcPassResult {
  std::optional<std::string> cycle_error;  // from the first variable ordering of the pass
  ValuesMap values;                         // the pass's copy, with every write of the pass
  std::unordered_map<std::string, zux::Value> variables;  // by name, from the third ordering
  // The variables the thread's stack refused (VariableResults::refused), each with its
  // expression: absent from `variables`.
  std::vector<std::pair<std::string, std::string>> refused_variables;
  std::optional<ItemTextMap> item_texts;    // pass 1 with item texts requested only
  // Instance objects and group arrays of `values` as the pass leaves it, over the starting
  // repeat index kept in the pass's ExpressionCache.
  InstanceObjects objects;
  // The paths at which the pass stored a number (calculated or default) as the text of its exact
  // digits, because no double holds it (zux/types.h `value_to_json`); see `written_number_accepts`.
  std::unordered_set<std::string> number_texts;
  // The non-relevant row fields excluded as null, each with the value it held: `values` holds
  // null at their paths, as every expression read them; the result puts the values back where
  // its nonRelevantBehavior keeps them.
  std::unordered_map<std::string, boost::json::value> excluded;
  // No expression of the pass asked for a field state (valid(), relevant(), readonly(),
  // required()) or consulted an extension function: the validations given to the pass changed
  // nothing it computed.
  bool read_no_state = false;
  // The row-scoped variables (`find_row_variables`), for the phases that evaluate them per row.
  std::vector<RowVariable> row_variables;
  // The item-scoped variables' values (`scoped_values`), for the phases that read them at the
  // items in their scopes; empty when the Definition has none.
  std::vector<ScopedValue> scoped_values;
};

// Runs one pass (`pass_index` 0 or 1). `validations` decide valid(): the paths of its
// error-severity entries (the empty path excluded) read as invalid. Never fails.
RecalcPassResult recalculate_pass(std::vector<ItemNode>& nodes, const ValuesMap& values,
                                  const boost::json::value& definition,
                                  const std::vector<ValidationResult>* validations,
                                  const EvalInputs& inputs, int pass_index);
// The same, keeping parsed expressions and the starting repeat index in `cache`: share it only
// between the passes of one evaluation (same item tree, same starting values map). The pass
// works on `values` itself (a caller done with the starting map moves it in). Its result's
// values start with the keys of `values`, in order: the pass adds keys and changes values, and
// never removes or reorders one.
RecalcPassResult recalculate_pass(std::vector<ItemNode>& nodes, ValuesMap values,
                                  const boost::json::value& definition,
                                  const std::vector<ValidationResult>* validations,
                                  const EvalInputs& inputs, int pass_index,
                                  ExpressionCache& cache);

// A calculated value as stored: rounded half to even to the item's `precision`, and for dataType
// "money" a Number becomes money in the item's currency ("USD" when it has none that reads).
zux::Value coerce_calculated_value(const ItemNode& node, zux::Value value);

}  // namespace quorvane::eval
