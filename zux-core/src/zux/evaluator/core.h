// The tree-walking evaluator of the expression language, and the operators it applies to values.
//
// `evaluate` walks one parsed tree against an evaluation host and gives the value with the list of
// diagnostics. Evaluation never fails as a whole: every problem (a type mismatch, an unknown
// function, a bad index, division by zero, too deep a nesting, an exhausted budget) appends a
// diagnostic and makes the offending sub-expression null, and the walk carries on with that null.
//
// Bounds: at most `kMaxEvalDepth` node evaluations are open at once (the walk's recursion is
// bounded by it); three optional budgets (node steps, charged bytes, a monotonic deadline) bound
// the work of an expression from outside. The step and alloc budgets default to finite limits
// (`kDefaultMaxSteps`, `kDefaultMaxAlloc`), so an expression of a few hundred bytes cannot take
// unbounded time or memory (a chain of `let` bindings that doubles a text, an array or an object
// at every level; predicates nested over a large array; a long text scanned once per element);
// references to large values count extra steps by their size, a wildcard that maps the elements
// of an array to a part of each counts a step per element, builtins and operators count the work
// they do besides their node (each element an aggregate reads, each decimal digit exact
// arithmetic works through, a fixed count for the builtins whose calls take many nodes' time), so
// that a step takes about as long as a node evaluation whatever the expression repeats, and a
// trace's steps are charged
// to the alloc budget at the size of every copy the caller makes of them (the trace ends with
// the step that would pass the budget, so it never holds more). An evaluation also polls for an
// interrupt of the call (qv/platform/interrupt.h) when it starts, every `kInterruptPollSteps`
// steps and after building a large value; once the call is interrupted the walk ends as one whose
// budget is spent ("budget exceeded (interrupted)", value null), and the caller discards the
// call's result. The deadline is read
// from the steady (monotonic) clock, never from the wall clock, and only when one is set; no
// caller in this system sets one. A thread whose stack cannot hold `kMaxEvalDepth` levels ends
// the walk where its stack runs short (qv/platform/stack.h), with the depth diagnostic.
//
// The builtins (builtins/) are handed each call with its unevaluated arguments and use the
// services of `Evaluator` below. The tree, the host and the function host are borrowed for the
// duration of one `evaluate` call and only read.
//
// Users: the Python expression functions, the mapping engine, response migration and the
// evaluation engine (binds, shapes, variables, initial values, interpolation, screeners).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/platform/interrupt.h"
#include "zux/error.h"
#include "zux/host.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace zux {

namespace detail {
class SegmentList;
}  // namespace detail
namespace builtins {
class RegexCache;
}  // namespace builtins

// All bits set: a step or alloc budget that is never exceeded in practice.
inline constexpr std::uint64_t kUnlimitedBudget = std::numeric_limits<std::uint64_t>::max();
// Node evaluations that may be open at once; the next one is refused with a diagnostic.
inline constexpr std::size_t kMaxEvalDepth = 128;
// The diagnostic of a walk that went deeper than `kMaxEvalDepth` or than the thread's stack
// holds: its value is null.
inline constexpr std::string_view kEvalDepthExceeded = "expression evaluation depth exceeded";
// Steps between two polls for an interrupt: a fraction of a millisecond. The poll itself is
// folded into the step budget's check, so a node pays no more than it did without it.
inline constexpr std::uint64_t kInterruptPollSteps = 4096;
// What one evaluation counts as work when it starts (interrupt.h), and the charged size from which
// a built value polls for an interrupt by its size.
inline constexpr std::uint64_t kEvaluationPollWork = 16;
inline constexpr std::uint64_t kInterruptPollBytes = std::uint64_t{1} << 16;
// Default budgets of one evaluation. They bound what an expression of a few hundred bytes can
// demand (a `let` chain that doubles a text or an array at every level, predicates nested over
// a large array, a long text scanned once per element) while leaving room for real work: nested
// predicates over a few thousand elements, a trace of a predicate over a few hundred thousand,
// texts of tens of megabytes.
// A hundred million node evaluations: several seconds of CPU at most.
inline constexpr std::uint64_t kDefaultMaxSteps = 100'000'000;
// One GiB charged. A built value is charged its whole size, nested values included (values
// share their arrays and objects, so only the whole size bounds what converting the result
// into JSON or Python objects takes); a gigabyte of live data fits, while a `let` chain that
// doubles a value stops long before it exhausts a machine's memory.
inline constexpr std::uint64_t kDefaultMaxAlloc = std::uint64_t{1} << 30;
// A reference (a field, a let name, a context value, a postfix access) that yields a large value
// also counts one step per this many bytes of the value's charged size: the builtins and
// operators do work in proportion to the values they read, and a reference is the only way to
// read the same large value again and again (a predicate over an array that scans a long text
// on every element) without building it anew. A reference whose wildcard maps an array
// (`$g[*].a`) counts a step per element mapped, before mapping, and its read charge only where
// it exceeds those.
inline constexpr std::uint64_t kReadBytesPerStep = 64;
// Sizing a built value (its alloc charge) counts a step per this many elements and members it
// walks, as reading counts one per `kReadBytesPerStep` bytes (16 or more per element).
inline constexpr std::uint64_t kSizedElementsPerStep = 4;
// Exact-decimal arithmetic works through decimal digits one at a time wherever a result leaves
// the 96-bit, 28-place form: a sum or product that must drop fractional digits to fit divides its
// wide result by ten once per digit dropped (and once more to round), a quotient is found one
// digit at a time, a remainder of operands whose scales lie apart is scaled a digit at a time.
// Each such digit takes about as long as a node evaluation, so each counts one step besides the
// node (`Evaluator::charge_decimal`); arithmetic on numbers of a few digits counts nothing more.
enum class DecimalOp { Sum, Product, Quotient, Remainder };
// The steps an operation on `a` and `b` took beyond its node, given its result (nullptr when it
// overflowed: it then tried every digit count down to none, rounding at each).
std::uint64_t decimal_steps(DecimalOp op, const Decimal& a, const Decimal& b,
                            const Decimal* result);
// Every element an aggregate builtin reads (`sum`, `avg`, `min`, `max`, `count`, `selected`, the
// money sums, and the elements a `...Where` form sums or compares once its predicate kept them)
// counts this many steps: the work on each takes about as long as a node evaluation, and a
// reference gives the aggregate an array of any length for a step per 64 bytes of it. The
// predicate forms count the predicate's nodes per element besides.
inline constexpr std::uint64_t kAggregateElementSteps = 1;
// What one diagnostic counts besides its node: formatting its message and keeping it take about
// as long as this many node evaluations. It is also charged to the alloc budget at its size (its
// record and its message), so an expression that reports an error for every element it visits,
// again and again (a predicate over a column inside a predicate over it), ends at its budgets
// instead of holding a diagnostic per visit.
inline constexpr std::uint64_t kDiagnosticSteps = 32;
// What one trace step is charged to the alloc budget on top of the values it holds: the step
// itself, its JSON object and the dict it becomes for the caller take about a kilobyte.
inline constexpr std::uint64_t kTraceStepCharge = 1024;

using MonotonicClock = std::chrono::steady_clock;

struct EvalOptions {
  FunctionHost* function_host = nullptr;         // borrowed; consulted for non-builtin names
  std::vector<TraceStep>* trace_sink = nullptr;  // when set, receives the trace (replacing)
  std::uint64_t max_steps = kDefaultMaxSteps;    // node evaluations allowed
  std::uint64_t max_alloc = kDefaultMaxAlloc;    // bytes that may be charged
  std::optional<MonotonicClock::time_point> deadline;
};

struct EvalOutcome {
  std::vector<Diagnostic> diagnostics;  // in the order they were appended
  Value value;                          // null when a budget was exhausted
  // Steps the walk counted against `max_steps`: node evaluations plus the extra steps of large
  // reads (saturating). Past `max_steps` when the step budget was exhausted, so a caller that
  // shares one budget among several evaluations can subtract it from what remains.
  std::uint64_t steps = 0;
  // Bytes the walk charged against `max_alloc` (saturating; past it when the alloc budget was
  // exhausted). What an evaluation charges it holds at most while it runs, so a caller that
  // lends several evaluations one allowance can tell how much of it each needed.
  std::uint64_t alloc = 0;
};

// Evaluates `expr` against `host`. Never fails.
EvalOutcome evaluate(const Expr& expr, const EvalHost& host, const EvalOptions& options = {});

// The steps that every expression of one call shares: a Definition evaluation, a mapping, a
// response migration, a Screener evaluation. Per-expression budgets alone bound each expression,
// not their number: a document of a few hundred expressions, each near its own limit, would run
// for many minutes. Ten per-expression budgets: tens of seconds of CPU at most, where real
// documents spend a small fraction of one.
inline constexpr std::uint64_t kDefaultCallSteps = 10 * kDefaultMaxSteps;

// What a call whose shared steps ran out reports (a mapping's diagnostic, a Screener phase's
// warning, the error of a response migration): the expressions from there on gave null.
inline constexpr std::string_view kCallStepsSpent =
    "budget exceeded (call steps): the expressions of one call share 1,000,000,000 steps";
static_assert(kDefaultCallSteps == 1'000'000'000, "kCallStepsSpent names the budget");

// What remains of a call's shared steps. Each expression runs with the smaller of its own step
// limit and what remains, and what it used is then taken off; once nothing remains every further
// expression ends at its first node with "budget exceeded (steps)", exactly as an expression
// that exhausts its own budget does. Not thread-safe; one per call.
//
// Spending is also where the walks around the expressions (the rows of a Definition, a mapping's
// rules) poll for an interrupt of the call (qv/platform/interrupt.h), with the steps they spent
// as their work: once the call is interrupted nothing remains, so every later expression ends at
// once and the walks pass on as they do when the steps run out (the call's results are dropped).
class CallSteps {
 public:
  explicit CallSteps(std::uint64_t total = kDefaultCallSteps) : remaining_(total) {}
  // The step limit of the next expression whose own limit is `own`.
  std::uint64_t allowance(std::uint64_t own = kDefaultMaxSteps) const {
    return own < remaining_ ? own : remaining_;
  }
  void spend(std::uint64_t steps) {
    remaining_ = steps < remaining_ ? remaining_ - steps : 0;
    if (qv::platform::interrupt_requested(steps)) remaining_ = 0;
  }
  std::uint64_t remaining() const { return remaining_; }
  // Whether the call's steps are spent: an expression ran into the call's limit (not only its own).
  bool spent() const { return remaining_ == 0; }

 private:
  std::uint64_t remaining_;
};

// `evaluate` with `options.max_steps` lowered to what `steps` allows, and the steps used then
// spent from it.
EvalOutcome evaluate(const Expr& expr, const EvalHost& host, EvalOptions options, CallSteps& steps);

// The state of one evaluation, and the services the builtins use while it runs. Created only by
// `evaluate`; not copyable (it holds the borrowed host and the open scopes of a running walk).
class Evaluator {
 public:
  Evaluator(const EvalHost& host, const EvalOptions& options);
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Evaluates one node: depth check, step count, budgets, then the node's rule.
  Value eval(const Expr& expr);

  // Diagnostics, each counted and charged as `kDiagnosticSteps` says.
  void push_diagnostic(Diagnostic diagnostic);
  void push_error(std::string message);
  void push_coded_error(std::string code, std::string message);
  // "{fn}: expected {expected}, got {got}" with the kind TypeMismatch.
  void type_error(std::string_view fn_name, std::string_view expected, std::string_view got);

  // Counts `steps` of work in proportion to the data (saturating) before it is done; false, after
  // reporting "budget exceeded (steps)" once, when that passes the step budget.
  bool charge_steps(std::uint64_t steps);
  // Counts the digit work of an exact-decimal operation once it is done (`decimal_steps`); false
  // as `charge_steps` when that passes the step budget.
  bool charge_decimal(DecimalOp op, const Decimal& a, const Decimal& b, const Decimal* result) {
    const std::uint64_t steps = decimal_steps(op, a, b, result);
    return steps == 0 || charge_steps(steps);
  }
  // The steps that may still be counted before the step budget is exceeded (0 once it is).
  std::uint64_t step_room() const { return steps_ >= max_steps_ ? 0 : max_steps_ - steps_; }

  // Alloc budget. `charge_alloc` adds (saturating) and reports "budget exceeded (alloc)" once.
  void charge_alloc(std::uint64_t bytes);
  // The charge of a freshly built string, array or object: charges its size and gives false (the
  // caller then yields null instead of the value) when the budget is exceeded. With
  // `count_walk` the elements and members sizing walked also count steps
  // (`kSizedElementsPerStep`): for builders that count no work of their own (literals).
  bool charge_built(const Value& value, bool count_walk = false);
  // Whether the alloc budget is finite, and the bytes that may still be charged before it is
  // exceeded (0 once it is).
  bool alloc_limited() const { return max_alloc_ != kUnlimitedBudget; }
  std::uint64_t alloc_room() const {
    return alloc_used_ >= max_alloc_ ? 0 : max_alloc_ - alloc_used_;
  }
  // The bytes a value is charged: 0 null/boolean, 16 number, text length, 32 date/money, arrays
  // 16 per element plus the elements, objects 40 per entry plus key lengths and values.
  static std::uint64_t value_alloc_size(const Value& value);
  // The same size, except that the walk stops as soon as the total exceeds `limit` (the result is
  // then some number above `limit`): values may share their arrays and objects, so a small tree
  // can stand for an exponentially large value, and charging one must not walk all of it.
  static std::uint64_t value_alloc_size(const Value& value, std::uint64_t limit);
  // The same, adding to `elements` the elements and members the sizing walked.
  static std::uint64_t value_alloc_size(const Value& value, std::uint64_t limit,
                                        std::uint64_t& elements);

  // Trace.
  bool tracing() const { return trace_.has_value(); }
  void record_step(TraceStep step);

  // Let scopes: one binding each, innermost last.
  void push_scope(std::string_view name, Value value);
  void pop_scope();

  // The argument reader of the builtins (through the call-argument cache of a traced call).
  Value read_call_arg(ExprList args, std::size_t i);

  // The diagnostics appended so far, in order.
  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }

  const EvalHost& host() const { return host_; }
  // The compiled patterns of `matches` for this evaluation: empty until that builtin first fills
  // it, dropped with the evaluator.
  std::shared_ptr<builtins::RegexCache>& regex_cache() { return regex_cache_; }
  FunctionHost* function_host() const { return function_host_; }

  // Operators on two evaluated values (arithmetic, concatenation, ordering; never Eq, NotEq, And
  // or Or). A null operand gives null without a diagnostic.
  Value eval_binary_values(BinaryOperator op, const Value& left, const Value& right);
  // Equality: a boolean, or null after "cannot compare {} with {}" for different non-null kinds.
  Value eval_equality(const Value& left, const Value& right);
  // The least (want_min) or greatest of one or more values of one comparable kind, the earliest
  // among equals; nullptr after "{fn}: mixed types". Borrows from `values`.
  const Value* same_type_min_max(std::string_view fn_name, const std::vector<const Value*>& values,
                                 bool want_min);

 private:
  friend EvalOutcome evaluate(const Expr&, const EvalHost&, const EvalOptions&);

  struct Scope {
    std::string_view name;
    Value value;
  };
  struct CallArgFrame {
    const ExprPtr* call;  // identity: the argument list of the call node
    std::vector<std::optional<Value>> slots;
  };
  enum class Order { Less, Equal, Greater };

  // One open node level for as long as it lives (the node's rule runs inside it).
  class NodeLevel {
   public:
    explicit NodeLevel(std::size_t& depth) : depth_(depth) { ++depth_; }
    NodeLevel(const NodeLevel&) = delete;
    NodeLevel& operator=(const NodeLevel&) = delete;
    ~NodeLevel() { --depth_; }

   private:
    std::size_t& depth_;
  };

  Value eval_node(const Expr& expr);
  // Appends `diagnostic` with its step count and alloc charge.
  void keep_diagnostic(Diagnostic diagnostic);
  // Past `next_check_`: "steps" when the step budget is spent, else a poll for an interrupt
  // ("interrupted" when the call was) that sets the next check; empty when the walk goes on.
  std::string_view check_steps();
  // A reference's value, with the read charge of its size (`charge_read`).
  Value read_field_ref(const std::string_view* root, std::span<const RefSegment> segments);
  Value read_node(const Expr& expr);
  const Value* find_scope(std::string_view name) const;

  Value eval_field_ref(const std::string_view* root, std::span<const RefSegment> segments);
  Value resolve_field_ref(const std::string_view* root, std::span<const RefSegment> segments);
  // For a reference whose field answered null and whose segments from `rest` on hold an index:
  // the host's answer for the flattened path ("group[2]", "field"), when that is not null.
  std::optional<Value> resolve_flattened(std::string_view root,
                                         std::span<const RefSegment> segments,
                                         std::size_t rest);
  Value eval_postfix_node(const node::Postfix& postfix);
  Value eval_context_ref(const node::ContextRef& ref, const detail::SegmentList& extra);
  Value apply_segments(Value&& value, const detail::SegmentList& segments);
  Value apply_segments(const Value& value, const detail::SegmentList& segments);
  Value apply_segments_from(const Value& value, const detail::SegmentList& segments,
                            std::size_t first);
  Value eval_unary(const node::Unary& unary);
  Value negate(const Value& value);
  Value eval_binary(const node::Binary& binary);
  // `==` or `!=` on two evaluated values.
  Value equality_op(BinaryOperator op, const Value& left, const Value& right);
  Value eval_logical(const node::Binary& binary, bool is_and);
  Value eval_membership(const node::Membership& membership);
  Value eval_conditional(const Expr& condition, const Expr& then_branch, const Expr& else_branch);
  Value eval_let(const node::Let& let);
  Value eval_call(const node::FunctionCall& call);

  Value arithmetic(BinaryOperator op, const Value& left, const Value& right);
  Value divide(const Value& left, const Value& right);
  Value modulo(const Value& left, const Value& right);
  Value concat(const Value& left, const Value& right);
  Value ordering(BinaryOperator op, const Value& left, const Value& right);
  std::optional<Order> compare(const Value& left, const Value& right);

  const EvalHost& host_;
  FunctionHost* function_host_;
  std::vector<Diagnostic> diagnostics_;
  // The let bindings in scope, innermost last. Most expressions open a few at most: those are
  // held in place (an evaluation allocates nothing for them), any beyond in `more_scopes_`.
  static constexpr std::size_t kScopesInPlace = 4;
  std::array<Scope, kScopesInPlace> scopes_in_place_;
  std::vector<Scope> more_scopes_;
  std::size_t scope_count_ = 0;
  std::vector<CallArgFrame> call_frames_;
  std::optional<std::vector<TraceStep>> trace_;
  // Adds the read charge of a referenced value (`kReadBytesPerStep`) to the step count, less the
  // `mapped` steps the wildcard mappings that built it already counted.
  void charge_read(const Value& value, std::uint64_t mapped);
  std::uint64_t max_steps_;
  std::uint64_t max_alloc_;
  std::optional<MonotonicClock::time_point> deadline_;
  std::size_t depth_ = 0;
  // A frame at or below this address may not open another node (0: the stack's extent is
  // unknown). Set once per evaluation from the thread's stack room, so each node compares one
  // address instead of asking for the room again.
  std::uintptr_t stack_floor_ = 0;
  std::uint64_t steps_ = 0;
  // The steps the wildcard mappings of the read being made counted (see `charge_read`).
  std::uint64_t mapped_steps_ = 0;
  // The step count past which the next node checks the step budget and polls for an interrupt:
  // never past `max_steps_`.
  std::uint64_t next_check_ = 0;
  std::uint64_t alloc_used_ = 0;
  bool exhausted_ = false;
  std::shared_ptr<builtins::RegexCache> regex_cache_;
};

// The operator's text in messages and traces: "+", "-", ..., "and", "or".
std::string_view binary_op_text(BinaryOperator op);

// Seconds since 1970-01-01T00:00:00 of a date (its midnight) or date-time.
std::int64_t date_epoch_seconds(const DateValue& date);

// Whether a call of this name records a FunctionCalled step when tracing (26 names).
bool is_traced_call(std::string_view name);

}  // namespace zux
