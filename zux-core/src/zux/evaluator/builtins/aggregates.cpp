/*
 * Implements the aggregate builtins. Each one evaluates its first argument and needs it to be an
 * array: `count` reads it with `if_array`, and the others use `expect_array`. Then it sums the
 * number elements through `sum_numbers`, tests a predicate on each element, or picks a smallest or
 * largest value through `select_extreme`. The predicate forms first run `filter`, which keeps
 * pointers into the evaluated array, so that array value must outlive the sum or the selection.
 * Step charges come before the work they pay for. Every failure pushes a diagnostic on the
 * evaluator and gives a null `Value`; nothing throws from here.
 */
#include "zux/evaluator/builtins/aggregates.h"

#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zux/evaluator/builtins/typed_args.h"

namespace zux::builtins {
namespace {

// The elements of `values` for which the predicate (argument 1) holds, in order, borrowed from
// `values`.
std::vector<const Value*> filter(Evaluator& ev, const ValueVec& values, const CallArgs& args) {
  // The predicate is evaluated for every element in order, with no early stop, so its side effects
  // and step costs happen once per element.
  std::vector<const Value*> kept;
  for (const Value& element : values) {
    // A predicate result of null, 0, "" or an empty array is not true, so that element is left
    // out.
    if (is_true(eval_predicate(ev, element, *args[1]))) kept.push_back(&element);
  }
  return kept;
}

// A sum that leaves the decimal range: the builtin gives null with this diagnostic.
Value sum_overflow(Evaluator& ev, std::string_view fn_name) {
  // The message names the builtin, e.g. "sumWhere: arithmetic overflow (+)"; the returned default
  // `Value` is null.
  ev.push_error(fmt::format("{}: arithmetic overflow (+)", fn_name));
  return Value();
}

// Counts the elements an aggregate reads (`kAggregateElementSteps` each) before it reads them;
// false, after the budget diagnostic, when that passes the step budget (the builtin then gives
// null).
bool charge_elements(Evaluator& ev, std::size_t count) {
  // The charge is made once for the whole count, before any element is read.
  return ev.charge_steps(count * kAggregateElementSteps);
}

// The exact sum of the number elements, others skipped, and how many numbers there were;
// nothing after the overflow diagnostic, or once the elements and the digit work of the
// additions pass the step budget.
struct NumberSum {
  Decimal total;
  // Counts only the number elements added, so it can be smaller than the number of elements given;
  // the means use it as the divisor.
  std::size_t count = 0;
};

// `Deref` turns one item of `Elements` into a `Value` reference, so the same loop sums a
// `ValueVec` (with `direct`) and a filtered vector of pointers (with `indirect`).
template <class Elements, class Deref>
std::optional<NumberSum> sum_numbers(Evaluator& ev, std::string_view fn_name,
                                     const Elements& elements, Deref&& deref) {
  // Every element is charged here, including nulls and other non-numbers that the loop then skips.
  if (!charge_elements(ev, elements.size())) return std::nullopt;
  NumberSum sum;
  for (const auto& e : elements) {
    const Decimal* d = deref(e).if_number();
    // Strings, booleans, nulls and every other non-number are skipped without a diagnostic; for
    // example, [10, null, 20] adds 10 and 20 to give 30, with count 2.
    if (!d) continue;
    const auto next = sum.total.checked_add(*d);
    // The digit work is charged before the overflow test, so a failed addition still pays its
    // cost, and running out of budget wins over the overflow diagnostic; nullptr tells the charge
    // that no result exists.
    if (!ev.charge_decimal(DecimalOp::Sum, sum.total, *d, next ? &*next : nullptr)) {
      return std::nullopt;
    }
    if (!next) {
      sum_overflow(ev, fn_name);
      return std::nullopt;
    }
    // Only a successful addition updates the total and the count, so an empty input leaves count
    // at 0 and the total at its default `Decimal`.
    sum.total = *next;
    ++sum.count;
  }
  return sum;
}

// These adapters let `sum_numbers` read by-value elements and borrowed pointers alike.
const Value& direct(const Value& v) { return v; }
const Value& indirect(const Value* v) { return *v; }

// The mean of a sum by the decimal division of `/`; null with a diagnostic when it cannot be
// represented.
Value mean(Evaluator& ev, std::string_view fn_name, const NumberSum& sum) {
  // The divisor is the count of number elements, not the array length: avg([1, null, 2]) divides 3
  // by 2 to give 1.5.
  const Decimal count = Decimal::from_u64(sum.count);
  const auto q = sum.total.checked_div(count);
  // The division is charged before its failure is checked; a failed quotient is reported through
  // `sum_overflow`, with the same message as a failed sum.
  if (!ev.charge_decimal(DecimalOp::Quotient, sum.total, count, q ? &*q : nullptr)) return Value();
  if (!q) return sum_overflow(ev, fn_name);
  return number_result(*q);
}

// The smallest or largest of the non-null candidates by same-type selection; null when there is
// none or after the "mixed types" diagnostic.
Value select_extreme(Evaluator& ev, std::string_view fn_name,
                     const std::vector<const Value*>& candidates, bool want_min) {
  // The charge covers every candidate, including the nulls dropped below.
  if (!charge_elements(ev, candidates.size())) return Value();
  std::vector<const Value*> present;
  present.reserve(candidates.size());
  for (const Value* v : candidates) {
    if (!v->is_null()) present.push_back(v);
  }
  // All-null or empty input gives null without a diagnostic.
  if (present.empty()) return Value();
  // The selection compares within one type; it gives nullptr when it cannot choose (after its
  // "mixed types" diagnostic), which becomes null here.
  const Value* chosen = ev.same_type_min_max(fn_name, present, want_min);
  return chosen ? *chosen : Value();
}

Value min_max(Evaluator& ev, const CallArgs& args, std::string_view fn_name, bool want_min) {
  // A single argument must be an array; min(5) therefore gets the "expected array" type error,
  // while a null argument gives null silently.
  if (args.size() == 1) {
    const Value values = eval_arg(ev, args, 0);
    const ValueVec* elements = expect_array(ev, values, fn_name);
    if (!elements) return Value();
    std::vector<const Value*> candidates;
    candidates.reserve(elements->size());
    for (const Value& e : *elements) candidates.push_back(&e);
    return select_extreme(ev, fn_name, candidates, want_min);
  }
  // Two or more arguments are each evaluated, in order, and compared as they are: min(5, 2, 8)
  // gives 2.
  ValueVec values;
  values.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) values.push_back(eval_arg(ev, args, i));
  std::vector<const Value*> candidates;
  candidates.reserve(values.size());
  for (const Value& v : values) candidates.push_back(&v);
  return select_extreme(ev, fn_name, candidates, want_min);
}

Value where_extreme(Evaluator& ev, const CallArgs& args, std::string_view fn_name,
                    bool want_min) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, fn_name);
  if (!elements) return Value();
  // Only the elements the predicate keeps are charged and compared: minWhere([5, 12, 30], $ > 10)
  // compares 12 and 30 and gives 12.
  return select_extreme(ev, fn_name, filter(ev, *elements, args), want_min);
}

}  // namespace

Value builtin_sum(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, "sum");
  if (!elements) return Value();
  // Money is rejected before any summing or step charge, wherever it sits in the array, so [1,
  // money] is refused as a whole.
  for (const Value& e : *elements) {
    if (e.kind() == ValueKind::Money) {
      ev.push_coded_error(
          "ZUX_SUM_REJECTS_MONEY",
          "sum: money values are not supported; use moneySum() for currency-safe aggregation");
      return Value();
    }
  }
  // Non-number, non-money elements such as strings are skipped by `sum_numbers`.
  const std::optional<NumberSum> sum = sum_numbers(ev, "sum", *elements, direct);
  return sum ? number_result(sum->total) : Value();
}

Value builtin_count(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = values.if_array();
  // Unlike the other bodies here, this one uses `if_array`, so a non-array argument gives null
  // without a type error, and so does null.
  if (!elements || !charge_elements(ev, elements->size())) return Value();
  std::uint64_t n = 0;
  // Only nulls are left out: count([1, null, 3]) is 2, and strings or zeros count.
  for (const Value& e : *elements) n += e.is_null() ? 0 : 1;
  return Value::number(Decimal::from_u64(n));
}

Value builtin_count_where(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, "countWhere");
  if (!elements) return Value();
  std::uint64_t n = 0;
  for (const Value& element : *elements) {
    // A null predicate result is not true, so that element is not counted: countWhere([0, 1, 'x',
    // ''], $) is 2.
    if (is_true(eval_predicate(ev, element, *args[1]))) ++n;
  }
  return Value::number(Decimal::from_u64(n));
}

Value builtin_sum_where(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, "sumWhere");
  if (!elements) return Value();
  // Filtered elements that are not numbers are skipped; if nothing is left to add, the sum stays
  // at its starting total.
  const std::optional<NumberSum> sum =
      sum_numbers(ev, "sumWhere", filter(ev, *elements, args), indirect);
  return sum ? number_result(sum->total) : Value();
}

Value builtin_avg_where(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, "avgWhere");
  if (!elements) return Value();
  const std::optional<NumberSum> sum =
      sum_numbers(ev, "avgWhere", filter(ev, *elements, args), indirect);
  // No number kept gives null without a diagnostic, unlike `avg`: avgWhere([1, 2], $ > 5) is null,
  // while avgWhere([5, 12, 30], $ > 10) is 42 / 2 = 21.
  if (!sum || sum->count == 0) return Value();
  return mean(ev, "avgWhere", *sum);
}

Value builtin_min_where(Evaluator& ev, const CallArgs& args) {
  return where_extreme(ev, args, "minWhere", true);
}

Value builtin_max_where(Evaluator& ev, const CallArgs& args) {
  return where_extreme(ev, args, "maxWhere", false);
}

Value builtin_every(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, "every");
  if (!elements) return Value();
  for (const Value& element : *elements) {
    // Stops at the first element whose predicate is not true; an empty array never enters the loop
    // and gives true.
    if (!is_true(eval_predicate(ev, element, *args[1]))) return Value::boolean(false);
  }
  return Value::boolean(true);
}

Value builtin_some(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, "some");
  if (!elements) return Value();
  for (const Value& element : *elements) {
    // Stops at the first true predicate; an empty array gives false.
    if (is_true(eval_predicate(ev, element, *args[1]))) return Value::boolean(true);
  }
  return Value::boolean(false);
}

Value builtin_avg(Evaluator& ev, const CallArgs& args) {
  const Value values = eval_arg(ev, args, 0);
  const ValueVec* elements = expect_array(ev, values, "avg");
  if (!elements) return Value();
  const std::optional<NumberSum> sum = sum_numbers(ev, "avg", *elements, direct);
  if (!sum) return Value();
  // Only the numeric elements counted; an array of nulls or strings gives this diagnostic and
  // null.
  if (sum->count == 0) {
    ev.push_error("avg: no numeric elements");
    return Value();
  }
  return mean(ev, "avg", *sum);
}

Value builtin_min(Evaluator& ev, const CallArgs& args) { return min_max(ev, args, "min", true); }

Value builtin_max(Evaluator& ev, const CallArgs& args) { return min_max(ev, args, "max", false); }

}  // namespace zux::builtins
