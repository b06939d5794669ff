// Evaluation value glue: how stored JSON enters expression evaluation, and the one-off evaluation
// of an expression text with a parse failure turned into a diagnostic.
//
// `json_to_zux_value` tags a date-typed string as a `$type` "date" object, tags every
// money-shaped object (an "amount" and a "currency" but no "$type") as "money", and decodes the
// result with `zux::json_to_value`. `json_to_zux_untyped` is the same without a dataType (screener
// answers, instances, assembled repeat instances).
//
// It also reads the Definition's variable records and bind paths, and answers the keyed lookups
// into the bind index and the repeat index (`RepeatIndex` itself is built in
// recalculate/repeats.h).
//
// Nothing here fails: conversions always give a value, and an expression that does not parse
// gives Null with one error diagnostic. The JSON walks are iterative, so any depth is safe.
// Every expression runs with the evaluator's finite default budgets (`zux::EvalOptions`); within
// one Definition evaluation every expression also draws on the call's shared `StepBudget`.
//
// Users: the Definition evaluation phases and the screener evaluation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/types.h"

namespace quorvane::eval {

// True only for the dataTypes "date" and "dateTime" (whole text, case-sensitive).
bool is_date_data_type(std::optional<std::string_view> data_type);

// A string under a date dataType becomes {"$type": "date", "value": <the string>}; every other
// value is copied unchanged.
boost::json::value tag_date_string(const boost::json::value& value,
                                   std::optional<std::string_view> data_type);

// A deep copy in which every object, at any depth, that has members "amount" and "currency"
// (whatever their values) and no "$type" gets "$type": "money" appended after its members.
boost::json::value tag_money_objects(const boost::json::value& value);

// `tag_date_string`, then `tag_money_objects`, then `zux::json_to_value`.
zux::Value json_to_zux_value(const boost::json::value& value,
                             std::optional<std::string_view> data_type);

// `tag_money_objects`, then `zux::json_to_value`.
zux::Value json_to_zux_untyped(const boost::json::value& value);

// The JSON that the evaluation stores for `value` (a calculated, default or initial value, a
// variable, a shape's context value): null, with `value` itself made null, when the value holds
// more than `max_depth` levels of arrays and objects (EvalInputs::max_value_depth). Such a value
// comes only from calculations that nest their own results again and again; the evaluation goes
// on with null in its place.
boost::json::value stored_json(zux::Value& value, std::size_t max_depth);

// The steps every expression of one Definition evaluation shares. A call whose calculations never
// settle runs each calculation about 400 times (two passes, two phases of up to
// `kMaxCalculationRuns` walks), so per-expression budgets alone would let a small hostile
// Definition take hours; the shared budget bounds the whole call. Ten per-expression budgets: a
// real form spends far less (a 10,000-field form with a 100-row repeat, under 100,000 steps), and
// would need ten expressions each running into its own limit (seconds apiece) to come near it.
inline constexpr std::uint64_t kDefaultCallSteps = 10 * zux::kDefaultMaxSteps;

// What remains of one call's step budget. Each expression runs with the smaller of its own step
// limit and what remains, and what it used is then taken off; once nothing remains every further
// expression ends at its first node with "budget exceeded (steps)", exactly as an expression that
// exhausts its own budget does. Not thread-safe; one per call.
class StepBudget {
 public:
  explicit StepBudget(std::uint64_t total = kDefaultCallSteps) : remaining_(total) {}
  // The step limit of the next expression whose own limit is `own`.
  std::uint64_t allowance(std::uint64_t own = zux::kDefaultMaxSteps) const {
    return own < remaining_ ? own : remaining_;
  }
  void spend(std::uint64_t steps) { remaining_ = steps < remaining_ ? remaining_ - steps : 0; }
  std::uint64_t remaining() const { return remaining_; }

 private:
  std::uint64_t remaining_;
};

// `zux::evaluate` with `options.max_steps` lowered to what `budget` allows, the steps used then
// spent from it. A null budget evaluates with `options` as they are.
zux::EvalOutcome evaluate_within(const zux::Expr& expr, const zux::EvalHost& host,
                                 zux::EvalOptions options, StepBudget* budget);

// Parses `source` and evaluates it against `host` with `functions` (may be null), no trace,
// the evaluator's default budgets (within `budget` when given) and no deadline. A parse failure
// gives Null and the single error diagnostic "ZUX parse error in constraint: parse error:
// {message}" (no code, span or kind).
zux::EvalOutcome evaluate_constraint_expression(std::string_view source,
                                                zux::FunctionHost* functions,
                                                const zux::ContextHost& host,
                                                StepBudget* budget = nullptr);

// One Definition variable, read from an element of `variables`.
struct VariableDef {
  std::string name;
  std::string expression;
  std::optional<std::string> scope;  // absent means definition-wide ("#")
};

// An object with string "name" and "expression" members; a "scope" of another kind is absent.
// Anything else gives none.
std::optional<VariableDef> read_variable_record(const boost::json::value& element);

// One bind as the index records it: the path as written and the bind object, borrowed from the
// Definition (the index must not outlive it).
struct BindEntry {
  std::string path;
  const boost::json::object* bind = nullptr;
};

// Binds keyed by their path with every "[*]" removed; each list in Definition order.
// Looked up by string_view without copying the key.
struct BindKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept {
    return std::hash<std::string_view>{}(key);
  }
};
using BindIndex =
    std::unordered_map<std::string, std::vector<BindEntry>, BindKeyHash, std::equal_to<>>;

// An element of an array-form `binds`: its string "path" and the element as the bind object.
std::optional<std::pair<std::string, const boost::json::object*>> read_bind_path(
    const boost::json::value& element);

// The entries stored under exactly `key` (byte-wise), in Definition order; empty when absent.
const std::vector<BindEntry>& bind_index_lookup(const BindIndex& index, std::string_view key);

struct RepeatIndex;

// The dataType recorded for exactly `path`, or none.
std::optional<std::string_view> data_type_of_path(const RepeatIndex& index,
                                                  std::string_view path);

// The value paths recorded for instance `instance` of `group`; empty when unknown.
const std::vector<std::string>& instance_value_paths(const RepeatIndex& index,
                                                     std::string_view group,
                                                     std::uint64_t instance);

}  // namespace quorvane::eval
