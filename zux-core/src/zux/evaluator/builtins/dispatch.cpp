/*
 * Routes each function call of the expression language either to a builtin body or to the host's
 * extension functions. call_builtin looks the name up in the catalog, checks the argument count
 * against the catalog's bounds, charges the row's fixed step cost, and then hands the unevaluated
 * argument expressions to the row's body. A name the catalog lacks falls through to
 * call_extension, which evaluates the arguments, asks the function host for a signature, checks
 * arity and calls the host. The catalog lookup's position indexes this table directly, so row
 * order must match catalog order.
 */
#include "zux/evaluator/builtins/dispatch.h"

#include <string>

#include <fmt/format.h>

#include "zux/error.h"
#include "zux/evaluator/builtins/aggregates.h"
#include "zux/evaluator/builtins/catalog.h"
#include "zux/evaluator/builtins/dates.h"
#include "zux/evaluator/builtins/locale.h"
#include "zux/evaluator/builtins/logic_types.h"
#include "zux/evaluator/builtins/strings.h"

namespace zux {
namespace {

// One row per catalog entry, at the entry's position (see builtins.h for how to add one). The
// steps of a row are what a call takes besides its nodes, measured by repeating it until the
// step budget is spent (bench/step_costs_bench.py), at about ten nanoseconds a step.
constexpr BuiltinRow kBuiltinTable[] = {
    // aggregate
    {"sum", builtins::builtin_sum},
    {"count", builtins::builtin_count},
    {"countWhere", builtins::builtin_count_where},
    {"sumWhere", builtins::builtin_sum_where},
    {"avgWhere", builtins::builtin_avg_where},
    {"minWhere", builtins::builtin_min_where},
    {"maxWhere", builtins::builtin_max_where},
    {"every", builtins::builtin_every},
    {"some", builtins::builtin_some},
    {"avg", builtins::builtin_avg},
    {"min", builtins::builtin_min},
    {"max", builtins::builtin_max},
    // string
    {"length", builtins::builtin_length},
    {"contains", builtins::builtin_contains},
    {"startsWith", builtins::builtin_starts_with},
    {"endsWith", builtins::builtin_ends_with},
    {"substring", builtins::builtin_substring},
    {"replace", builtins::builtin_replace},
    {"upper", builtins::builtin_upper},
    {"lower", builtins::builtin_lower},
    {"trim", builtins::builtin_trim},
    {"matches", builtins::builtin_matches},
    {"format", builtins::builtin_format},
    // numeric
    {"round", builtins::builtin_round},
    {"floor", builtins::builtin_floor},
    {"ceil", builtins::builtin_ceil},
    {"abs", builtins::builtin_abs},
    {"power", builtins::builtin_power},
    // date
    {"today", builtins::builtin_today},
    {"now", builtins::builtin_now},
    // A date part reads its argument as a date, parsing ISO text.
    {"year", builtins::builtin_year, 12},
    {"month", builtins::builtin_month, 12},
    {"day", builtins::builtin_day, 12},
    {"hours", builtins::builtin_hours, 12},
    {"minutes", builtins::builtin_minutes, 12},
    {"seconds", builtins::builtin_seconds, 12},
    {"time", builtins::builtin_time},
    {"dateDiff", builtins::builtin_date_diff},
    {"dateAdd", builtins::builtin_date_add},
    {"timeDiff", builtins::builtin_time_diff},
    {"duration", builtins::builtin_duration},
    // logical
    {"if", builtins::builtin_if},
    {"coalesce", builtins::builtin_coalesce},
    {"empty", builtins::builtin_empty},
    {"present", builtins::builtin_present},
    {"selected", builtins::builtin_selected},
    // type
    {"isNumber", builtins::builtin_is_number},
    {"isString", builtins::builtin_is_string},
    {"isDate", builtins::builtin_is_date},
    {"isNull", builtins::builtin_is_null},
    {"typeOf", builtins::builtin_type_of},
    {"number", builtins::builtin_number},
    // Writing a number's digits divides its 96-bit coefficient once per digit.
    {"string", builtins::builtin_string, 16},
    {"boolean", builtins::builtin_boolean},
    {"date", builtins::builtin_date},
    // money
    {"money", builtins::builtin_money},
    {"moneyAmount", builtins::builtin_money_amount},
    {"moneyCurrency", builtins::builtin_money_currency},
    {"moneyAdd", builtins::builtin_money_add},
    {"moneySum", builtins::builtin_money_sum},
    {"moneySumWhere", builtins::builtin_money_sum_where},
    // locale
    {"locale", builtins::builtin_locale},
    {"runtimeMeta", builtins::builtin_runtime_meta},
    // A locale's plural rules are built for each call: microseconds.
    {"pluralCategory", builtins::builtin_plural_category, 800},
    // A number or date formatted for a locale: a few hundred nanoseconds.
    {"formatNumber", builtins::builtin_format_number, 40},
    {"formatDate", builtins::builtin_format_date, 32},
    // mip
    {"valid", builtins::builtin_valid},
    {"relevant", builtins::builtin_relevant},
    {"readonly", builtins::builtin_readonly},
    {"required", builtins::builtin_required},
    // repeat and instance
    {"prev", builtins::builtin_prev},
    {"next", builtins::builtin_next},
    {"parent", builtins::builtin_parent},
    {"instance", builtins::builtin_instance},
};
// Only the row count is checked here; each row still has to sit at its catalog entry's position,
// because call_builtin indexes this table with the position the catalog lookup returns.
static_assert(std::size(kBuiltinTable) == kBuiltinCount,
              "the dispatch table has one row per catalog entry");

// Compares every pair of rows at compile time (74 rows give 74 * 73 / 2 = 2701 comparisons), so a
// duplicated name fails the build instead of shadowing a later row.
constexpr bool rows_unique() {
  for (std::size_t i = 0; i < std::size(kBuiltinTable); ++i) {
    for (std::size_t j = i + 1; j < std::size(kBuiltinTable); ++j) {
      if (kBuiltinTable[i].name == kBuiltinTable[j].name) return false;
    }
  }
  return true;
}
static_assert(rows_unique(), "each builtin name has one dispatch row");

// Builtins and extensions share this diagnostic, so both report arity the same way. The kind
// carries the bounds in structured form, and an absent max means there is no upper bound.
Value arity_error(Evaluator& ev, std::string_view name, std::size_t min,
                  std::optional<std::size_t> max, std::size_t given) {
  Diagnostic d;
  d.message = extension_arity_mismatch_message(name, min, max, given);
  d.severity = Severity::Error;
  ArityMismatch kind;
  kind.name = std::string(name);
  kind.min_args = min;
  kind.max_args = max;
  kind.got = given;
  d.kind = std::move(kind);
  ev.push_diagnostic(std::move(d));
  return Value();
}

Value undefined_function(Evaluator& ev, std::string_view name) {
  Diagnostic d;
  d.message = fmt::format("undefined function: {}", name);
  d.severity = Severity::Error;
  d.kind = UndefinedFunction{std::string(name)};
  ev.push_diagnostic(std::move(d));
  return Value();
}

// All arguments are evaluated before the host lookup, so their diagnostics and step charges happen
// even when the name turns out to be undefined.
Value call_extension(Evaluator& ev, std::string_view name, const CallArgs& args) {
  std::vector<Value> values;
  values.reserve(args.size());
  for (const ExprPtr& arg : args) values.push_back(ev.eval(*arg));

  // No function host and a host that does not know the name both produce the same
  // undefined-function diagnostic.
  FunctionHost* host = ev.function_host();
  if (!host) return undefined_function(ev, name);
  const std::optional<ExtensionSignature> signature = host->lookup(name);
  if (!signature) return undefined_function(ev, name);
  // Worked example: a signature with min 2 and max 3, called with 4 arguments, fails the second
  // test and gets an arity error; the host is never called.
  const std::size_t n = args.size();
  if (n < signature->min_args || (signature->max_args && n > *signature->max_args)) {
    return arity_error(ev, name, signature->min_args, signature->max_args, n);
  }

  // The result stays null unless the host succeeds; a host failure adds an error naming the
  // function and still returns null.
  Value result;
  bool has_null = false;
  // Any null argument skips the host call entirely and yields null without a diagnostic.
  for (const Value& v : values) has_null = has_null || v.is_null();
  if (!has_null) {
    std::expected<Value, std::string> answer = host->call(name, values);
    if (answer) {
      result = std::move(*answer);
    } else {
      ev.push_error(fmt::format("{}: extension function failed: {}", name, answer.error()));
    }
  }
  // Charged like any value the evaluation builds; over the budget it is dropped.
  if (!ev.charge_built(result)) result = Value();
  // The trace records the evaluated arguments and the result after the budget charge, so a dropped
  // result is traced as null.
  if (ev.tracing()) {
    FunctionCalled step;
    step.name = std::string(name);
    step.args.reserve(values.size());
    for (const Value& v : values) step.args.push_back(value_to_json(v));
    step.result = value_to_json(result);
    ev.record_step(std::move(step));
  }
  return result;
}

}  // namespace

std::span<const BuiltinRow> builtin_dispatch_table() { return kBuiltinTable; }

// Unknown names go to call_extension. A known builtin with a wrong argument count is rejected
// before its step cost is charged or its body runs.
Value call_builtin(Evaluator& ev, std::string_view name, const CallArgs& args) {
  // find_builtin_bounds sets this only when it finds the name; it is read only in that case.
  std::size_t index = 0;
  const ArityBounds* bounds = find_builtin_bounds(name, index);
  if (bounds == nullptr) return call_extension(ev, name, args);
  const std::size_t n = args.size();
  if (n < bounds->min || (bounds->max && n > *bounds->max)) {
    return arity_error(ev, name, bounds->min, bounds->max, n);
  }
  // Rows with no listed cost have steps 0 and add no charge. Worked example: pluralCategory
  // charges 800 steps, about eight microseconds at ten nanoseconds a step, before its body runs.
  const BuiltinRow& row = kBuiltinTable[index];
  // The call's fixed work is counted before it is done; past the budget the call gives null.
  if (row.steps != 0 && !ev.charge_steps(row.steps)) return Value();
  // The body gets the unevaluated argument expressions and decides itself which to evaluate and in
  // what order.
  return row.body(ev, args);
}

}  // namespace zux
