/*
 * Analyses one ZUX expression without evaluating it. `analyze_expression` parses the source and,
 * on failure, records the parse error and stops. Otherwise `walk_references_into` makes one scoped
 * pre-order pass that gathers references, context variables, function names and call sites. The
 * call sites are checked against the builtin catalog's arity bounds, and then `check_calls` walks
 * the tree again for money, allowed-value and type warnings, using `infer_expression_type`. Every
 * walk uses an explicit stack and returns early once an interrupt is requested, leaving partial
 * results.
 */
#include "quorvane/zux_analysis.h"

#include <algorithm>
#include <span>

#include <boost/json/array.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv/platform/interrupt.h"
#include "qv/platform/unicode.h"
#include "quorvane/path_utils.h"
#include "zux/dependencies.h"

namespace quorvane {
namespace {

using zux::Expr;
using zux::ExprKind;
using zux::RefSegment;
namespace node = zux::node;

// The analysis warnings, each written once.
std::string too_few_arguments(std::string_view name, std::size_t min, std::size_t count) {
  return fmt::format("{}() requires at least {} arg(s), got {}", name, min, count);
}
std::string too_many_arguments(std::string_view name, std::size_t max, std::size_t count) {
  return fmt::format("{}() accepts at most {} arg(s), got {}", name, max, count);
}
constexpr std::string_view kSumOfMoney =
    "ZUX_SUM_OF_MONEY_PATH: sum() input appears money-typed; use moneySum()";
constexpr std::string_view kRedundantMoneyWrap =
    "ZUX_REDUNDANT_MONEY_WRAP: money() wraps an already money-typed expression";
// `position` is 1-based; `check_one_call` passes `i + 1`.
std::string value_not_allowed(std::string_view name, std::size_t position, std::string_view value,
                              const std::vector<std::string_view>& allowed) {
  return fmt::format("{}() arg {} value '{}' not in allowed values [{}]", name, position,
                     qv::platform::message_excerpt(value), fmt::join(allowed, ", "));
}
std::string wrong_argument_type(std::string_view name, std::size_t position, StaticType expected,
                                StaticType got) {
  return fmt::format("{}() arg {} expected {}, got {}", name, position, static_type_name(expected),
                     static_type_name(got));
}

// The parts of a reference joined with ".", then ".[" read as "[".
std::string reference_text(const std::string_view* name, std::span<const RefSegment> segments) {
  // A null `name` means the reference starts directly with segments, so the first segment gets no
  // leading dot.
  std::string joined = name != nullptr ? std::string(*name) : std::string();
  bool first = name == nullptr;
  for (const RefSegment& segment : segments) {
    if (!first) joined.push_back('.');
    first = false;
    switch (segment.kind) {
      case RefSegment::Kind::Name:
        joined.append(segment.name);
        break;
      case RefSegment::Kind::Index:
        joined.append(fmt::format("[{}]", segment.index));
        break;
      case RefSegment::Kind::Wildcard:
        joined.append("[*]");
        break;
    }
  }
  // Example: name "order" with segments lines, [0] and qty joins as "order.lines.[0].qty", which
  // comes back as "order.lines[0].qty".
  return normalize_bracket_dots(joined);
}

// Visits every node in pre-order, left to right, with an explicit stack.
template <class Visit>
void walk_preorder(const Expr& root, Visit&& visit) {
  std::vector<const Expr*> stack{&root};
  while (!stack.empty()) {
    // An interrupted call drops what the walk found, so it stops here.
    if (qv::platform::interrupt_requested()) return;
    const Expr* e = stack.back();
    stack.pop_back();
    // The node is visited before its children are pushed, so a call is checked before any call
    // among its arguments.
    visit(*e);
    zux::push_children_polled(*e, [&](const Expr& child) { stack.push_back(&child); });
  }
}

// These four context names are never added to `variables`.
bool is_excluded_variable(std::string_view name) {
  return name == "current" || name == "index" || name == "count" || name == "instance";
}

void check_one_call(const node::FunctionCall& call, std::vector<std::string>& warnings) {
  const zux::ExprList args = call.arguments;
  // Only a builtin call whose catalog return code is money infers as Money, so this hint needs a
  // first argument such as a nested money-returning call.
  if (call.name == "sum" && !args.empty() && infer_expression_type(*args[0]) == StaticType::Money) {
    warnings.emplace_back(kSumOfMoney);
  }
  if (call.name == "money" && !args.empty() && infer_expression_type(*args[0]) == StaticType::Money) {
    warnings.emplace_back(kRedundantMoneyWrap);
  }
  const std::optional<std::size_t> index = zux::find_builtin_index(call.name);
  // A name outside the catalog gets only the two money hints above.
  if (!index) return;
  const zux::BuiltinMeta& meta = zux::builtin_catalog_entries()[*index];
  // Arguments without a matching parameter are skipped here; their count is reported by the arity
  // check in `analyze_expression`.
  const std::size_t pairs = std::min(args.size(), meta.params.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const zux::ParamMeta& param = meta.params[i];
    // A variadic parameter ends checking for itself and for every argument after it.
    if (param.variadic) break;
    if (param.type == zux::TypeCode::Any) continue;
    const Expr& arg = *args[i];
    // For a string parameter with allowed values, only a string literal argument is checked, and
    // the type check below is skipped for it.
    if (param.type == zux::TypeCode::String && !param.allowed_values.empty()) {
      const auto* literal = arg.as<node::String>();
      if (literal != nullptr &&
          std::find(param.allowed_values.begin(), param.allowed_values.end(), literal->value) ==
              param.allowed_values.end()) {
        warnings.push_back(value_not_allowed(call.name, i + 1, literal->value, param.allowed_values));
      }
      continue;
    }
    const StaticType expected = static_type_of(param.type);
    // Parameters typed array or null have no static class, so they are not checked.
    if (expected == StaticType::Unknown) continue;
    const StaticType got = infer_expression_type(arg);
    // A time-of-day or date-time parameter also takes "HH:MM:SS" text.
    const bool time_text = got == StaticType::String &&
                           (param.type == zux::TypeCode::DateTime || param.type == zux::TypeCode::Time);
    // An Unknown argument never warns. Example: a number parameter given the literal "abc" yields
    // "f() arg 1 expected number, got string". A string passed to a time or dateTime parameter is
    // accepted even though the expected class is Date.
    if (got != StaticType::Unknown && got != expected && !time_text) {
      warnings.push_back(wrong_argument_type(call.name, i + 1, expected, got));
    }
  }
}

}  // namespace

std::string_view static_type_name(StaticType type) {
  switch (type) {
    case StaticType::Number: return "number";
    case StaticType::String: return "string";
    case StaticType::Date: return "date";
    case StaticType::Money: return "money";
    case StaticType::Boolean: return "boolean";
    case StaticType::Unknown: break;
  }
  // Reached for Unknown, and for any value outside the listed enumerators.
  return "unknown";
}

StaticType static_type_of(zux::TypeCode code) {
  switch (code) {
    case zux::TypeCode::String: return StaticType::String;
    case zux::TypeCode::Number: return StaticType::Number;
    case zux::TypeCode::Boolean: return StaticType::Boolean;
    case zux::TypeCode::Date:
    case zux::TypeCode::DateTime:
    // All three codes collapse into Date, so a date-classed argument satisfies any of them.
    case zux::TypeCode::Time: return StaticType::Date;
    case zux::TypeCode::Money: return StaticType::Money;
    case zux::TypeCode::Array:
    case zux::TypeCode::Any:
    case zux::TypeCode::Null: break;
  }
  return StaticType::Unknown;
}

// Example: parameters (required a, optional b, required variadic c) give min 1, max 3 and bounded
// false, because a variadic parameter never counts toward `min`.
ArityBounds analysis_arity_bounds(const zux::BuiltinMeta& meta) {
  ArityBounds bounds;
  bounds.max = meta.params.size();
  for (const zux::ParamMeta& param : meta.params) {
    if (param.variadic) {
      bounds.bounded = false;
    } else if (param.required) {
      ++bounds.min;
    }
  }
  return bounds;
}

const std::unordered_map<std::string_view, zux::TypeCode>& builtin_signature_table() {
  // Built on first use by a static local initialiser. The keys are views of the catalog's names,
  // and if a name occurs twice, `emplace` keeps the first entry.
  static const std::unordered_map<std::string_view, zux::TypeCode> table = [] {
    std::unordered_map<std::string_view, zux::TypeCode> built;
    for (const zux::BuiltinMeta& meta : zux::builtin_catalog_entries()) built.emplace(meta.name, meta.returns);
    return built;
  }();
  return table;
}

StaticType infer_expression_type(const Expr& expr) {
  switch (expr.kind()) {
    case ExprKind::Boolean: return StaticType::Boolean;
    case ExprKind::Number: return StaticType::Number;
    case ExprKind::String: return StaticType::String;
    case ExprKind::Date:
    case ExprKind::DateTime: return StaticType::Date;
    case ExprKind::Unary:
      // Any unary operator other than Not is taken as numeric.
      return expr.as<node::Unary>()->op == zux::UnaryOperator::Not ? StaticType::Boolean : StaticType::Number;
    case ExprKind::FunctionCall: {
      const auto& table = builtin_signature_table();
      const auto found = table.find(expr.as<node::FunctionCall>()->name);
      // A builtin that returns array, any or null also infers as Unknown.
      return found == table.end() ? StaticType::Unknown : static_type_of(found->second);
    }
    // References, binary operators, conditionals and lets are Unknown, so they never cause a type
    // warning.
    default: return StaticType::Unknown;
  }
}

namespace {

template <class Set>
void walk_references_into(const Expr& expr, Set& references, Set& variables, Set& functions,
                          std::vector<CallSite>& call_sites) {
  // Pre-order over an explicit stack. A `let` name is in scope in its body only: Bind and Unbind
  // tasks bracket the body, so a name the body reads (bare or as `$name`) is the bound value,
  // never a field, exactly as evaluation reads it.
  struct Task {
    const Expr* node;        // the node to visit, or nullptr for a scope change
    std::string_view bound;  // the name to bind when node is nullptr; empty to unbind
  };
  std::vector<Task> tasks{{&expr, {}}};
  std::vector<std::string_view> scope;
  const auto bound = [&](std::string_view name) {
    return std::find(scope.begin(), scope.end(), name) != scope.end();
  };
  zux::reserve_for_references(expr, references);
  while (!tasks.empty()) {
    // An interrupted call drops what the walk found, so it stops here.
    if (qv::platform::interrupt_requested()) return;
    const Task task = tasks.back();
    tasks.pop_back();
    // A scope task with an empty name pops the innermost binding, and one with a name pushes it.
    if (task.node == nullptr) {
      if (task.bound.empty()) {
        scope.pop_back();
      } else {
        scope.push_back(task.bound);
      }
      continue;
    }
    const Expr& e = *task.node;
    if (const auto* field = e.as<node::FieldRef>()) {
      // A named field ref counts unless a `let` binds that name. An unnamed one counts only when
      // it has segments, so a bare `$` adds nothing. Example: in `let x = 1 in $x + $y`, only "y"
      // is recorded.
      if (field->name ? !bound(*field->name) : !field->segments.empty()) {
        references.insert(reference_text(field->name, field->segments));
      }
    } else if (const auto* identifier = e.as<node::Identifier>()) {
      if (!bound(identifier->name)) references.insert(reference_text(&identifier->name, identifier->segments));
    } else if (const auto* context = e.as<node::ContextRef>()) {
      if (!is_excluded_variable(context->name)) variables.insert(std::string(context->name));
    } else if (const auto* call = e.as<node::FunctionCall>()) {
      functions.insert(std::string(call->name));
      // Repeated calls each add their own call site, so every occurrence is arity-checked.
      call_sites.push_back({std::string(call->name), call->arguments.size()});
    } else if (const auto* let = e.as<node::Let>()) {
      // Tasks run last-in first-out: the value, then the body with the name bound.
      if (!let->name.empty()) {
        tasks.push_back({nullptr, {}});
        if (let->body) tasks.push_back({let->body, {}});
        tasks.push_back({nullptr, let->name});
      } else if (let->body) {
        tasks.push_back({let->body, {}});
      }
      // The value is pushed last, so it is popped first and outside the binding. In `let x = x in
      // x`, the value's `x` is therefore a reference.
      if (let->value) tasks.push_back({let->value, {}});
      // Skipping the generic child push keeps the value and body from being visited twice.
      continue;
    }
    zux::push_children_polled(e, [&](const Expr& child) { tasks.push_back({&child, {}}); });
  }
}

}  // namespace

void walk_references(const Expr& expr, std::unordered_set<std::string>& references,
                     std::unordered_set<std::string>& variables,
                     std::unordered_set<std::string>& functions, std::vector<CallSite>& call_sites) {
  // Instantiates the walk with the standard unordered sets.
  walk_references_into(expr, references, variables, functions, call_sites);
}

void check_calls(const Expr& expr, std::vector<std::string>& warnings) {
  walk_preorder(expr, [&](const Expr& e) {
    if (const auto* call = e.as<node::FunctionCall>()) check_one_call(*call, warnings);
  });
}

ExpressionAnalysis analyze_expression(std::string_view source) {
  ExpressionAnalysis analysis;
  auto tree = zux::parse(source);
  if (!tree) {
    // The parse error is copied as is; `valid` stays false and no warnings are produced.
    analysis.errors.push_back({tree.error().message, tree.error().span});
    return analysis;
  }
  // Warnings found later never reset this.
  analysis.valid = true;
  std::vector<CallSite> call_sites;
  walk_references_into(*tree, analysis.references, analysis.variables, analysis.functions,
                       call_sites);
  const std::vector<zux::BuiltinMeta>& catalog = zux::builtin_catalog_entries();
  for (const CallSite& site : call_sites) {
    const std::optional<std::size_t> index = zux::find_builtin_index(site.name);
    if (!index) continue;
    const ArityBounds bounds = analysis_arity_bounds(catalog[*index]);
    // The too-few check comes first, so a call gets at most one arity warning. Example: with min
    // 1, max 3 and bounded, 0 arguments give too few and 4 give too many; an unbounded builtin
    // never gets too many.
    if (site.argument_count < bounds.min) {
      analysis.warnings.push_back(too_few_arguments(site.name, bounds.min, site.argument_count));
    } else if (bounds.bounded && site.argument_count > bounds.max) {
      analysis.warnings.push_back(too_many_arguments(site.name, bounds.max, site.argument_count));
    }
  }
  // Runs after the arity loop, so every arity warning precedes every call-check warning.
  check_calls(*tree, analysis.warnings);
  return analysis;
}

std::unordered_set<std::string> extract_dependencies(std::string_view source) {
  std::unordered_set<std::string> references;
  // Differs from `dependency_list` only in the set type. The variables, functions and call sites
  // are collected and then discarded.
  const auto tree = zux::parse(source);
  if (!tree) return references;
  std::unordered_set<std::string> variables;
  std::unordered_set<std::string> functions;
  std::vector<CallSite> call_sites;
  walk_references(*tree, references, variables, functions, call_sites);
  return references;
}

zux::TextSet dependency_list(std::string_view source) {
  zux::TextSet references;
  const auto tree = zux::parse(source);
  if (!tree) return references;
  zux::TextSet variables;
  zux::TextSet functions;
  std::vector<CallSite> call_sites;
  walk_references_into(*tree, references, variables, functions, call_sites);
  return references;
}

boost::json::object analysis_to_json(const ExpressionAnalysis& analysis) {
  const auto strings = [](const auto& texts) {
    boost::json::array out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
      // An interrupted call drops the result, so the copy stops here.
      if (qv::platform::interrupt_requested()) break;
      // An interrupt leaves a shorter array rather than failing.
      out.emplace_back(text);
    }
    return out;
  };
  boost::json::array errors;
  for (const AnalysisError& error : analysis.errors) {
    boost::json::object entry;
    entry["message"] = error.message;
    if (error.span) {
      boost::json::object span;
      // Span offsets are widened to std::uint64_t to build the JSON numbers.
      span["start"] = static_cast<std::uint64_t>(error.span->start);
      span["end"] = static_cast<std::uint64_t>(error.span->end);
      entry["span"] = std::move(span);
    } else {
      // A parse error without a location still gets a `span` key, holding null.
      entry["span"] = nullptr;
    }
    errors.push_back(std::move(entry));
  }
  boost::json::object out;
  out["valid"] = analysis.valid;
  out["errors"] = std::move(errors);
  out["warnings"] = strings(analysis.warnings);
  out["references"] = strings(analysis.references);
  out["variables"] = strings(analysis.variables);
  out["functions"] = strings(analysis.functions);
  return out;
}

}  // namespace quorvane
