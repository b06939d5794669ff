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
#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/recalculate/variables.h"
#include "quorvane/eval/revalidate/expression_reads.h"
#include "quorvane/eval/revalidate/shapes.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"
#include "zux/host.h"

namespace quorvane::eval {


// The field states that valid(), relevant(), readonly() and required() read while the
// Definition is validated: each item's settled relevance and flags, and as valid every item
// that `validations` (the results the last recalculation pass read through valid()) hold no
// error for. A state asked for inside a row reads that row's items (`row_state_path`), as in
// the passes. The table is made on the first question: most validations ask none.
class ValidationStates final : public zux::MipStateSource {
 public:
  ValidationStates(const std::vector<ItemNode>& items,
                   const std::vector<ValidationResult>* validations)
      : items_(items), validations_(validations) {}

  std::optional<zux::MipState> state_of(std::string_view ref) const override {
    consulted_ = true;
    if (!built_) build();
    const std::string path = row_state_path(
        ref, at_, [&](std::string_view candidate) { return states_.contains(candidate); });
    const auto found = states_.find(path);
    if (found == states_.end()) return std::nullopt;
    return found->second;
  }
  // The item (or shape target) whose expressions run next; borrowed until the next call.
  void at(std::string_view path) { at_ = path; }
  bool consulted() const { return consulted_; }

 private:
  void build() const {
    built_ = true;
    std::unordered_set<std::string_view> invalid;
    if (validations_) {
      for (const ValidationResult& result : *validations_) {
        if (result.severity == ValidationSeverity::Error && !result.path.empty()) {
          invalid.insert(result.path);
        }
      }
    }
    for_each_node(items_, [&](const ItemNode& node) {
      states_.insert_or_assign(node.path,
                               zux::MipState{!invalid.contains(node.path), node.relevant,
                                             node.readonly, node.required});
    });
  }

  const std::vector<ItemNode>& items_;
  const std::vector<ValidationResult>* validations_;
  std::string_view at_;
  mutable std::unordered_map<std::string, zux::MipState, zux::TransparentStringHash,
                             std::equal_to<>>
      states_;
  mutable bool built_ = false;
  mutable bool consulted_ = false;
};

struct RevalidationEnv {
  const std::vector<ItemNode>& items;
  const ValuesMap& values;
  const RepeatIndex& repeat_index;  // lent for the whole run, read only
  ShapeTable shapes_by_id;
  // A later entry with the same name replaces an earlier one.
  std::unordered_map<std::string, const LoadedExtension*> extensions_by_name;
  std::string version;  // the Definition's "$quorvane" text, else "1.0.0"
  const std::unordered_map<std::string, std::uint64_t>* repeat_counts = nullptr;
  const std::unordered_map<std::string, std::uint64_t>* sent_repeat_counts = nullptr;
  // The non-repeatable groups that a plain shape targets, by path: such a shape reads as `$` the
  // object their members make (the group's object as sent is no entry of `values`).
  std::unordered_map<std::string_view, const ItemNode*> target_groups{};
  // The non-repeatable groups whose object the data sent (EvalInputs::sent_group_objects).
  const std::unordered_set<std::string>* sent_group_objects = nullptr;
  zux::FunctionHost* function_host = nullptr;
  StepBudget* step_budget = nullptr;  // the call's shared steps and bytes (zux_json.h)
  std::size_t max_value_depth = kMaxValueDepth;  // of a shape's context value (stored_json)
  // The paths at which the evaluation itself stored a number as the text of its exact digits
  // (revalidate_definition's `number_texts`); null when there are none.
  const std::unordered_set<std::string>* number_texts = nullptr;
  mutable InstanceObjects instance_objects{};  // of `values`
  // The row-scoped variables as the recalculation pass found them, in evaluation order; null
  // when there are none (`RowVariableBinding`).
  const std::vector<RowVariable>* row_variables = nullptr;
  // The item-scoped variables' values, enclosing scopes first; null when there are none
  // (`ScopedVariableBinding`).
  const std::vector<ScopedValue>* scoped_values = nullptr;
  // Their trees as qualified for a row, and the values last bound: for the row
  // `row_variables_row` with the variables marked in `row_variables_seen` visible (one slot per
  // entry of `row_variables`, none where the expression does not parse). The items of one row
  // come one after the other in every walk, so each row's variables are evaluated once.
  mutable ShapeTrees row_variable_trees{};
  mutable std::string row_variables_row{};
  mutable std::vector<char> row_variables_seen{};
  mutable std::vector<std::optional<zux::Value>> row_variable_values{};
  // The rows of every group instance (rebuild/row_model.h): the group arrays, the instances of
  // a `[*]` shape and the inner groups a row binds. The call's (`EvalInputs::row_model`), never
  // null while revalidation runs.
  const RowModel* row_model = nullptr;
  // The field states the host answers (null: none set up).
  ValidationStates* states = nullptr;
};

// The names a binding below has bound, each with what it held before (none: it was absent).
using SavedVariables = std::vector<std::pair<std::string_view, std::optional<zux::Value>>>;

// While it lives, every row-scoped variable visible at the path it was bound for reads the value
// it has in that path's row, as the recalculation pass evaluates it there: its expression with
// the row's group references qualified for the path, evaluated with the members of every row
// around the path bound under their bare keys (inner rows' over outer ones', then the members
// stored under the path's parent), the groups' arrays of instance objects at their paths (bound
// for the whole of field validation and the shapes) and the repeat frames the caller entered, each variable seeing the row values of those before it; the host is put back as it
// was before the binding is made. At the end every such variable reads again what it read
// before (putting back allocates nothing: a value moves back, or an added name goes).
// Elsewhere, and wherever no row-scoped variable is visible, a variable reads its value by name.
class RowVariableBinding {
 public:
  RowVariableBinding(const RevalidationEnv& env, zux::ContextHost& host) : env_(env), host_(host) {}
  RowVariableBinding(const RowVariableBinding&) = delete;
  RowVariableBinding& operator=(const RowVariableBinding&) = delete;
  ~RowVariableBinding() { unbind(); }

  // Whether binding at `path` can change a variable: some row-scoped variable exists and `path`
  // is inside a row.
  static bool wanted(const RevalidationEnv& env, std::string_view path) {
    return env.row_variables != nullptr && lies_in_row(path);
  }
  // Binds the variables visible at `path` (an item path, or a row's own), after putting back
  // any bound before.
  void bind(std::string_view path);
  void unbind() noexcept;

 private:
  const RevalidationEnv& env_;
  zux::ContextHost& host_;
  // Each name bound (in `env_.row_variables`) and what it held before (none: it was absent).
  SavedVariables saved_;
};

// While it lives, every item-scoped variable whose scope holds the path it was bound for reads
// the value the pass gave it there (an inner scope's over an outer one's); outside every scope
// a name reads the Definition-wide variable. At the end each name reads again what it read
// before. Row-scoped variables are then bound over these in the path's row
// (`RowVariableBinding`).
class ScopedVariableBinding {
 public:
  ScopedVariableBinding(const RevalidationEnv& env, zux::ContextHost& host)
      : env_(env), host_(host) {}
  ScopedVariableBinding(const ScopedVariableBinding&) = delete;
  ScopedVariableBinding& operator=(const ScopedVariableBinding&) = delete;
  ~ScopedVariableBinding() { unbind(); }

  static bool wanted(const RevalidationEnv& env) { return env.scoped_values != nullptr; }
  // Binds the variables whose scopes hold `path` (an item path, with or without indexes).
  void bind(std::string_view path);
  void unbind() noexcept;

 private:
  const RevalidationEnv& env_;
  zux::ContextHost& host_;
  SavedVariables saved_;
};

}  // namespace quorvane::eval
