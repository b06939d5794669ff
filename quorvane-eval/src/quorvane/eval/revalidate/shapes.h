// Shape composition and expression outcomes: how a shape's `constraint` and its `and`, `or`,
// `not` and `xone` members (operands are ids of other shapes or inline expressions) combine into
// one `ShapeOutcome`, and the small evaluation helpers that shape running and field validation
// share (recording error diagnostics, booleans with a default).
//
// Bounded work:
// - Within one composition context (one top-level shape), the outcome of a referenced shape is
//   memoised by its id, the target and the ids of its reference cycle that are in progress, which
//   are the only things it can depend on. So 40 shapes each referring twice to the next take linear
//   time. A memoised shape records its diagnostics the first time only.
// - References nest at most `kMaxShapeReferenceDepth` deep; past it the whole top-level shape gives
//   Error with one diagnostic ("shape references nest deeper than {limit}") and nothing more is
//   evaluated for it, so a chain of 100,000 shapes cannot exhaust the stack. A thread whose stack
//   cannot hold that many levels (qv/platform/stack.h) ends the chain where its stack runs short,
//   the same way, with the diagnostic `kShapeStackExceeded`.
// Every expression runs with the evaluator's finite default budgets, within the call's shared
// step budget when the frame carries one (zux_json.h).
//
// The expression diagnostics of one revalidation go to a `DiagnosticLog`, which keeps each
// distinct one once and charges what it keeps to the call's bytes.
//
// Users: shape running (shape_run.h), field validation (expression diagnostics) and revalidation
// (the shapes-by-id table, the diagnostic log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/zux_json.h"
#include "qv/platform/stack.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/parser.h"

namespace quorvane::eval {

enum class ShapeOutcome : std::uint8_t { Pass, Fail, Null, Error };

inline constexpr std::size_t kMaxShapeReferenceDepth = 256;
inline constexpr std::string_view kShapeStackExceeded =
    "shape references nest deeper than the thread's stack allows";
// The stack a referenced shape must leave when it is entered: the walks' reserve and room to
// parse and evaluate the shape's own expressions there, so that a chain stops at this check
// rather than in a parse or an evaluation that runs short further down.
inline constexpr std::size_t kShapeStackReserve = qv::platform::kStackReserve + 16 * 1024;

// The shapes of a Definition by their string `id` (a later shape replaces an earlier one with the
// same id; shapes without a string id are left out). Borrows the shapes; built once per
// revalidation and shared by every composition context of it.
class ShapeTable {
 public:
  ShapeTable() = default;
  // From the Definition's `shapes` member; anything but an array gives an empty table.
  static ShapeTable from_shapes(const boost::json::value& shapes);
  void insert(std::string id, const boost::json::value* shape);

  const boost::json::value* find(std::string_view id) const;
  std::size_t size() const { return by_id_.size(); }

  // The strongly connected component of the reference graph that `id` belongs to (computed once,
  // iteratively, on first use); two ids can reach each other exactly when their components match
  // and the component is cyclic.
  std::size_t component_of(std::string_view id) const;
  bool component_is_cyclic(std::size_t component) const;

 private:
  void compute_components() const;

  std::unordered_map<std::string, const boost::json::value*> by_id_;
  mutable bool components_ready_ = false;
  mutable std::unordered_map<std::string, std::size_t> component_;
  mutable std::vector<bool> cyclic_;
};

// Syntax trees of shape expression texts, looked up once per revalidation: the instances of a
// wildcard shape and the shapes that share a text use one tree, taken from the parses kept
// between evaluations (recalculate/kept_parses.h). A text that does not parse is remembered as
// such. Holds at most kCapacity texts and starts over when full; a tree is valid
// until the next `get`.
class ShapeTrees {
 public:
  const zux::Expr* get(std::string_view text) { return share(text).get(); }
  // The same tree, held for as long as the caller keeps it (also past the cache starting over).
  const std::shared_ptr<const zux::Expr>& share(std::string_view text);

 private:
  static constexpr std::size_t kCapacity = 256;
  std::unordered_map<std::string, std::shared_ptr<const zux::Expr>, zux::TransparentStringHash,
                     std::equal_to<>>
      trees_;
  std::shared_ptr<const zux::Expr> unkept_;  // a failure not remembered (parse_failure_is_final)
};

// The expression diagnostics of one revalidation, appended to a list it lends: a diagnostic equal
// to one the list already holds (path, expression, message and shape id) is not added again, so
// the list holds each distinct one once, in the order first recorded. An expression that reads a
// column of a repeat group reports the same error once per element it maps, and every row's
// constraint may run it: kept whole, the list would grow with the square of the rows.
//
// What the list keeps is kept by the call (`StepBudget::keep_text`): the texts of each diagnostic
// added and `kDiagnosticBytes` for its record. A diagnostic that does not fit what the call has
// left is not added (the call's bytes are then spent, so every later expression ends with
// "budget exceeded (alloc)"); those budget diagnostics themselves, one per expression, are
// always added.
class DiagnosticLog {
 public:
  // The record, the copy in the result document and the lookup entry of one diagnostic, beside
  // its texts.
  static constexpr std::uint64_t kDiagnosticBytes = 64;

  explicit DiagnosticLog(std::vector<EvalDiagnostic>& list, StepBudget* budget = nullptr)
      : list_(list), budget_(budget) {
    for (std::size_t i = 0; i < list_.size(); ++i) seen_.emplace(hash_of(list_[i]), i);
  }
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  // Adds `diagnostic` unless the list holds an equal one or it does not fit (see above).
  void add(EvalDiagnostic diagnostic);
  const std::vector<EvalDiagnostic>& list() const { return list_; }

 private:
  static std::size_t hash_of(const EvalDiagnostic& diagnostic);
  std::vector<EvalDiagnostic>& list_;
  StepBudget* budget_;
  std::unordered_multimap<std::size_t, std::size_t> seen_;  // hash to position in `list_`
};

// What a shape expression is evaluated under; recorded diagnostics carry its path and shape id.
struct ShapeFrame {
  std::string_view path;  // borrowed: outlives the frame's evaluations
  std::optional<std::string> shape_id;
  zux::FunctionHost* function_host = nullptr;
  StepBudget* step_budget = nullptr;  // the call's shared steps (zux_json.h)
  ShapeTrees* trees = nullptr;        // parsed texts to reuse; null parses each text
};

// The state of one top-level shape evaluation. Create a fresh one for every top-level shape.
struct CompositionContext {
  CompositionContext(const ShapeTable& shapes, const zux::ContextHost& host,
                     DiagnosticLog& diagnostics, zux::FunctionHost* function_host)
      : shapes(shapes), host(host), diagnostics(diagnostics), function_host(function_host) {}

  const ShapeTable& shapes;
  const zux::ContextHost& host;
  std::vector<std::string> in_progress;  // ids being evaluated, outermost first
  DiagnosticLog& diagnostics;
  zux::FunctionHost* function_host;
  StepBudget* step_budget = nullptr;
  ShapeTrees* trees = nullptr;  // parsed texts to reuse; null parses each text

  // Memo and depth guard (see the header comment).
  std::unordered_map<std::string, ShapeOutcome> memo;
  bool depth_exceeded = false;
};

ShapeOutcome evaluate_shape_composition(CompositionContext& context,
                                        const boost::json::value& shape, std::string_view target);

ShapeOutcome evaluate_composition_operand(CompositionContext& context, std::string_view operand,
                                          const ShapeFrame& frame);

// The outcomes in operand order, or nullopt (Error) when any operand gave Error; every operand is
// evaluated either way.
std::optional<std::vector<ShapeOutcome>> evaluate_composition_operands(
    CompositionContext& context, const std::vector<std::string>& operands,
    const ShapeFrame& frame);

// The string elements in order; other elements skipped.
std::vector<std::string> string_operands(const boost::json::array& operands);

// None when the text does not parse (nothing recorded) or when it called an undefined function.
std::optional<zux::Value> evaluate_shape_expression(std::string_view text, const ShapeFrame& frame,
                                                    const zux::ContextHost& host,
                                                    DiagnosticLog& diagnostics);
// The same for `tree`, the parse of `text`.
std::optional<zux::Value> evaluate_shape_tree(const zux::Expr& tree, std::string_view text,
                                              const ShapeFrame& frame, const zux::ContextHost& host,
                                              DiagnosticLog& diagnostics);

// Records one entry per error diagnostic; fails with "undefined function: {names}" when the
// outcome reports undefined functions, else gives the outcome's value.
std::expected<zux::Value, std::string> record_expression_diagnostics(
    const zux::EvalOutcome& outcome, std::string_view path,
    const std::optional<std::string>& shape_id, std::string_view text,
    DiagnosticLog& diagnostics);

// A Boolean result is returned; anything else (a parse failure, null, a number) gives `fallback`.
bool eval_bool(std::string_view text, const zux::ContextHost& host,
               zux::FunctionHost* function_host, bool fallback, StepBudget* budget = nullptr,
               ShapeTrees* trees = nullptr);
// The same for a parsed text.
bool eval_bool_tree(const zux::Expr& tree, const zux::ContextHost& host,
                    zux::FunctionHost* function_host, bool fallback, StepBudget* budget = nullptr);

}  // namespace quorvane::eval
