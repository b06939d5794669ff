/*
 * Decides whether a shape holds at a target: its `constraint` expression and its `and`, `or`,
 * `not` and `xone` members each give an outcome in Pass, Fail or Null, or Error, and all present
 * ones combine as an `and`. A string operand that is the id of a shape in the `ShapeTable` is
 * evaluated as that shape, at the same target; any other string operand is evaluated as an
 * expression. `in_progress` holds the ids on the current reference chain, and a reference back
 * into it passes. Referenced outcomes are memoized under a key built from the strongly connected
 * components that `compute_components` finds. Expression errors go to a `DiagnosticLog`, which
 * drops exact repeats and respects a byte budget.
 */
#include "quorvane/eval/revalidate/shapes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "quorvane/eval/recalculate/kept_parses.h"
#include "quorvane/path_utils.h"
#include "qv/platform/stack.h"
#include "zux/error.h"
#include "zux/evaluator/builtins/builtins.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

// The ids that a shape's composition members name (string operands of and/or/xone, the not text).
template <typename F>
void for_each_reference(const boost::json::value& shape, F&& visit) {
  // A shape that is not an object names no references, and only string operands count as ids;
  // operands of any other kind are skipped.
  const boost::json::object* object = shape.if_object();
  if (!object) return;
  for (std::string_view member : {"and", "or", "xone"}) {
    const boost::json::value* list = object->if_contains(member);
    if (!list || !list->is_array()) continue;
    for (const boost::json::value& operand : list->get_array()) {
      if (operand.is_string()) visit(std::string_view(operand.get_string()));
    }
  }
  if (const boost::json::value* negated = object->if_contains("not"); negated && negated->is_string()) {
    visit(std::string_view(negated->get_string()));
  }
}

// Null is kept apart from false so the combinators below can tell "unknown" from "failed"; every
// value that is not null is judged by `zux::is_true`.
ShapeOutcome judge(const zux::Value& value) {
  if (value.is_null()) return ShapeOutcome::Null;
  return zux::is_true(value) ? ShapeOutcome::Pass : ShapeOutcome::Fail;
}

// Fail wins over everything, then Null, else Pass; an empty span gives Pass. For example, {Pass,
// Null, Fail} gives Fail, and {Pass, Null} gives Null.
ShapeOutcome combine_and(std::span<const ShapeOutcome> outcomes) {
  bool any_null = false;
  for (ShapeOutcome o : outcomes) {
    if (o == ShapeOutcome::Fail) return ShapeOutcome::Fail;
    if (o == ShapeOutcome::Null) any_null = true;
  }
  return any_null ? ShapeOutcome::Null : ShapeOutcome::Pass;
}

// The mirror of `combine_and`: Pass wins, then Null, else Fail; an empty span gives Fail. For
// example, {Fail, Null} gives Null.
ShapeOutcome combine_or(std::span<const ShapeOutcome> outcomes) {
  bool any_null = false;
  for (ShapeOutcome o : outcomes) {
    if (o == ShapeOutcome::Pass) return ShapeOutcome::Pass;
    if (o == ShapeOutcome::Null) any_null = true;
  }
  return any_null ? ShapeOutcome::Null : ShapeOutcome::Fail;
}

// Two passes already fail, whatever the nulls are. With at most one pass, any Null could still
// change the count, so the result is Null. For example, {Pass, Pass, Null} gives Fail, {Pass,
// Null} gives Null, and {Fail, Fail} or an empty span gives Fail.
ShapeOutcome combine_xone(std::span<const ShapeOutcome> outcomes) {
  const auto passes = std::count(outcomes.begin(), outcomes.end(), ShapeOutcome::Pass);
  if (passes > 1) return ShapeOutcome::Fail;
  if (std::find(outcomes.begin(), outcomes.end(), ShapeOutcome::Null) != outcomes.end()) {
    return ShapeOutcome::Null;
  }
  return passes == 1 ? ShapeOutcome::Pass : ShapeOutcome::Fail;
}

// The memo key of a referenced shape: its id, the target, and the ids of its own reference cycle
// that are in progress (the only in-progress ids its outcome can depend on).
std::string memo_key(const CompositionContext& context, std::string_view id,
                     std::string_view target) {
  // The target comes first, then a unit separator, then the id. For target "a" and id "s", the key
  // is "a", \x1f, "s". A shape outside every cycle cannot reach an in-progress id, so this key is
  // enough.
  std::string key = fmt::format("{}\x1f{}", target, id);
  // An id missing from the table gets `cyclic_.size()`, which `component_is_cyclic` reports as not
  // cyclic.
  const std::size_t component = context.shapes.component_of(id);
  if (!context.shapes.component_is_cyclic(component)) return key;
  std::vector<std::string_view> members;
  for (const std::string& open : context.in_progress) {
    if (context.shapes.component_of(open) == component) members.push_back(open);
  }
  // Sorting makes the same set of open ids give the same key, whatever order they were entered in.
  std::sort(members.begin(), members.end());
  for (std::string_view member : members) {
    key.push_back('\x1e');
    key.append(member);
  }
  return key;
}

}  // namespace

// A value that is not an array gives an empty table. Entries without a string id are skipped, and
// a later entry with the same id replaces the earlier one. The table keeps pointers into `shapes`,
// so `shapes` must outlive it.
ShapeTable ShapeTable::from_shapes(const boost::json::value& shapes) {
  ShapeTable table;
  const boost::json::array* list = shapes.if_array();
  if (!list) return table;
  for (const boost::json::value& shape : *list) {
    const boost::json::object* object = shape.if_object();
    if (!object) continue;
    const boost::json::value* id = object->if_contains("id");
    if (id && id->is_string()) table.insert(std::string(id->get_string()), &shape);
  }
  return table;
}

void ShapeTable::insert(std::string id, const boost::json::value* shape) {
  by_id_.insert_or_assign(std::move(id), shape);
  // Components are recomputed lazily, on the next `component_of` or `component_is_cyclic`.
  components_ready_ = false;
}

const boost::json::value* ShapeTable::find(std::string_view id) const {
  const auto found = by_id_.find(std::string(id));
  return found == by_id_.end() ? nullptr : found->second;
}

std::size_t ShapeTable::component_of(std::string_view id) const {
  if (!components_ready_) compute_components();
  const auto found = component_.find(std::string(id));
  // Ids that are not in the table all map to one index past the last component.
  return found == component_.end() ? cyclic_.size() : found->second;
}

bool ShapeTable::component_is_cyclic(std::size_t component) const {
  if (!components_ready_) compute_components();
  return component < cyclic_.size() && cyclic_[component];
}

void ShapeTable::compute_components() const {
  // Tarjan's algorithm with an explicit stack, so a reference chain of any length is safe.
  component_.clear();
  cyclic_.clear();
  std::vector<std::string_view> ids;
  std::unordered_map<std::string_view, std::size_t> number;
  ids.reserve(by_id_.size());
  for (const auto& [id, shape] : by_id_) {
    number.emplace(id, ids.size());
    ids.push_back(id);
  }
  const std::size_t n = ids.size();
  std::vector<std::vector<std::size_t>> edges(n);
  std::vector<bool> self_loop(n, false);
  for (std::size_t v = 0; v < n; ++v) {
    // Edges go only to ids that are in the table. A shape naming itself is recorded in
    // `self_loop`, because otherwise a one-member component would look acyclic.
    for_each_reference(*by_id_.at(std::string(ids[v])), [&](std::string_view target) {
      const auto found = number.find(target);
      if (found == number.end()) return;
      edges[v].push_back(found->second);
      if (found->second == v) self_loop[v] = true;
    });
  }
  constexpr std::size_t kUnvisited = static_cast<std::size_t>(-1);
  std::vector<std::size_t> index(n, kUnvisited), low(n, 0), comp(n, kUnvisited);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> stack;
  std::size_t counter = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != kUnvisited) continue;
    // Each frame is (node, index of the next edge to try), and it stands in for one recursive
    // call.
    std::vector<std::pair<std::size_t, std::size_t>> call{{root, 0}};
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!call.empty()) {
      // `v` and `next` are bound by reference to `call.back()`. The `emplace_back` below can make
      // that binding stale, which is why every branch ends in `continue` and the binding is
      // fetched again.
      auto& [v, next] = call.back();
      if (next < edges[v].size()) {
        const std::size_t w = edges[v][next++];
        if (index[w] == kUnvisited) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          call.emplace_back(w, 0);
        } else if (on_stack[w]) {
          // An edge to a node still on the stack is a back edge into the open component, so it
          // lowers `low[v]` by that node's index.
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      const std::size_t done = v;
      call.pop_back();
      // When a child finishes, its `low` is passed up to its parent, the step that follows the
      // return in the recursive form.
      if (!call.empty()) low[call.back().first] = std::min(low[call.back().first], low[done]);
      // `done` is the root of a component: everything above it on the stack, and `done` itself,
      // belongs to component `c`.
      if (low[done] == index[done]) {
        const std::size_t c = cyclic_.size();
        std::size_t size = 0;
        while (true) {
          const std::size_t w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          comp[w] = c;
          ++size;
          if (w == done) break;
        }
        // For example, if A refers to B and B refers to A, they form one cyclic component of size
        // 2. A shape C that refers to nothing is a size-1 component that is not cyclic.
        cyclic_.push_back(size > 1 || self_loop[done]);
      }
    }
  }
  component_.reserve(n);
  for (std::size_t v = 0; v < n; ++v) component_.emplace(std::string(ids[v]), comp[v]);
  components_ready_ = true;
}

// Operands that are not strings are dropped. An `and` list with no string operands therefore
// becomes empty and combines to Pass.
std::vector<std::string> string_operands(const boost::json::array& operands) {
  std::vector<std::string> out;
  for (const boost::json::value& operand : operands) {
    if (operand.is_string()) out.emplace_back(operand.get_string());
  }
  return out;
}

std::size_t DiagnosticLog::hash_of(const EvalDiagnostic& d) {
  const std::hash<std::string_view> hash;
  std::size_t h = hash(d.path);
  h = h * 31 + hash(d.expression);
  h = h * 31 + hash(d.message);
  // An absent shape id adds 0, and a present one adds its hash plus one.
  h = h * 31 + (d.shape_id ? hash(*d.shape_id) + 1 : 0);
  return h;
}

void DiagnosticLog::add(EvalDiagnostic diagnostic) {
  const std::size_t hash = hash_of(diagnostic);
  // Records with equal hashes are compared in full, so a hash collision never drops a record that
  // differs.
  const auto [first, last] = seen_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (list_[it->second] == diagnostic) return;
  }
  // The record's cost is its four text lengths plus a fixed `kDiagnosticBytes`. When `keep_text`
  // refuses, the record is dropped, except for a "budget exceeded (" message, which is kept so the
  // exhaustion itself is still reported.
  if (budget_ != nullptr) {
    const std::uint64_t bytes = diagnostic.path.size() + diagnostic.expression.size() +
                                diagnostic.message.size() +
                                (diagnostic.shape_id ? diagnostic.shape_id->size() : 0) +
                                kDiagnosticBytes;
    if (!budget_->keep_text(bytes) && !diagnostic.message.starts_with("budget exceeded (")) {
      return;
    }
  }
  seen_.emplace(hash, list_.size());
  list_.push_back(std::move(diagnostic));
}

std::expected<zux::Value, std::string> record_expression_diagnostics(
    const zux::EvalOutcome& outcome, std::string_view path,
    const std::optional<std::string>& shape_id, std::string_view text,
    DiagnosticLog& diagnostics) {
  // The common case, where nothing is logged and the value is returned as is.
  if (outcome.diagnostics.empty()) return outcome.value;
  // An expression that maps a column reports the same error once per element: one after the
  // other they are equal records, of which the log keeps the first.
  const std::string* last = nullptr;
  for (const zux::Diagnostic& diagnostic : outcome.diagnostics) {
    if (diagnostic.severity != zux::Severity::Error) continue;
    // Only the previous recorded message is compared here. Repeats that are not adjacent still
    // reach `add`, which drops exact-equal records itself.
    if (last != nullptr && *last == diagnostic.message) continue;
    last = &diagnostic.message;
    diagnostics.add(EvalDiagnostic{std::string(path), std::string(text), diagnostic.message,
                                   shape_id});
  }
  // Only undefined functions turn the result into an error. Other error diagnostics are logged,
  // and the evaluated value is still returned.
  const std::vector<std::string> names = zux::undefined_function_names(outcome.diagnostics);
  if (!names.empty()) {
    return std::unexpected(fmt::format("undefined function: {}", fmt::join(names, ", ")));
  }
  return outcome.value;
}

const std::shared_ptr<const zux::Expr>& ShapeTrees::share(std::string_view text) {
  auto it = trees_.find(text);
  if (it == trees_.end()) {
    // The parse kept from earlier evaluations when there is one (a tree is a function of its
    // text alone and only ever read).
    std::shared_ptr<const zux::Expr> tree = parse_kept(text);
    // A failure for want of stack (deep in a chain of references) is the text's only here.
    if (!tree && !parse_failure_is_final()) return unkept_ = nullptr;
    // When the cache reaches `kCapacity`, it is emptied whole rather than losing one entry at a
    // time.
    if (trees_.size() >= kCapacity) trees_.clear();
    // A text whose parse failed for good is stored as a null tree, so it is not parsed again.
    it = trees_.emplace(std::string(text), std::move(tree)).first;
  }
  return it->second;
}

namespace {

// The tree of `text` from `trees`, else parsed into `own`; null when it does not parse.
const zux::Expr* tree_of(std::string_view text, ShapeTrees* trees,
                         std::optional<zux::Expr>& own) {
  // Without a cache, the tree lives in the caller's `own`, so the returned pointer is valid only
  // while `own` is.
  if (trees) return trees->get(text);
  std::expected<zux::Expr, zux::ParseError> parsed = zux::parse(text);
  if (!parsed) return nullptr;
  own.emplace(std::move(*parsed));
  return &*own;
}

}  // namespace

std::optional<zux::Value> evaluate_shape_expression(std::string_view text, const ShapeFrame& frame,
                                                    const zux::ContextHost& host,
                                                    DiagnosticLog& diagnostics) {
  // `own` is declared in this frame so that `tree` stays valid through `evaluate_shape_tree`.
  std::optional<zux::Expr> own;
  const zux::Expr* tree = tree_of(text, frame.trees, own);
  // A text that does not parse gives nullopt, which composition reads as Error.
  if (!tree) return std::nullopt;
  return evaluate_shape_tree(*tree, text, frame, host, diagnostics);
}

std::optional<zux::Value> evaluate_shape_tree(const zux::Expr& tree, std::string_view text,
                                              const ShapeFrame& frame, const zux::ContextHost& host,
                                              DiagnosticLog& diagnostics) {
  zux::EvalOptions options;
  options.function_host = frame.function_host;
  zux::EvalOutcome outcome = evaluate_within(tree, host, options, frame.step_budget);
  // The usual outcome: a value and nothing to record.
  if (outcome.diagnostics.empty()) return std::move(outcome.value);
  std::expected<zux::Value, std::string> value =
      record_expression_diagnostics(outcome, frame.path, frame.shape_id, text, diagnostics);
  // Nullopt here means an undefined function was called; see `record_expression_diagnostics`.
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool eval_bool(std::string_view text, const zux::ContextHost& host,
               zux::FunctionHost* function_host, bool fallback, StepBudget* budget,
               ShapeTrees* trees) {
  std::optional<zux::Expr> own;
  const zux::Expr* tree = tree_of(text, trees, own);
  // Parse failures give `fallback`, and nothing is logged on this path.
  if (!tree) return fallback;
  return eval_bool_tree(*tree, host, function_host, fallback, budget);
}

bool eval_bool_tree(const zux::Expr& tree, const zux::ContextHost& host,
                    zux::FunctionHost* function_host, bool fallback, StepBudget* budget) {
  zux::EvalOptions options;
  options.function_host = function_host;
  const zux::EvalOutcome outcome = evaluate_within(tree, host, options, budget);
  // Only a boolean counts: null, numbers and any other kind of value give `fallback`, unlike
  // `judge`, which uses truthiness.
  if (const bool* b = outcome.value.if_boolean()) return *b;
  return fallback;
}

ShapeOutcome evaluate_composition_operand(CompositionContext& context, std::string_view operand,
                                          const ShapeFrame& frame) {
  // The operand is tried as a shape id first. An expression text that happens to equal an id is
  // therefore evaluated as that shape.
  if (const boost::json::value* shape = context.shapes.find(operand)) {
    return evaluate_shape_composition(context, *shape, frame.path);
  }
  std::optional<zux::Value> value =
      evaluate_shape_expression(operand, frame, context.host, context.diagnostics);
  // Error covers a text that does not parse and a call to an undefined function.
  if (!value) return ShapeOutcome::Error;
  return judge(*value);
}

std::optional<std::vector<ShapeOutcome>> evaluate_composition_operands(
    CompositionContext& context, const std::vector<std::string>& operands,
    const ShapeFrame& frame) {
  std::vector<ShapeOutcome> outcomes;
  outcomes.reserve(operands.size());
  bool error = false;
  // Every operand is evaluated even after one errs, so the diagnostics of each are recorded. Any
  // Error makes the whole list nullopt.
  for (const std::string& operand : operands) {
    const ShapeOutcome outcome = evaluate_composition_operand(context, operand, frame);
    if (outcome == ShapeOutcome::Error) error = true;
    outcomes.push_back(outcome);
  }
  if (error) return std::nullopt;
  return outcomes;
}

namespace {

// Steps 2 to 5 for a shape whose id (if any) is already in progress.
ShapeOutcome evaluate_members(CompositionContext& context, const boost::json::object& shape,
                              std::string_view target, const std::optional<std::string>& id) {
  // `activeWhen` counts as true when it does not parse or does not give a boolean. An inactive
  // shape passes without evaluating its other members.
  if (const boost::json::value* active = shape.if_contains("activeWhen");
      active && active->is_string()) {
    if (!eval_bool(active->get_string(), context.host, context.function_host, true,
                   context.step_budget, context.trees)) {
      return ShapeOutcome::Pass;
    }
  }
  const ShapeFrame frame{target, id, context.function_host, context.step_budget,
                         context.trees};
  // One outcome per member present: at most constraint, and, or, not and xone.
  std::array<ShapeOutcome, 5> outcomes{};
  std::size_t count = 0;

  if (const boost::json::value* constraint = shape.if_contains("constraint");
      constraint && constraint->is_string()) {
    std::optional<zux::Value> value = evaluate_shape_expression(
        constraint->get_string(), frame, context.host, context.diagnostics);
    // An erring constraint ends the shape with Error before any composition member runs.
    if (!value) return ShapeOutcome::Error;
    outcomes[count++] = judge(*value);
  }
  if (const boost::json::value* list = shape.if_contains("and"); list && list->is_array()) {
    auto results = evaluate_composition_operands(context, string_operands(list->get_array()), frame);
    if (!results) return ShapeOutcome::Error;
    outcomes[count++] = combine_and(*results);
  }
  if (const boost::json::value* list = shape.if_contains("or"); list && list->is_array()) {
    auto results = evaluate_composition_operands(context, string_operands(list->get_array()), frame);
    if (!results) return ShapeOutcome::Error;
    outcomes[count++] = combine_or(*results);
  }
  if (const boost::json::value* negated = shape.if_contains("not"); negated && negated->is_string()) {
    // `not` swaps Pass and Fail and leaves Null as Null, because the negation of an unknown is
    // still unknown.
    switch (evaluate_composition_operand(context, negated->get_string(), frame)) {
      case ShapeOutcome::Pass:
        outcomes[count++] = ShapeOutcome::Fail;
        break;
      case ShapeOutcome::Fail:
        outcomes[count++] = ShapeOutcome::Pass;
        break;
      case ShapeOutcome::Null:
        outcomes[count++] = ShapeOutcome::Null;
        break;
      case ShapeOutcome::Error:
        return ShapeOutcome::Error;
    }
  }
  if (const boost::json::value* list = shape.if_contains("xone"); list && list->is_array()) {
    auto results = evaluate_composition_operands(context, string_operands(list->get_array()), frame);
    if (!results) return ShapeOutcome::Error;
    outcomes[count++] = combine_xone(*results);
  }
  // The members combine as an `and`, so a shape with none of them passes. For example, constraint
  // Pass with `or` Null gives Null.
  return combine_and(std::span<const ShapeOutcome>(outcomes.data(), count));
}

}  // namespace

ShapeOutcome evaluate_shape_composition(CompositionContext& context,
                                        const boost::json::value& shape, std::string_view target) {
  // Once the depth limit has been hit in this context, every later call fails at once, so the
  // whole evaluation ends in Error.
  if (context.depth_exceeded) return ShapeOutcome::Error;
  const boost::json::object* object = shape.if_object();
  // A shape that is not an object passes.
  if (!object) return ShapeOutcome::Pass;

  std::optional<std::string> id;
  if (const boost::json::value* id_member = object->if_contains("id");
      id_member && id_member->is_string()) {
    id = std::string(id_member->get_string());
    if (std::find(context.in_progress.begin(), context.in_progress.end(), *id) !=
        context.in_progress.end()) {
      return ShapeOutcome::Pass;  // a reference cycle passes where it closes
    }
  }

  // A shape reached through a reference (something already in progress) may reuse its outcome.
  const bool referenced = id && !context.in_progress.empty();
  std::string key;
  if (referenced) {
    // The shapes in progress are the top-level shape and the references open below it: a shape
    // entered now is reference number `in_progress.size()` of the chain.
    const bool too_deep = context.in_progress.size() > kMaxShapeReferenceDepth;
    // The stack check also catches chains that stay within the count but would run out of native
    // stack.
    if (too_deep || !qv::platform::stack_allows_descent(kShapeStackReserve)) {
      context.depth_exceeded = true;
      context.diagnostics.add(EvalDiagnostic{
          std::string(target), *id,
          too_deep ? fmt::format("shape references nest deeper than {}", kMaxShapeReferenceDepth)
                   : std::string(kShapeStackExceeded),
          id});
      return ShapeOutcome::Error;
    }
    // The key is built before this id is pushed, so it reflects only the ids open above this
    // shape.
    key = memo_key(context, *id, target);
    if (const auto found = context.memo.find(key); found != context.memo.end()) {
      return found->second;
    }
  }

  // Pushing and popping around the members keeps `in_progress` equal to the current reference
  // chain, on which the cycle check and the memo key both rely.
  if (id) context.in_progress.push_back(*id);
  ShapeOutcome outcome = evaluate_members(context, *object, target, id);
  if (id) context.in_progress.pop_back();
  // If the depth limit was hit anywhere below, the outcome is discarded and is not memoized.
  if (context.depth_exceeded) return ShapeOutcome::Error;
  // Error outcomes that are not caused by depth are memoized as well, so a failing reference is
  // not evaluated again for the same key.
  if (referenced) context.memo.emplace(std::move(key), outcome);
  return outcome;
}

}  // namespace quorvane::eval
