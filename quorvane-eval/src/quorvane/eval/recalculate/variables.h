// Definition variables: reading, ordering by their `@` references, evaluation in their scopes,
// and the rule that decides which variables an item sees.
//
// Ordering sweeps the pending definitions until none becomes ready; a sweep without progress is
// a cycle ("Circular variable dependencies: [...]"), after which every definition is still
// evaluated, in document order. The sweeps are iterative and each sweep looks names up in hash
// sets, so a chain of 100,000 variables orders without deep recursion; expressions are parsed
// once per call, not once per sweep (short ones once for all calls, kept_parses.h). Every
// evaluation uses the evaluator's finite default budgets.
//
// `order_variables` borrows the pass's `ContextHost` and restores its fields and variables maps
// before it returns.
//
// Users: the recalculation pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/zux_json.h"
#include "zux/host.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace quorvane::eval {

struct VariableResults {
  std::unordered_map<std::string, zux::Value> by_name;
  std::unordered_map<std::string, zux::Value> by_scope;  // "{scope}:{name}", "#" for global
  std::optional<std::string> cycle_error;
  // The variables the thread's stack refused (their expression too deep to parse or evaluate
  // here), in order, each once: they are left out of the results, as one that does not parse.
  std::vector<std::string> refused;
};

// The records of a Definition's `variables` array that read, in order; none for anything else.
std::vector<VariableDef> read_variables(const boost::json::value& definition);

// The declared names that the expression's context references name.
std::vector<std::string> variable_dependencies(const zux::Expr& expr,
                                               const std::unordered_set<std::string>& declared);

VariableResults order_variables(const std::vector<VariableDef>& variables, zux::ContextHost& host,
                                zux::FunctionHost* function_host,
                                StepBudget* budget = nullptr);

// What ordering needs besides the host, which depends on the definitions alone: their parsed
// expressions (none for one that does not parse), the positions in evaluation order (every
// definition of a name where the name comes), and the cycle message. A pass orders its variables
// three times; it plans them once.
struct VariablePlan {
  std::vector<std::shared_ptr<const zux::Expr>> trees;  // null for one that does not parse
  std::vector<char> refused;  // per variable: its parse was cut short by the thread's stack
  std::vector<std::size_t> steps;
  std::optional<std::string> cycle_error;
};
VariablePlan plan_variables(const std::vector<VariableDef>& variables);

// What each definition's last complete evaluation gave, by its place in the definitions (none
// before one completed), kept from one ordering to the next for a whole evaluation: once the
// call's steps are spent, an evaluation they cut gives that value again instead of null.
using CompletedVariables = std::vector<std::optional<zux::Value>>;

// `order_variables` with `plan`, made by `plan_variables` from the same `variables`; with
// `completed` (sized to `variables` on first use), an evaluation that the spent steps of
// `budget` cut records the definition's last complete value, and every other records its own
// value there.
VariableResults order_variables(const std::vector<VariableDef>& variables,
                                const VariablePlan& plan, zux::ContextHost& host,
                                zux::FunctionHost* function_host, StepBudget* budget = nullptr,
                                CompletedVariables* completed = nullptr);

// A variable scoped to a repeatable group or to an item inside one: read from inside a row, it
// is evaluated in that row (its references to the row's groups qualified for the row as an item's
// own expressions are, its bare names reading the row's members). The recalculation pass finds
// them once and evaluates them per row; revalidation takes the same list from the pass and
// evaluates them the same way for the expressions it runs inside a row.
struct RowVariable {
  std::string name;
  std::string expression;
  std::string scope;  // the scope's key path
  // The row-scoped variables of the same name (their places in the list this one is in) whose
  // scope lies inside `scope` with no other such scope between: where one of them is visible,
  // it hides this variable (and whichever of them a deeper one hides is visible there too, so
  // these are enough). Kept on the `first` of the variables with this name and scope.
  std::vector<std::size_t> inner;
  std::size_t first = 0;  // the place of the first variable of this name and scope in the list
};

// The row-scoped variables among `variables`, in `plan`'s evaluation order; `group_keys` holds
// the key paths (indexes dropped) of the repeatable groups.
std::vector<RowVariable> find_row_variables(const std::vector<VariableDef>& variables,
                                            const VariablePlan& plan,
                                            const std::unordered_set<std::string>& group_keys);

// The value of a variable declared with an item scope, as the ordering evaluated it outside any
// row (`VariableResults::by_scope`).
struct ScopedValue {
  std::string scope;  // the scope's key path
  std::string name;
  zux::Value value;
};
// The item-scoped entries of `by_scope`, enclosing scopes before the scopes inside them (so that
// binding them in order leaves an inner scope's variable over an outer one of the same name).
std::vector<ScopedValue> scoped_values(const std::unordered_map<std::string, zux::Value>& by_scope);

// Whether an item whose key path (indexes dropped) is `key_path` lies in `scope`: it is the
// scope's item or one below it.
inline bool in_variable_scope(std::string_view key_path, std::string_view scope) {
  return key_path == scope || (key_path.size() > scope.size() && key_path.starts_with(scope) &&
                               key_path[scope.size()] == '.');
}

// Whether the row-scoped variable `variables[i]` gives its value to an item whose key path
// (indexes dropped) is `key_path`: the item is in its scope, and no row-scoped variable of the
// same name whose scope lies inside that one is visible there (an inner scope's variable hides
// an outer one).
inline bool row_variable_visible(const std::vector<RowVariable>& variables, std::size_t i,
                                 std::string_view key_path) {
  if (!in_variable_scope(key_path, variables[i].scope)) return false;
  for (const std::size_t inner : variables[variables[i].first].inner) {
    if (in_variable_scope(key_path, variables[inner].scope)) return false;
  }
  return true;
}

// The variables visible at `path`: the global ones, then every enclosing scope's, inner ones
// replacing outer ones.
std::unordered_map<std::string, zux::Value> visible_variables(
    const std::unordered_map<std::string, zux::Value>& by_scope, std::string_view path);

// The same into `out` (cleared first; its room and `key_path`'s are reused from call to call):
// each visible name, borrowed from its key in `by_scope`, with its value there, in the order
// they are first met.
void visible_variables_into(const std::unordered_map<std::string, zux::Value>& by_scope,
                            std::string_view path,
                            std::vector<std::pair<std::string_view, const zux::Value*>>& out,
                            std::string& key_path);

}  // namespace quorvane::eval
