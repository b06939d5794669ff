// Evaluation value glue: how stored JSON enters expression evaluation, and the one-off evaluation
// of an expression text with a parse failure turned into a diagnostic.
//
// `json_to_zux_value` tags a date-typed string as a `$type` "date" object, tags every
// money-shaped object (an "amount" and a "currency" but no "$type") as "money", and decodes the
// result with `zux::json_to_value`. `json_to_zux_untyped` is the same without a dataType (screener
// answers, instances, assembled repeat instances).
//
// It also reads the Definition's variable records and bind paths, and answers the keyed lookups
// into the bind index.
//
// Nothing here fails: conversions always give a value, and an expression that does not parse
// gives Null with one error diagnostic. The JSON walks are iterative, so any depth is safe.
// Every expression runs with the evaluator's finite default budgets (`zux::EvalOptions`); within
// one Definition evaluation every expression also draws on the call's shared `StepBudget`, its
// steps and the bytes the call has not kept, and what the call keeps is charged to it.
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

#include "quorvane/answer_values.h"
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

// What `tag_date_string`, then `tag_money_objects`, then `zux::json_to_value` give, read
// without copying the value.
zux::Value json_to_zux_value(const boost::json::value& value,
                             std::optional<std::string_view> data_type);

// `json_to_zux_untyped` and `tag_money_objects` (money answers read as money) are
// quorvane/answer_values.h's.

// The JSON that the evaluation stores for `value` (a calculated, default or initial value, a
// variable, a shape's context value): null, with `value` itself made null, when the value holds
// more than `max_depth` levels of arrays and objects (EvalInputs::max_value_depth). Such a value
// comes only from calculations that nest their own results again and again; the evaluation goes
// on with null in its place.
boost::json::value stored_json(zux::Value& value, std::size_t max_depth);

// The steps every expression of one Definition evaluation shares, with the walks' own work
// (calculation runs, stored values, instance objects, rows entered). A call whose calculations
// never settle runs each calculation about 400 times (two passes, two phases of up to
// `kMaxCalculationRuns` walks), so per-expression budgets alone would let a small hostile
// Definition take hours; the shared budget bounds the whole call. One per-expression budget: a
// step costs from about 2 ns (nested predicates) to about 45 ns (calculations in rows of nested
// groups), measured on forms that spend them all, so a call that spends every step ends within
// a few seconds, while real forms spend far less (a 10,000-field
// form with a 100-row repeat, about 3,000,000 steps; 10,000 rows of five fields with two
// calculations each, about 25,000,000). The mapping, migration and Screener calls keep
// `zux::kDefaultCallSteps`.
inline constexpr std::uint64_t kDefaultCallSteps = zux::kDefaultMaxSteps;
static_assert(kDefaultCallSteps == 100'000'000, "the README's Limits table names the budget");

// The bytes one Definition evaluation may hold: what it keeps together with what the expression
// running at the time charges. The same as one expression's own budget: a real form keeps a few
// megabytes (a 10,000-field form with a 100-row repeat, about 1 MB; 10,000 rows with per-row
// calculations, about 25 MB), while a value that grows on every walk, or a chain of variables
// that each double the last, stops here instead of taking the machine's memory.
inline constexpr std::uint64_t kDefaultCallAlloc = zux::kDefaultMaxAlloc;

// The diagnostic a Definition evaluation gives once, at the item during which its steps or its
// bytes ran out: from there on its expressions were cut (null; a calculation, a variable or a
// default whose run the spent steps cut keeps what its last complete run gave, null when it had
// none), so a caller can tell cut values from computed ones.
inline constexpr std::string_view kCallStepsSpentText =
    "budget exceeded (call steps): the expressions of one call share 100,000,000 steps";
inline constexpr std::string_view kCallAllocSpentText =
    "budget exceeded (call alloc): the values of one call share 1 GiB";
static_assert(kDefaultCallAlloc == std::uint64_t{1} << 30U, "kCallAllocSpentText names the bytes");

// What keeping a value charges, as a multiple of its kept size (`kept_size`). The call holds
// what it keeps several times over (the stored JSON, the expression host's value, in repeat rows
// also the row's field and its instance object, the result document) in nodes of 24 to 40 bytes
// each: a kept value takes up to about eight times its kept size.
inline constexpr std::uint64_t kKeptCopies = 8;

// What one array or object counts in a kept size besides its elements or members: each copy of
// it holds a record of its own (a shared block and its element table, a JSON array or object
// header), which the evaluator's charge of a built value leaves out. A value that nests a
// one-element array in another again and again takes about this much per level in each copy.
inline constexpr std::uint64_t kKeptContainerBytes = 64;

// The size of `value` as the evaluator charges a built value (`zux::Evaluator::value_alloc_size`:
// 16 bytes per number or element, texts by their length, 40 bytes plus the key per member), plus
// `kKeptContainerBytes` per array and object, nested ones included. The walk stops once the total
// exceeds `limit` (the result is then some number above it), so a value whose shared parts stand
// for an exponentially large one is never walked in full. Iterative: any depth is safe.
std::uint64_t kept_size(const zux::Value& value, std::uint64_t limit);

// What a calculation's run counts for its stored value, besides its expression's steps: storing
// it walks the whole value several times (its JSON copy is made and compared with the one it
// replaces, the expression host's field, the repeat row's member and the row's instance object
// are each converted or compared again, and the row's member again as the walk enters the next
// row). Those walks take about as long per `kStoredBytesPerStep` bytes of the value's kept size
// as a node evaluation takes: a nested array or object counts about twenty steps per level, a
// number four, so a value that grows on every walk spends the call's steps as fast as its work
// grows.
inline constexpr std::uint64_t kStoredBytesPerStep = 1;

// The steps of storing a value whose keep charge (`StepBudget::keep_charge`) is `keep_charge`.
inline std::uint64_t stored_value_steps(std::uint64_t keep_charge) {
  return keep_charge / kKeptCopies / kStoredBytesPerStep;
}

// What remains of one call's step and alloc budgets. Not thread-safe; one per call.
//
// Steps: those of `zux::CallSteps`, which every call that evaluates expressions shares. They
// pay for work done: work taken as it was instead of being done again (a calculation's run whose
// reads all stand, a variable ordering or a last pass that would repeat an earlier one) is not
// charged again, since charging it would cut, and so lose, results the call already has.
//
// Bytes: what the call keeps is charged `kKeptCopies` times its size: every value a calculation
// stores, for as long as it stays stored (the value it replaces is given back), and for good
// every default or initial value stored, every variable's value (on every ordering that
// evaluates it; one that takes the ordering before as it was keeps nothing again), every shape
// context value and interpolated text. Each expression may charge the smaller of its own alloc
// limit and what is not kept; what it charged is given back when it ends. When an expression passes an allowance that the call lowered, or a value to keep
// does not fit, the call's bytes are spent: that value is cut (null, or a segment left as
// written), and every further expression ends at once with "budget exceeded (alloc)", exactly as
// an expression that exhausts its own alloc budget does.
class StepBudget : public zux::CallSteps {
 public:
  explicit StepBudget(std::uint64_t total = kDefaultCallSteps,
                      std::uint64_t bytes = kDefaultCallAlloc)
      : zux::CallSteps(total), bytes_(bytes) {}

  // The bytes not kept yet; 0 once they are spent.
  std::uint64_t room() const { return spent_ ? 0 : bytes_ - kept_; }
  // The alloc limit of the next expression whose own limit is `own`.
  std::uint64_t alloc_allowance(std::uint64_t own = zux::kDefaultMaxAlloc) const {
    return own < room() ? own : room();
  }
  // After an expression that was allowed `allowed` bytes of its own `own` charged `charged`.
  void charged(std::uint64_t charged, std::uint64_t allowed, std::uint64_t own) {
    note_need(charged);
    if (charged > allowed && allowed < own) spent_ = true;
  }
  // What keeping `value` charges; past `room()` when it does not fit. The value is sized no
  // further than that, so one whose shared parts stand for an exponentially large value is never
  // walked in full.
  std::uint64_t keep_charge(const zux::Value& value) const {
    const std::uint64_t limit = room() / kKeptCopies;
    const std::uint64_t size = kept_size(value, limit);
    return size > limit ? kUnfit : size * kKeptCopies;
  }
  // Keeps a value whose `keep_charge` is `charge`: false, and the bytes are spent, when it does
  // not fit.
  bool keep(std::uint64_t charge) {
    if (spent_ || charge > bytes_ - kept_) {
      spent_ = true;
      return false;
    }
    kept_ += charge;
    if (kept_ > high_) high_ = kept_;
    return true;
  }
  bool keep(const zux::Value& value) { return keep(keep_charge(value)); }
  // Gives back the charge of a kept value the call no longer holds (one a calculation replaced).
  void release(std::uint64_t charge) { kept_ -= charge < kept_ ? charge : kept_; }
  // Keeps a text of `length` bytes.
  bool keep_text(std::uint64_t length) {
    return keep(length > room() / kKeptCopies ? kUnfit : length * kKeptCopies);
  }
  bool alloc_spent() const { return spent_; }
  std::uint64_t kept() const { return kept_; }

  // The most the call held at once: what it kept together with what the expression running
  // then was charged.
  std::uint64_t most_held() const { return high_; }

  // Where the call is: the path of the item (or shape target, or row) whose expressions run
  // while a `Here` lives, so that the call can tell where its steps or bytes ran out. Nested
  // `Here`s stand for the innermost; the path is borrowed for the `Here`'s life.
  class Here {
   public:
    Here(StepBudget* budget, std::string_view path) : budget_(budget) {
      if (budget_) before_ = std::exchange(budget_->at_, path);
    }
    Here(const Here&) = delete;
    Here& operator=(const Here&) = delete;
    ~Here() {
      if (budget_) budget_->at_ = before_;
    }

   private:
    StepBudget* budget_;
    std::string_view before_;
  };
  // Notes, once, that the call's steps or bytes are spent, with where the call was.
  void note_ran_out() {
    if (ran_out_ || !(spent() || spent_)) return;
    ran_out_ = true;
    ran_out_of_steps_ = spent();
    ran_out_at_.assign(at_);
  }
  // Whether the call's steps or bytes ran out (`note_ran_out`), of which, and where.
  bool ran_out() const { return ran_out_; }
  bool ran_out_of_steps() const { return ran_out_of_steps_; }
  const std::string& ran_out_at() const { return ran_out_at_; }

 private:
  // Records that `need` bytes above what is kept were held at once (an expression's charge).
  void note_need(std::uint64_t need) {
    const std::uint64_t at = need > ~kept_ ? ~std::uint64_t{0} : kept_ + need;
    if (at > high_) high_ = at;
  }

  static constexpr std::uint64_t kUnfit = ~std::uint64_t{0};  // a charge that never fits
  std::uint64_t bytes_;
  std::uint64_t kept_ = 0;
  std::uint64_t high_ = 0;  // the most kept plus charged at once
  bool spent_ = false;
  std::string_view at_;
  bool ran_out_ = false;
  bool ran_out_of_steps_ = false;
  std::string ran_out_at_;
};

// `value`, converted from a stored value, with the steps of that conversion spent from `budget`
// (when given): as many as storing it counts (`stored_value_steps`). For a conversion made for
// each of many expressions (a shape's `$`), which would otherwise take time in proportion to the
// stored values without counting.
zux::Value converted_within(zux::Value value, StepBudget* budget);

// `value` when `budget` (if any) keeps it, else null: the value cut.
zux::Value kept_value(zux::Value value, StepBudget* budget);
// The same as JSON: the value's JSON copy is made only once it is kept.
boost::json::value kept_json(const zux::Value& value, StepBudget* budget);

// `zux::evaluate` with `options.max_steps` and `options.max_alloc` lowered to what `budget`
// allows, the steps used then spent from it and its charge noted. Once the budget's bytes are
// spent the expression is not walked: it ends as one that exhausts its alloc budget at its first
// node (one step, the diagnostic "budget exceeded (alloc)", null). A null budget evaluates with
// `options` as they are.
zux::EvalOutcome evaluate_within(const zux::Expr& expr, const zux::EvalHost& host,
                                 zux::EvalOptions options, StepBudget* budget);

// Parses `source` and evaluates it against `host` with `functions` (may be null), no trace,
// the evaluator's default budgets (within `budget` when given) and no deadline. A parse failure
// gives Null and the single error diagnostic "ZUX parse error in constraint: parse error:
// {message}" (no code, span or kind).
zux::EvalOutcome evaluate_constraint_expression(std::string_view source,
                                                zux::FunctionHost* functions,
                                                const zux::EvalHost& host,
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
  std::size_t order = 0;  // the bind's place among the Definition's binds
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

}  // namespace quorvane::eval
