#include "zux/evaluator/core.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "qv/platform/decimal.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/stack.h"
#include "qv/platform/unicode.h"
#include "zux/evaluator/builtins/dates.h"
#include "zux/evaluator/builtins/dispatch.h"

namespace zux {
namespace detail {

// A list of reference segments that may be the concatenation of two lists (a postfix chain's
// inner and outer segments), read by position without copying the segments.
class SegmentList {
 public:
  SegmentList() = default;
  explicit SegmentList(std::span<const RefSegment> direct) : direct_(direct) {}
  explicit SegmentList(std::span<const RefSegment* const> indirect) : indirect_(indirect) {}

  std::size_t size() const { return direct_.size() + indirect_.size(); }
  bool empty() const { return size() == 0; }
  const RefSegment& operator[](std::size_t i) const {
    return i < direct_.size() ? direct_[i] : *indirect_[i - direct_.size()];
  }

 private:
  std::span<const RefSegment> direct_;
  std::span<const RefSegment* const> indirect_;
};

}  // namespace detail

namespace {

using detail::SegmentList;
using qv::platform::Decimal;
using qv::platform::DecimalError;

constexpr std::string_view kDepthExceeded = kEvalDepthExceeded;

// The texts of a host path: kept inline for the usual short paths, so resolving a reference
// allocates nothing of its own.
class PathBuffer {
 public:
  void push_back(std::string_view text) {
    if (size_ < inline_.size()) {
      inline_[size_++] = text;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(text);
    ++size_;
  }
  PathSegments view() const {
    return heap_.empty() ? PathSegments(inline_.data(), size_) : PathSegments(heap_);
  }

 private:
  std::array<std::string_view, 8> inline_{};
  std::vector<std::string_view> heap_;
  std::size_t size_ = 0;
};

bool all_names(const SegmentList& segments) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].kind != RefSegment::Kind::Name) return false;
  }
  return true;
}

bool is_array(const Value& v) { return v.kind() == ValueKind::Array; }

// Dates are equal when their kinds are, and then year, month, day, and for a date-time the time.
bool same_date(const DateValue& a, const DateValue& b) {
  if (a.kind != b.kind || a.year != b.year || a.month != b.month || a.day != b.day) return false;
  return a.kind != DateKind::DateTime ||
         (a.hour == b.hour && a.minute == b.minute && a.second == b.second);
}

}  // namespace

std::string_view binary_op_text(BinaryOperator op) { return binary_operator_text(op); }

std::int64_t date_epoch_seconds(const DateValue& date) {
  std::int64_t seconds = days_from_civil(date.year, date.month, date.day) * 86400;
  if (date.kind == DateKind::DateTime) {
    seconds += static_cast<std::int64_t>(date.hour) * 3600 +
               static_cast<std::int64_t>(date.minute) * 60 + date.second;
  }
  return seconds;
}

bool is_traced_call(std::string_view name) {
  static constexpr std::array<std::string_view, 26> kTraced = {
      "sum",     "avg",     "min",     "max",     "abs",     "trim",     "ceil",
      "count",   "upper",   "lower",   "round",   "floor",   "power",    "empty",
      "length",  "format",  "replace", "matches", "present", "contains", "endsWith",
      "selected", "isNumber", "isString", "substring", "startsWith"};
  return std::find(kTraced.begin(), kTraced.end(), name) != kTraced.end();
}

// ---------------------------------------------------------------------------------------------
// Entry point and per-node bookkeeping.

Evaluator::Evaluator(const EvalHost& host, const EvalOptions& options)
    : host_(host),
      function_host_(options.function_host),
      max_steps_(options.max_steps),
      max_alloc_(options.max_alloc),
      deadline_(options.deadline) {
  if (options.trace_sink) trace_.emplace();
  // A node is refused once its frame lies at or below the floor. The slack covers the frames
  // that lie between a node's frame and where a room check made at that node would measure from,
  // so a node is refused at least as early as asking for the room at every node would refuse it.
  constexpr std::uintptr_t kFrameSlack = 512;
  stack_floor_ = qv::platform::stack_floor(qv::platform::kStackReserve, kFrameSlack);
  // An interrupted call's evaluations stop at their first node; the others poll again after
  // kInterruptPollSteps steps. One poll per evaluation also covers calls that run many short
  // expressions.
  next_check_ = qv::platform::interrupt_requested(kEvaluationPollWork)
                    ? 0
                    : std::min(max_steps_, kInterruptPollSteps);
}

EvalOutcome evaluate(const Expr& expr, const EvalHost& host, const EvalOptions& options) {
  Evaluator ev(host, options);
  Value value = ev.eval(expr);
  if (options.trace_sink) *options.trace_sink = std::move(*ev.trace_);
  EvalOutcome outcome;
  outcome.diagnostics = std::move(ev.diagnostics_);
  outcome.steps = ev.steps_;
  outcome.alloc = ev.alloc_used_;
  if (!ev.exhausted_) outcome.value = std::move(value);
  return outcome;
}

EvalOutcome evaluate(const Expr& expr, const EvalHost& host, EvalOptions options,
                     CallSteps& steps) {
  options.max_steps = steps.allowance(options.max_steps);
  EvalOutcome outcome = evaluate(expr, host, options);
  steps.spend(outcome.steps);
  return outcome;
}

Value Evaluator::eval(const Expr& expr) {
  // The depth check comes first: it counts no step and does not exhaust the evaluation. A
  // thread whose stack cannot hold kMaxEvalDepth levels ends the descent where its stack runs
  // short, with the same diagnostic.
  if (depth_ >= kMaxEvalDepth ||
      reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) <= stack_floor_) {
    push_error(std::string(kDepthExceeded));
    return Value();
  }
  ++steps_;
  if (exhausted_) return Value();
  std::string_view budget;
  if (steps_ > next_check_ && !(budget = check_steps()).empty()) {
    // the step budget is spent, or the call was interrupted
  } else if (alloc_used_ > max_alloc_) {
    budget = "alloc";
  } else if (deadline_ && MonotonicClock::now() >= *deadline_) {
    budget = "deadline";
  }
  if (!budget.empty()) {
    exhausted_ = true;
    push_error(fmt::format("budget exceeded ({})", budget));
    return Value();
  }
  // The commonest nodes go straight to their rule, without the general dispatch; literals and
  // field references open no nested node (the depth is only read by nested nodes). Every branch
  // returns its rule's result as made, so no value moves through a local here.
  switch (expr.kind()) {
    case ExprKind::Number:
      return Value::number(expr.as<node::Number>()->value);
    case ExprKind::FieldRef: {
      const auto* ref = expr.as<node::FieldRef>();
      return read_field_ref(ref->name, ref->segments);
    }
    case ExprKind::Binary: {
      const NodeLevel level(depth_);
      return eval_binary(*expr.as<node::Binary>());
    }
    case ExprKind::Identifier:
    case ExprKind::ContextRef:
    case ExprKind::Postfix: {
      const NodeLevel level(depth_);
      return read_node(expr);
    }
    default: {
      const NodeLevel level(depth_);
      return eval_node(expr);
    }
  }
}

std::string_view Evaluator::check_steps() {
  if (steps_ > max_steps_) return "steps";
  next_check_ =
      max_steps_ - steps_ > kInterruptPollSteps ? steps_ + kInterruptPollSteps : max_steps_;
  // The walk then ends as one whose budget is spent; the caller discards what it gives.
  return qv::platform::interrupt_requested(kInterruptPollSteps) ? "interrupted" : "";
}

Value Evaluator::read_field_ref(const std::string_view* root, std::span<const RefSegment> segments) {
  const std::uint64_t outer = std::exchange(mapped_steps_, 0);
  Value result = eval_field_ref(root, segments);
  charge_read(result, std::exchange(mapped_steps_, outer));
  return result;
}

Value Evaluator::read_node(const Expr& expr) {
  const std::uint64_t outer = std::exchange(mapped_steps_, 0);
  Value result = eval_node(expr);
  charge_read(result, std::exchange(mapped_steps_, outer));
  return result;
}

void Evaluator::charge_read(const Value& value, std::uint64_t mapped) {
  // A scalar, and a text shorter than kReadBytesPerStep, is sized below one step: nothing to add.
  const ValueKind kind = value.kind();
  if (kind != ValueKind::Array && kind != ValueKind::Object &&
      (kind != ValueKind::String || value.as_string().size() < kReadBytesPerStep)) {
    return;
  }
  if (max_steps_ == kUnlimitedBudget || steps_ >= max_steps_) return;
  // Sizing stops past what the remaining steps (and what the mapping counted) can pay for; the
  // next node then exceeds them.
  const std::uint64_t room =
      mapped > kUnlimitedBudget - (max_steps_ - steps_) ? kUnlimitedBudget
                                                        : max_steps_ - steps_ + mapped;
  const std::uint64_t limit =
      room > kUnlimitedBudget / kReadBytesPerStep ? kUnlimitedBudget : room * kReadBytesPerStep;
  const std::uint64_t units = value_alloc_size(value, limit) / kReadBytesPerStep;
  if (units <= mapped) return;
  steps_ = units - mapped > kUnlimitedBudget - steps_ ? kUnlimitedBudget : steps_ + units - mapped;
}

std::uint64_t decimal_steps(DecimalOp op, const Decimal& a, const Decimal& b,
                            const Decimal* result) {
  const std::uint32_t sa = a.scale();
  const std::uint32_t sb = b.scale();
  switch (op) {
    case DecimalOp::Sum:
    case DecimalOp::Product: {
      const std::uint32_t nominal = op == DecimalOp::Sum ? std::max(sa, sb) : sa + sb;
      if (!result) return 3 * std::uint64_t{nominal} + 2;
      // The digits dropped to fit, and the division that rounds.
      const std::uint32_t kept = result->scale();
      return nominal > kept ? nominal - kept + 1 : 0;
    }
    case DecimalOp::Quotient: {
      // Digits found before the quotient reaches scale zero, then the fractional ones.
      const std::int64_t start = std::int64_t{sa} - std::int64_t{sb};
      std::uint64_t digits = start < 0 ? static_cast<std::uint64_t>(-start) : 0;
      const std::int64_t from = std::max<std::int64_t>(start, 0);
      if (result && std::int64_t{result->scale()} > from) {
        digits += static_cast<std::uint64_t>(std::int64_t{result->scale()} - from);
      }
      return digits;
    }
    case DecimalOp::Remainder:
      return sa > sb ? sa - sb : sb - sa;
  }
  return 0;
}

bool Evaluator::charge_steps(std::uint64_t steps) {
  steps_ = steps > kUnlimitedBudget - steps_ ? kUnlimitedBudget : steps_ + steps;
  if (steps_ > max_steps_ && !exhausted_) {
    exhausted_ = true;
    push_error("budget exceeded (steps)");
  }
  return !exhausted_;
}

void Evaluator::keep_diagnostic(Diagnostic diagnostic) {
  // A budget message is appended after the budget is marked spent, so its own charge appends
  // nothing more.
  const std::uint64_t bytes = sizeof(Diagnostic) + diagnostic.message.size() +
                              (diagnostic.code ? diagnostic.code->size() : 0);
  diagnostics_.push_back(std::move(diagnostic));
  steps_ = kDiagnosticSteps > kUnlimitedBudget - steps_ ? kUnlimitedBudget
                                                        : steps_ + kDiagnosticSteps;
  if (max_alloc_ != kUnlimitedBudget) charge_alloc(bytes);
}

void Evaluator::push_diagnostic(Diagnostic diagnostic) { keep_diagnostic(std::move(diagnostic)); }

void Evaluator::push_error(std::string message) {
  Diagnostic d;
  d.message = std::move(message);
  keep_diagnostic(std::move(d));
}

void Evaluator::push_coded_error(std::string code, std::string message) {
  Diagnostic d;
  d.message = std::move(message);
  d.code = std::move(code);
  keep_diagnostic(std::move(d));
}

void Evaluator::type_error(std::string_view fn_name, std::string_view expected,
                           std::string_view got) {
  Diagnostic d;
  d.message = fmt::format("{}: expected {}, got {}", fn_name, expected, got);
  d.kind = TypeMismatch{std::string(fn_name), std::string(expected), std::string(got)};
  keep_diagnostic(std::move(d));
}

void Evaluator::charge_alloc(std::uint64_t bytes) {
  const std::uint64_t room = kUnlimitedBudget - alloc_used_;
  alloc_used_ = bytes > room ? kUnlimitedBudget : alloc_used_ + bytes;
  if (alloc_used_ > max_alloc_ && !exhausted_) {
    exhausted_ = true;
    push_error("budget exceeded (alloc)");
  }
  // A large value took time in proportion to its size to build, whatever the steps say.
  if (bytes >= kInterruptPollBytes && !exhausted_ &&
      qv::platform::interrupt_requested(bytes / qv::platform::kInterruptBytesPerWork)) {
    exhausted_ = true;
    push_error("budget exceeded (interrupted)");
  }
}

bool Evaluator::charge_built(const Value& value, bool count_walk) {
  // With no alloc limit nothing can be exceeded and the charge is unobservable: skip the walk.
  if (max_alloc_ == kUnlimitedBudget) return true;
  // Sizing stops just past the room that is left: whatever lies beyond exceeds the budget anyway.
  std::uint64_t elements = 0;
  charge_alloc(value_alloc_size(value, alloc_room(), elements));
  // The sizing walked every element and member it counted: a literal built around a large value
  // (an array literal holding a column, nested again and again) walks all of it once per level,
  // so with `count_walk` the walk counts as reading does, a step per `kSizedElementsPerStep`
  // elements (the next node reports a budget this passes). Other builders count their own work
  // (a wildcard per element mapped, an operator per element applied).
  if (count_walk) {
    const std::uint64_t units = elements / kSizedElementsPerStep;
    steps_ = units > kUnlimitedBudget - steps_ ? kUnlimitedBudget : steps_ + units;
  }
  return alloc_used_ <= max_alloc_;
}

std::uint64_t Evaluator::value_alloc_size(const Value& value) {
  return value_alloc_size(value, kUnlimitedBudget);
}

namespace {

// The charged size of a scalar; none for an array or object.
std::optional<std::uint64_t> scalar_alloc_size(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
    case ValueKind::Boolean:
      return 0;
    case ValueKind::Number:
      return 16;
    case ValueKind::String:
      return value.as_string().size();
    case ValueKind::Date:
    case ValueKind::Money:
      return 32;
    case ValueKind::Array:
    case ValueKind::Object:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t Evaluator::value_alloc_size(const Value& value, std::uint64_t limit) {
  std::uint64_t elements = 0;
  return value_alloc_size(value, limit, elements);
}

std::uint64_t Evaluator::value_alloc_size(const Value& value, std::uint64_t limit,
                                          std::uint64_t& elements) {
  // A scalar, what most reads give, is sized without the walk's work list.
  if (const std::optional<std::uint64_t> scalar = scalar_alloc_size(value)) return *scalar;
  // An array of scalars (what a wildcard reference gives) is summed in one loop. Sizes only
  // grow, so when the whole sum stays within `limit` the walk below would never have stopped
  // early and gives this very sum; otherwise the walk decides where it stops.
  if (value.kind() == ValueKind::Array) {
    std::uint64_t sum = 0;
    bool flat = true;
    for (const Value& element : value.as_array()) {
      switch (element.kind()) {
        case ValueKind::Null:
        case ValueKind::Boolean:
          sum += 16;
          continue;
        case ValueKind::Number:
          sum += 32;
          continue;
        case ValueKind::String:
          sum += 16 + element.as_string().size();
          continue;
        case ValueKind::Date:
        case ValueKind::Money:
          sum += 48;
          continue;
        default:
          flat = false;
          break;
      }
      break;
    }
    if (flat && sum <= limit) {
      elements += value.as_array().size();
      return sum;
    }
  }
  // Iterative, so values nested deeper than the C++ stack allows are sized safely. Scalar
  // elements and members are added where they are met; only arrays and objects wait on the list.
  std::uint64_t total = 0;
  const auto add = [&total](std::uint64_t n) {
    total = n > kUnlimitedBudget - total ? kUnlimitedBudget : total + n;
  };
  std::vector<const Value*> pending{&value};
  const auto add_element = [&](const Value& element) {
    if (const std::optional<std::uint64_t> scalar = scalar_alloc_size(element)) {
      add(*scalar);
    } else {
      pending.push_back(&element);
    }
  };
  // Values shared many times over can stand for a value far larger than themselves: the walk
  // polls for an interrupt as it goes, and an interrupted call sizes the rest as past any limit.
  std::uint64_t visited = 0;
  while (!pending.empty() && total <= limit) {
    if (++visited == kInterruptPollSteps) {
      visited = 0;
      if (qv::platform::interrupt_requested(kInterruptPollSteps)) return kUnlimitedBudget;
    }
    const Value* v = pending.back();
    pending.pop_back();
    if (const ValueVec* items = v->if_array()) {
      for (const Value& element : *items) {
        if (total > limit) break;
        ++elements;
        add(16);
        add_element(element);
      }
    } else if (const ObjectMap* members = v->if_object()) {
      for (const auto& [key, member] : *members) {
        if (total > limit) break;
        ++elements;
        add(40 + key.size());
        add_element(member);
      }
    }
  }
  return total;
}

namespace {

// The memory that a JSON value recorded in a trace takes before the call returns: the step's
// JSON copy, the copy that flattening tagged values makes, and the Python object built from it
// (a container slot, and the object itself: 32 bytes for a number, a 56-byte header and the
// text for a str, a list with its item table, a dict with its key table and about 100 bytes per
// entry and its key). Allocator overhead is counted in: the memory of the JSON copies is not
// reused for the Python objects, which live in the interpreter's own arenas.
// The copies already exist, so the walk is as long as the copy is large.
std::uint64_t json_alloc_size(const boost::json::value& value) {
  constexpr std::uint64_t kCopies = 2;        // JSON copies alive at once
  constexpr std::uint64_t kJsonSlot = 16;     // one boost::json::value
  constexpr std::uint64_t kPySlot = 8;        // the reference in the enclosing list or dict
  std::uint64_t total = 0;
  const auto add = [&total](std::uint64_t n) {
    total = n > kUnlimitedBudget - total ? kUnlimitedBudget : total + n;
  };
  std::vector<const boost::json::value*> pending{&value};
  while (!pending.empty()) {
    const boost::json::value* v = pending.back();
    pending.pop_back();
    add(kCopies * kJsonSlot + kPySlot);
    if (const auto* text = v->if_string()) {
      add((kCopies + 1) * text->size() + 56);
    } else if (const auto* array = v->if_array()) {
      add(kCopies * 48 + 96);
      for (const boost::json::value& element : *array) pending.push_back(&element);
    } else if (const auto* object = v->if_object()) {
      add(kCopies * 64 + 232);
      for (const auto& member : *object) {
        add((kCopies + 1) * member.key().size() + kCopies * 16 + 100);
        pending.push_back(&member.value());
      }
    } else if (v->is_number()) {
      add(32);
    }
  }
  return total;
}

std::uint64_t trace_step_alloc_size(const TraceStep& step) {
  struct Sizer {
    std::uint64_t operator()(const FieldResolved& s) const {
      return s.path.size() + json_alloc_size(s.value);
    }
    std::uint64_t operator()(const FunctionCalled& s) const {
      std::uint64_t total = s.name.size() + json_alloc_size(s.result);
      for (const boost::json::value& arg : s.args) total += json_alloc_size(arg);
      return total;
    }
    std::uint64_t operator()(const BinaryOp& s) const {
      return json_alloc_size(s.lhs) + json_alloc_size(s.rhs) + json_alloc_size(s.result);
    }
    std::uint64_t operator()(const IfBranch&) const { return 16; }
    std::uint64_t operator()(const ShortCircuit& s) const { return s.op.size() + s.reason.size(); }
  };
  return std::visit(Sizer{}, step);
}

}  // namespace

void Evaluator::record_step(TraceStep step) {
  if (!trace_) return;
  // A trace holds copies of values, one per step: charged like built values so that steps
  // repeated over a large value (a predicate reading it once per element) stay bounded.
  charge_alloc(kTraceStepCharge + trace_step_alloc_size(step));
  // The trace stops at the alloc budget: the step that passes it, and every later one, is
  // dropped with its copies instead of being handed to the caller.
  if (alloc_used_ > max_alloc_) return;
  trace_->push_back(std::move(step));
}

void Evaluator::push_scope(std::string_view name, Value value) {
  if (scope_count_ < kScopesInPlace) {
    Scope& scope = scopes_in_place_[scope_count_];
    scope.name = name;
    scope.value = std::move(value);
  } else {
    more_scopes_.push_back(Scope{name, std::move(value)});
  }
  ++scope_count_;
}

void Evaluator::pop_scope() {
  if (scope_count_ == 0) return;
  --scope_count_;
  if (scope_count_ < kScopesInPlace) {
    // The value goes now, as it would with its scope: a container it shares is unique again.
    scopes_in_place_[scope_count_].value = Value();
  } else {
    more_scopes_.pop_back();
  }
}

const Value* Evaluator::find_scope(std::string_view name) const {
  for (std::size_t i = scope_count_; i-- > 0;) {
    const Scope& scope =
        i < kScopesInPlace ? scopes_in_place_[i] : more_scopes_[i - kScopesInPlace];
    if (scope.name == name) return &scope.value;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Node kinds.

Value Evaluator::eval_node(const Expr& expr) {
  switch (expr.kind()) {
    case ExprKind::Null:
      return Value();
    case ExprKind::Boolean:
      return Value::boolean(expr.as<node::Boolean>()->value);
    case ExprKind::Number:
      return Value::number(expr.as<node::Number>()->value);
    case ExprKind::String: {
      Value v = Value::string(std::string(expr.as<node::String>()->value));
      return charge_built(v) ? v : Value();
    }
    case ExprKind::Date: {
      const std::string_view text = expr.as<node::Date>()->text;
      if (std::optional<DateValue> d = parse_date_literal(text)) return Value::date(*d);
      push_error(fmt::format("invalid date literal '{}'", qv::platform::message_excerpt(text)));
      return Value();
    }
    case ExprKind::DateTime: {
      const std::string_view text = expr.as<node::DateTime>()->text;
      if (std::optional<DateValue> d = parse_datetime_literal(text)) return Value::date(*d);
      push_error(fmt::format("invalid datetime literal '{}'", qv::platform::message_excerpt(text)));
      return Value();
    }
    case ExprKind::Array: {
      const auto& elements = expr.as<node::Array>()->elements;
      ValueVec items;
      items.reserve(elements.size());
      for (const ExprPtr& e : elements) items.push_back(eval(*e));
      Value v = Value::array(std::move(items));
      return charge_built(v, true) ? v : Value();
    }
    case ExprKind::Object: {
      ObjectMap map;
      for (const node::ObjectEntry& entry : expr.as<node::Object>()->entries) {
        object_insert(map, std::string(entry.key), eval(*entry.value));
      }
      Value v = Value::object(std::move(map));
      return charge_built(v, true) ? v : Value();
    }
    case ExprKind::FieldRef: {
      const auto* ref = expr.as<node::FieldRef>();
      return eval_field_ref(ref->name, ref->segments);
    }
    case ExprKind::Identifier: {
      const auto* ref = expr.as<node::Identifier>();
      return eval_field_ref(&ref->name, ref->segments);
    }
    case ExprKind::ContextRef:
      return eval_context_ref(*expr.as<node::ContextRef>(), SegmentList());
    case ExprKind::Unary:
      return eval_unary(*expr.as<node::Unary>());
    case ExprKind::Binary:
      return eval_binary(*expr.as<node::Binary>());
    case ExprKind::Membership:
      return eval_membership(*expr.as<node::Membership>());
    case ExprKind::NullCoalesce: {
      const auto* n = expr.as<node::NullCoalesce>();
      Value left = eval(*n->left);
      if (!left.is_null()) return left;
      return eval(*n->right);
    }
    case ExprKind::Ternary: {
      const auto* n = expr.as<node::Ternary>();
      return eval_conditional(*n->condition, *n->then_branch, *n->else_branch);
    }
    case ExprKind::IfThenElse: {
      const auto* n = expr.as<node::IfThenElse>();
      return eval_conditional(*n->condition, *n->then_branch, *n->else_branch);
    }
    case ExprKind::Let:
      return eval_let(*expr.as<node::Let>());
    case ExprKind::FunctionCall:
      return eval_call(*expr.as<node::FunctionCall>());
    case ExprKind::Postfix:
      return eval_postfix_node(*expr.as<node::Postfix>());
  }
  return Value();
}

// ---------------------------------------------------------------------------------------------
// Field references, postfix access and context references.

Value Evaluator::eval_field_ref(const std::string_view* root, std::span<const RefSegment> segments) {
  Value result = resolve_field_ref(root, segments);
  if (tracing()) {
    std::string path = root ? std::string(*root) : std::string();
    for (const RefSegment& s : segments) {
      switch (s.kind) {
        case RefSegment::Kind::Name:
          if (!path.empty()) path += '.';
          path += s.name;
          break;
        case RefSegment::Kind::Index:
          path += fmt::format("[{}]", s.index);
          break;
        case RefSegment::Kind::Wildcard:
          path += "[*]";
          break;
      }
    }
    record_step(FieldResolved{std::move(path), value_to_json(result)});
  }
  return result;
}

Value Evaluator::resolve_field_ref(const std::string_view* root,
                                   std::span<const RefSegment> segments) {
  const SegmentList all(segments);
  if (!root) {
    if (const Value* bound = find_scope("$")) return apply_segments(*bound, all);
    if (const Value* lent = host_.lend_field({})) return apply_segments(*lent, all);
    return apply_segments(host_.resolve_field({}), all);
  }
  if (const Value* bound = find_scope(*root)) return apply_segments(*bound, all);

  // A root alone, or followed by an index or wildcard, is one path step: the host may lend its
  // value, and only the selected part is copied.
  if (segments.empty() || segments.front().kind != RefSegment::Kind::Name) {
    const std::string_view name = *root;
    const PathSegments one(&name, 1);
    if (!segments.empty() && segments.front().kind == RefSegment::Kind::Index) {
      if (const Value* element = host_.lend_field_element(one, segments.front().index)) {
        return apply_segments(
            *element, SegmentList(std::span<const RefSegment>(segments).subspan(1)));
      }
    }
    const Value* lent =
        !segments.empty() && segments.front().kind == RefSegment::Kind::Index
            ? host_.lend_field_part(one, segments.front().index,
                                    segments.size() > 1 &&
                                            segments[1].kind == RefSegment::Kind::Name
                                        ? std::optional<std::string_view>(segments[1].name)
                                        : std::nullopt)
            : host_.lend_field(one);
    if (lent) {
      if (lent->is_null() && !segments.empty()) {
        if (std::optional<Value> flattened = resolve_flattened(*root, segments, 0)) {
          return std::move(*flattened);
        }
      }
      return apply_segments(*lent, all);
    }
  }

  // The path is the root and the leading names; the rest starts at the first index or wildcard.
  PathBuffer path;
  path.push_back(*root);
  std::size_t rest = 0;
  while (rest < segments.size() && segments[rest].kind == RefSegment::Kind::Name) {
    path.push_back(segments[rest].name);
    ++rest;
  }
  // A root name followed by an index reads only that element (and member) of the field.
  Value answer =
      path.view().size() == 1 && rest < segments.size() &&
              segments[rest].kind == RefSegment::Kind::Index
          ? host_.resolve_field_part(
                path.view(), segments[rest].index,
                rest + 1 < segments.size() && segments[rest + 1].kind == RefSegment::Kind::Name
                    ? std::optional<std::string_view>(segments[rest + 1].name)
                    : std::nullopt)
          : host_.resolve_field(path.view());
  if (answer.is_null() && rest < segments.size()) {
    if (std::optional<Value> flattened = resolve_flattened(*root, segments, rest)) {
      return std::move(*flattened);
    }
  }
  return apply_segments(std::move(answer),
                        SegmentList(std::span<const RefSegment>(segments).subspan(rest)));
}

std::optional<Value> Evaluator::resolve_flattened(std::string_view root,
                                                  std::span<const RefSegment> segments,
                                                  std::size_t rest) {
  const bool has_index = std::any_of(segments.begin() + static_cast<std::ptrdiff_t>(rest),
                                     segments.end(), [](const RefSegment& s) {
                                       return s.kind == RefSegment::Kind::Index;
                                     });
  if (!has_index) return std::nullopt;
  // Hosts that store flattened repeat paths answer "group[2]", "field".
  std::vector<std::string> folded{std::string(root)};
  for (const RefSegment& s : segments) {
    switch (s.kind) {
      case RefSegment::Kind::Name:
        folded.emplace_back(s.name);
        break;
      case RefSegment::Kind::Index:
        folded.back() += fmt::format("[{}]", s.index);
        break;
      case RefSegment::Kind::Wildcard:
        folded.back() += "[*]";
        break;
    }
  }
  std::vector<std::string_view> views(folded.begin(), folded.end());
  Value second = host_.resolve_field(views);
  if (second.is_null()) return std::nullopt;
  return second;
}

Value Evaluator::apply_segments(Value&& value, const SegmentList& segments) {
  if (segments.empty()) return value;
  return apply_segments_from(value, segments, 0);
}

Value Evaluator::apply_segments(const Value& value, const SegmentList& segments) {
  return apply_segments_from(value, segments, 0);
}

// Walks a borrowed value and copies only what is finally selected.
Value Evaluator::apply_segments_from(const Value& value, const SegmentList& segments,
                                     std::size_t first) {
  const Value* current = &value;
  for (std::size_t i = first; i < segments.size(); ++i) {
    const RefSegment& segment = segments[i];
    switch (segment.kind) {
      case RefSegment::Kind::Name: {
        if (current->is_null()) return Value();
        if (current->kind() != ValueKind::Object) {
          push_error(fmt::format("cannot access '{}' on {}",
                                 qv::platform::message_excerpt(segment.name),
                                 current->type_name()));
          return Value();
        }
        const Value* member = current->as_object().get(segment.name);
        if (!member) return Value();
        current = member;
        break;
      }
      case RefSegment::Kind::Index: {
        if (current->is_null()) return Value();
        if (current->kind() != ValueKind::Array) {
          push_error(fmt::format("cannot index into {}", current->type_name()));
          return Value();
        }
        const ValueVec& items = current->as_array();
        if (segment.index == 0 || segment.index > items.size()) {
          push_error(fmt::format("index {} out of bounds (len {})", segment.index, items.size()));
          return Value();
        }
        current = &items[segment.index - 1];
        break;
      }
      case RefSegment::Kind::Wildcard: {
        if (current->is_null()) return Value();
        if (current->kind() != ValueKind::Array) {
          push_error(fmt::format("cannot wildcard on {}", current->type_name()));
          return Value();
        }
        if (i + 1 == segments.size()) return *current;
        // Mapping visits every element: one step each, counted before the work is done.
        if (!charge_steps(current->as_array().size())) return Value();
        mapped_steps_ += current->as_array().size();
        ValueVec mapped;
        mapped.reserve(current->as_array().size());
        // One node maps millions of elements: the walk polls for an interrupt as it goes, and an
        // interrupted call ends it as one whose budget is spent.
        std::uint64_t unpolled = 0;
        for (const Value& element : current->as_array()) {
          mapped.push_back(apply_segments_from(element, segments, i + 1));
          if (++unpolled == kInterruptPollSteps) {
            unpolled = 0;
            if (qv::platform::interrupt_requested(kInterruptPollSteps)) {
              if (!exhausted_) {
                exhausted_ = true;
                push_error("budget exceeded (interrupted)");
              }
              return Value();
            }
          }
        }
        Value v = Value::array(std::move(mapped));
        return charge_built(v) ? v : Value();
      }
    }
  }
  return *current;
}

Value Evaluator::eval_postfix_node(const node::Postfix& postfix) {
  const Expr& base = *postfix.base;
  if (const auto* inner = base.as<node::Postfix>()) {
    // One level of flattening: the inner node's segments followed by this node's.
    std::vector<const RefSegment*> combined;
    combined.reserve(inner->segments.size() + postfix.segments.size());
    for (const RefSegment& s : inner->segments) combined.push_back(&s);
    for (const RefSegment& s : postfix.segments) combined.push_back(&s);
    const SegmentList all{std::span<const RefSegment* const>(combined)};
    const Expr& inner_base = *inner->base;
    if (const auto* ctx = inner_base.as<node::ContextRef>()) return eval_context_ref(*ctx, all);
    return apply_segments(eval(inner_base), all);
  }

  const std::string_view* root = nullptr;
  std::span<const RefSegment> own;
  if (const auto* ref = base.as<node::FieldRef>(); ref && ref->name) {
    root = ref->name;
    own = ref->segments;
  } else if (const auto* id = base.as<node::Identifier>()) {
    root = &id->name;
    own = id->segments;
  }
  if (root && all_names(SegmentList(own)) && all_names(SegmentList(postfix.segments)) &&
      !find_scope(*root)) {
    // A name-only path is asked of the host in one lookup (and records no step).
    PathBuffer path;
    path.push_back(*root);
    for (const RefSegment& s : own) path.push_back(s.name);
    for (const RefSegment& s : postfix.segments) path.push_back(s.name);
    return host_.resolve_field(path.view());
  }
  if (const auto* ctx = base.as<node::ContextRef>()) {
    return eval_context_ref(*ctx, SegmentList(postfix.segments));
  }
  return apply_segments(eval(base), SegmentList(postfix.segments));
}

Value Evaluator::eval_context_ref(const node::ContextRef& ref, const SegmentList& extra) {
  PathBuffer path;
  for (const std::string_view name : ref.segments()) path.push_back(name);
  std::size_t rest = 0;
  while (rest < extra.size() && extra[rest].kind == RefSegment::Kind::Name) {
    path.push_back(extra[rest].name);
    ++rest;
  }
  std::optional<std::string_view> argument;
  if (const std::string_view* written = ref.argument()) argument = *written;
  Value answer = host_.resolve_context(ref.name, argument, path.view());
  if (rest == extra.size()) return answer;
  return apply_segments_from(answer, extra, rest);
}

// ---------------------------------------------------------------------------------------------
// Operators.

Value Evaluator::eval_unary(const node::Unary& unary) {
  Value operand = eval(*unary.operand);
  if (unary.op == UnaryOperator::Negate) return negate(operand);
  if (operand.is_null()) return Value();
  if (operand.kind() == ValueKind::Boolean) return Value::boolean(!operand.as_boolean());
  // Joined in place: a form can report this once per row on every walk.
  push_error(std::string("cannot apply 'not' to ").append(operand.type_name()));
  return Value();
}

Value Evaluator::negate(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return Value();
    case ValueKind::Number:
      return Value::number(value.as_number().negated());
    case ValueKind::Array: {
      ValueVec items;
      items.reserve(value.as_array().size());
      for (const Value& element : value.as_array()) items.push_back(negate(element));
      Value v = Value::array(std::move(items));
      return charge_built(v) ? v : Value();
    }
    default:
      push_error(std::string("cannot negate ").append(value.type_name()));
      return Value();
  }
}

Value Evaluator::eval_logical(const node::Binary& binary, bool is_and) {
  const std::string_view op = is_and ? "and" : "or";
  Value left = eval(*binary.left);
  if (left.is_null()) return Value();
  if (left.kind() != ValueKind::Boolean) {
    push_error(std::string("cannot apply '").append(op).append("' to ").append(left.type_name()));
    return Value();
  }
  const bool l = left.as_boolean();
  if (l != is_and) {
    // false and ..., true or ...: the right operand is never evaluated.
    if (tracing()) {
      record_step(ShortCircuit{std::string(op), is_and
                                                    ? "left of 'and' was false, skipped right"
                                                    : "left of 'or' was true, skipped right"});
    }
    return Value::boolean(l);
  }
  Value right = eval(*binary.right);
  if (right.is_null()) return Value();
  if (right.kind() != ValueKind::Boolean) {
    push_error(fmt::format("cannot apply '{}' to {}", op, right.type_name()));
    return Value();
  }
  const bool r = right.as_boolean();
  if (tracing()) {
    record_step(BinaryOp{std::string(op), boost::json::value(l), boost::json::value(r),
                         boost::json::value(r)});
  }
  return Value::boolean(r);
}

Value Evaluator::eval_binary(const node::Binary& binary) {
  if (binary.op == BinaryOperator::And) return eval_logical(binary, true);
  if (binary.op == BinaryOperator::Or) return eval_logical(binary, false);

  Value left = eval(*binary.left);
  Value right = eval(*binary.right);

  // Untraced results are returned as made (no move through a local).
  if (binary.op == BinaryOperator::Eq || binary.op == BinaryOperator::NotEq) {
    if (!tracing()) return equality_op(binary.op, left, right);
    Value result = equality_op(binary.op, left, right);
    if (!is_array(left) && !is_array(right)) {
      record_step(BinaryOp{std::string(binary_op_text(binary.op)), value_to_json(left),
                           value_to_json(right), value_to_json(result)});
    }
    return result;
  }

  // Arithmetic, concatenation and ordering broadcast one level over arrays.
  const bool left_array = is_array(left);
  const bool right_array = is_array(right);
  if (!left_array && !right_array) {
    if (!tracing()) return eval_binary_values(binary.op, left, right);
    Value result = eval_binary_values(binary.op, left, right);
    record_step(BinaryOp{std::string(binary_op_text(binary.op)), value_to_json(left),
                         value_to_json(right), value_to_json(result)});
    return result;
  }
  // Each element applied costs about what a node evaluation does (the operator, building the
  // element, releasing it with the array): counted before the array is built, so a chain of
  // operators over a large array ends at the step budget instead of running uncounted.
  const std::size_t elements = left_array ? left.as_array().size() : right.as_array().size();
  if (!charge_steps(elements)) return Value();
  ValueVec items;
  if (left_array && right_array) {
    const ValueVec& l = left.as_array();
    const ValueVec& r = right.as_array();
    if (l.size() != r.size()) {
      push_error(fmt::format("array length mismatch: {} vs {}", l.size(), r.size()));
      return Value();
    }
    items.reserve(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) {
      items.push_back(eval_binary_values(binary.op, l[i], r[i]));
    }
  } else if (left_array) {
    items.reserve(left.as_array().size());
    for (const Value& element : left.as_array()) {
      items.push_back(eval_binary_values(binary.op, element, right));
    }
  } else {
    items.reserve(right.as_array().size());
    for (const Value& element : right.as_array()) {
      items.push_back(eval_binary_values(binary.op, left, element));
    }
  }
  Value v = Value::array(std::move(items));
  return charge_built(v) ? v : Value();
}

Value Evaluator::equality_op(BinaryOperator op, const Value& left, const Value& right) {
  Value result = eval_equality(left, right);
  if (op == BinaryOperator::NotEq && result.kind() == ValueKind::Boolean) {
    result = Value::boolean(!result.as_boolean());
  }
  return result;
}

Value Evaluator::eval_membership(const node::Membership& membership) {
  Value needle = eval(*membership.value);
  Value list = eval(*membership.container);
  if (list.is_null()) return Value();
  if (list.kind() != ValueKind::Array) {
    push_error(fmt::format("membership requires array, got {}", list.type_name()));
    return Value();
  }
  bool found = false;
  for (const Value& element : list.as_array()) {
    // Each element compared counts a step, as each element an operator applies to does.
    if (!charge_steps(1)) return Value();
    Value same = eval_equality(needle, element);
    if (same.kind() == ValueKind::Boolean && same.as_boolean()) {
      found = true;
      break;
    }
  }
  return Value::boolean(found != membership.negated);
}

Value Evaluator::eval_conditional(const Expr& condition, const Expr& then_branch,
                                  const Expr& else_branch) {
  Value c = eval(condition);
  if (c.is_null()) {
    push_error("if: condition evaluated to null");
    return Value();
  }
  if (c.kind() != ValueKind::Boolean) {
    type_error("if", "boolean", c.type_name());
    return Value();
  }
  const bool taken = c.as_boolean();
  if (tracing()) record_step(IfBranch{boost::json::value(taken), taken ? "then" : "else"});
  return eval(taken ? then_branch : else_branch);
}

Value Evaluator::eval_let(const node::Let& let) {
  Value bound = eval(*let.value);
  charge_alloc(64);
  if (alloc_used_ > max_alloc_) return Value();
  push_scope(let.name, std::move(bound));
  Value result = eval(*let.body);
  pop_scope();
  return result;
}

Value Evaluator::eval_call(const node::FunctionCall& call) {
  if (!tracing() || !is_traced_call(call.name)) return call_builtin(*this, call.name, call.arguments);

  call_frames_.push_back(
      CallArgFrame{call.arguments.data(), std::vector<std::optional<Value>>(call.arguments.size())});
  Value result = call_builtin(*this, call.name, call.arguments);

  std::optional<CallArgFrame> frame;
  if (call_frames_.empty()) {
    push_error("internal: missing call arg cache frame");
  } else {
    frame = std::move(call_frames_.back());
    call_frames_.pop_back();
    if (frame->call != call.arguments.data()) {
      push_error("internal: call arg cache pointer mismatch");
      frame.reset();
    }
  }
  FunctionCalled step;
  step.name = call.name;
  step.args.reserve(call.arguments.size());
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    if (frame && frame->slots[i]) {
      step.args.push_back(value_to_json(*frame->slots[i]));
    } else {
      step.args.push_back(value_to_json(eval(*call.arguments[i])));
    }
  }
  step.result = value_to_json(result);
  record_step(std::move(step));
  return result;
}

Value Evaluator::read_call_arg(ExprList args, std::size_t i) {
  if (i >= args.size()) return Value();
  const bool cached = !call_frames_.empty() && call_frames_.back().call == args.data();
  if (cached && call_frames_.back().slots[i]) return *call_frames_.back().slots[i];
  Value v = eval(*args[i]);
  // Re-read the top frame: the evaluation above may have pushed and popped frames of its own.
  if (cached && !call_frames_.empty() && call_frames_.back().call == args.data()) {
    call_frames_.back().slots[i] = v;
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// Operators on two values.

Value Evaluator::eval_binary_values(BinaryOperator op, const Value& left, const Value& right) {
  if (left.is_null() || right.is_null()) return Value();
  switch (op) {
    case BinaryOperator::Add:
    case BinaryOperator::Sub:
    case BinaryOperator::Mul:
      return arithmetic(op, left, right);
    case BinaryOperator::Div:
      return divide(left, right);
    case BinaryOperator::Mod:
      return modulo(left, right);
    case BinaryOperator::Concat:
      return concat(left, right);
    case BinaryOperator::Lt:
    case BinaryOperator::Gt:
    case BinaryOperator::LtEq:
    case BinaryOperator::GtEq:
      return ordering(op, left, right);
    case BinaryOperator::Eq:
    case BinaryOperator::NotEq:
    case BinaryOperator::And:
    case BinaryOperator::Or:
      break;
  }
  // Equality and the logical operators never come here; answer as equality would.
  return eval_equality(left, right);
}

namespace {

std::expected<Decimal, DecimalError> decimal_op(BinaryOperator op, const Decimal& a,
                                                const Decimal& b) {
  switch (op) {
    case BinaryOperator::Add:
      return a.checked_add(b);
    case BinaryOperator::Sub:
      return a.checked_sub(b);
    default:
      return a.checked_mul(b);
  }
}

DecimalOp decimal_work(BinaryOperator op) {
  return op == BinaryOperator::Mul ? DecimalOp::Product : DecimalOp::Sum;
}

// The result of a decimal operation, or nullptr after an error: what `decimal_steps` reads.
const Decimal* outcome(const std::expected<Decimal, DecimalError>& r) { return r ? &*r : nullptr; }

}  // namespace

Value Evaluator::arithmetic(BinaryOperator op, const Value& left, const Value& right) {
  const ValueKind lk = left.kind();
  const ValueKind rk = right.kind();
  const auto overflow = [&] {
    push_error(fmt::format("arithmetic overflow ({})", binary_op_text(op)));
    return Value();
  };
  // Each result counts its digit work (`charge_decimal`); past the step budget it is null.
  if (lk == ValueKind::Number && rk == ValueKind::Number) {
    auto r = decimal_op(op, left.as_number(), right.as_number());
    if (!charge_decimal(decimal_work(op), left.as_number(), right.as_number(), outcome(r))) {
      return Value();
    }
    return r ? Value::number(*r) : overflow();
  }
  if (lk == ValueKind::Money && rk == ValueKind::Money && op != BinaryOperator::Mul) {
    const MoneyValue& a = left.as_money();
    const MoneyValue& b = right.as_money();
    if (a.currency != b.currency) {
      push_error(fmt::format("currency mismatch: {} vs {}", a.currency_str(), b.currency_str()));
      return Value();
    }
    auto r = decimal_op(op, a.amount, b.amount);
    if (!charge_decimal(decimal_work(op), a.amount, b.amount, outcome(r))) return Value();
    return r ? Value::money(MoneyValue{*r, a.currency}) : overflow();
  }
  if (lk == ValueKind::Money && rk == ValueKind::Number) {
    const MoneyValue& a = left.as_money();
    auto r = decimal_op(op, a.amount, right.as_number());
    if (!charge_decimal(decimal_work(op), a.amount, right.as_number(), outcome(r))) return Value();
    return r ? Value::money(MoneyValue{*r, a.currency}) : overflow();
  }
  if (lk == ValueKind::Number && rk == ValueKind::Money && op == BinaryOperator::Mul) {
    const MoneyValue& b = right.as_money();
    auto r = left.as_number().checked_mul(b.amount);
    if (!charge_decimal(DecimalOp::Product, left.as_number(), b.amount, outcome(r))) return Value();
    return r ? Value::money(MoneyValue{*r, b.currency}) : overflow();
  }
  push_error(fmt::format("cannot apply '{}' to {} and {}", binary_op_text(op), left.type_name(),
                         right.type_name()));
  return Value();
}

Value Evaluator::divide(const Value& left, const Value& right) {
  const ValueKind lk = left.kind();
  const ValueKind rk = right.kind();
  const Decimal* dividend = nullptr;
  const Decimal* divisor = nullptr;
  const MoneyValue* money_result = nullptr;  // the currency of a money quotient
  if (lk == ValueKind::Number && rk == ValueKind::Number) {
    dividend = &left.as_number();
    divisor = &right.as_number();
  } else if (lk == ValueKind::Money && rk == ValueKind::Money) {
    const MoneyValue& a = left.as_money();
    const MoneyValue& b = right.as_money();
    if (a.currency != b.currency) {
      push_error(fmt::format("currency mismatch: {} vs {}", a.currency_str(), b.currency_str()));
      return Value();
    }
    dividend = &a.amount;
    divisor = &b.amount;
  } else if (lk == ValueKind::Money && rk == ValueKind::Number) {
    money_result = &left.as_money();
    dividend = &money_result->amount;
    divisor = &right.as_number();
  } else {
    push_error(fmt::format("cannot divide {} by {}", left.type_name(), right.type_name()));
    return Value();
  }
  if (divisor->is_zero()) {
    push_error("division by zero");
    return Value();
  }
  auto q = dividend->checked_div(*divisor);
  if (!charge_decimal(DecimalOp::Quotient, *dividend, *divisor, outcome(q))) return Value();
  if (!q) {
    push_error("division overflow");
    return Value();
  }
  if (money_result) return Value::money(MoneyValue{*q, money_result->currency});
  return Value::number(*q);
}

Value Evaluator::modulo(const Value& left, const Value& right) {
  const ValueKind lk = left.kind();
  const ValueKind rk = right.kind();
  const Decimal* dividend = nullptr;
  const MoneyValue* money = nullptr;
  if (lk == ValueKind::Number && rk == ValueKind::Number) {
    dividend = &left.as_number();
  } else if (lk == ValueKind::Money && rk == ValueKind::Number) {
    money = &left.as_money();
    dividend = &money->amount;
  } else {
    push_error(fmt::format("cannot modulo {} by {}", left.type_name(), right.type_name()));
    return Value();
  }
  const Decimal& divisor = right.as_number();
  if (divisor.is_zero()) {
    push_error("modulo by zero");
    return Value();
  }
  auto r = dividend->checked_rem(divisor);
  if (!charge_decimal(DecimalOp::Remainder, *dividend, divisor, outcome(r))) return Value();
  if (!r) {
    push_error("modulo overflow");
    return Value();
  }
  if (money) return Value::money(MoneyValue{*r, money->currency});
  return Value::number(*r);
}

Value Evaluator::concat(const Value& left, const Value& right) {
  if (left.kind() != ValueKind::String || right.kind() != ValueKind::String) {
    push_error(fmt::format("cannot concat {} and {}", left.type_name(), right.type_name()));
    return Value();
  }
  // Refused before the text is built when it cannot fit the budget that is left.
  const std::uint64_t length = left.as_string().size() + right.as_string().size();
  if (max_alloc_ != kUnlimitedBudget && length > max_alloc_ - std::min(alloc_used_, max_alloc_)) {
    charge_alloc(length);
    return Value();
  }
  std::string text;
  text.reserve(length);
  text += left.as_string();
  text += right.as_string();
  Value v = Value::string(std::move(text));
  return charge_built(v) ? v : Value();
}

std::optional<Evaluator::Order> Evaluator::compare(const Value& left, const Value& right) {
  const ValueKind lk = left.kind();
  const ValueKind rk = right.kind();
  const auto order_of = [](auto cmp) {
    return cmp < 0 ? Order::Less : cmp > 0 ? Order::Greater : Order::Equal;
  };
  if (lk == ValueKind::Number && rk == ValueKind::Number) {
    const auto c = left.as_number() <=> right.as_number();
    return c < 0 ? Order::Less : c > 0 ? Order::Greater : Order::Equal;
  }
  if (lk == ValueKind::String && rk == ValueKind::String) {
    // Byte-wise: char_traits<char> compares as unsigned char, a proper prefix first.
    return order_of(std::string_view(left.as_string()).compare(right.as_string()));
  }
  if (lk == ValueKind::Date && rk == ValueKind::Date) {
    const std::int64_t a = date_epoch_seconds(left.as_date());
    const std::int64_t b = date_epoch_seconds(right.as_date());
    return a < b ? Order::Less : a > b ? Order::Greater : Order::Equal;
  }
  if ((lk == ValueKind::Money && rk == ValueKind::Number) ||
      (lk == ValueKind::Number && rk == ValueKind::Money)) {
    push_error(
        "Type error: cannot compare money with number directly. Use moneyAmount($field) to "
        "extract the numeric amount.");
    return std::nullopt;
  }
  if (lk == ValueKind::Money && rk == ValueKind::Money) {
    push_error(
        "Type error: cannot order money values directly. Use moneyAmount($field) to extract the "
        "numeric amount for ordering comparisons.");
    return std::nullopt;
  }
  push_error(fmt::format("cannot compare {} with {}", left.type_name(), right.type_name()));
  return std::nullopt;
}

Value Evaluator::ordering(BinaryOperator op, const Value& left, const Value& right) {
  const std::optional<Order> order = compare(left, right);
  if (!order) return Value();
  switch (op) {
    case BinaryOperator::Lt:
      return Value::boolean(*order == Order::Less);
    case BinaryOperator::Gt:
      return Value::boolean(*order == Order::Greater);
    case BinaryOperator::LtEq:
      return Value::boolean(*order != Order::Greater);
    default:
      return Value::boolean(*order != Order::Less);
  }
}

Value Evaluator::eval_equality(const Value& left, const Value& right) {
  if (left.is_null()) return Value::boolean(right.is_null());
  if (right.is_null()) return Value::boolean(false);
  if (left.kind() != right.kind()) {
    push_error(fmt::format("cannot compare {} with {}", left.type_name(), right.type_name()));
    return Value();
  }
  switch (left.kind()) {
    case ValueKind::Boolean:
      return Value::boolean(left.as_boolean() == right.as_boolean());
    case ValueKind::Number:
      return Value::boolean(left.as_number() == right.as_number());
    case ValueKind::String:
      return Value::boolean(left.as_string() == right.as_string());
    case ValueKind::Date:
      return Value::boolean(same_date(left.as_date(), right.as_date()));
    case ValueKind::Array: {
      const ValueVec& a = left.as_array();
      const ValueVec& b = right.as_array();
      if (a.size() != b.size()) return Value::boolean(false);
      for (std::size_t i = 0; i < a.size(); ++i) {
        Value same = eval_equality(a[i], b[i]);
        if (same.kind() != ValueKind::Boolean || !same.as_boolean()) return Value::boolean(false);
      }
      return Value::boolean(true);
    }
    case ValueKind::Object:
      return Value::boolean(Value::eq(left, right));
    case ValueKind::Money: {
      const MoneyValue& a = left.as_money();
      const MoneyValue& b = right.as_money();
      return Value::boolean(a.currency == b.currency && a.amount == b.amount);
    }
    case ValueKind::Null:
      break;
  }
  return Value::boolean(true);
}

const Value* Evaluator::same_type_min_max(std::string_view fn_name,
                                          const std::vector<const Value*>& values, bool want_min) {
  if (values.empty()) return nullptr;
  if (values.size() == 1) return values.front();
  const ValueKind kind = values.front()->kind();
  const bool comparable =
      kind == ValueKind::Number || kind == ValueKind::String || kind == ValueKind::Date;
  const bool same = std::all_of(values.begin(), values.end(),
                                [kind](const Value* v) { return v->kind() == kind; });
  if (!comparable || !same) {
    push_error(fmt::format("{}: mixed types", fn_name));
    return nullptr;
  }
  const Value* best = values.front();
  for (std::size_t i = 1; i < values.size(); ++i) {
    const std::optional<Order> order = compare(*values[i], *best);
    if (order && *order == (want_min ? Order::Less : Order::Greater)) best = values[i];
  }
  return best;
}

}  // namespace zux
