// Static analysis of one ZUX expression, without evaluating it and without a host: the field
// paths, context variables and function names it refers to, and non-fatal hints about builtin
// calls (argument counts the catalog does not allow, argument types that contradict a
// parameter's declared type, string literals outside a parameter's allowed values, and two money
// hints). The result depends on the source text and the builtin catalog alone.
//
// Nothing here fails: a parse failure is the result's single error, every other finding a
// warning text, and a warning never makes the expression invalid. Warnings keep the order in
// which they are produced: every arity warning (in call-site order) before every call check.
// The walks are iterative, so trees of any depth are safe.
//
// Used by the Python functions `analyze_expression` and `get_dependencies` and by the linter's
// dependency pass (`extract_dependencies`).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/json/object.hpp>

#include "zux/dependencies.h"
#include "zux/error.h"
#include "zux/evaluator/builtins/catalog.h"
#include "zux/parser.h"

namespace quorvane {

// The parse error of a source that does not parse, passed through unchanged.
struct AnalysisError {
  std::string message;
  std::optional<zux::Span> span;
};

struct ExpressionAnalysis {
  bool valid = false;                              // the source parses
  std::vector<AnalysisError> errors;               // empty when valid, else the parse error
  std::vector<std::string> warnings;               // in production order
  zux::TextSet references;                         // field paths, e.g. "order.lines[0].qty"
  zux::TextSet variables;                          // context names without "@" (not current,
                                                   // index, count or instance)
  zux::TextSet functions;                          // every called name, builtin or not
};

// One function call node: its name and argument count, in walk order, repeats kept.
struct CallSite {
  std::string name;
  std::size_t argument_count = 0;
};

// The static class of an expression. Unknown is never written into a message.
enum class StaticType { Number, String, Date, Money, Boolean, Unknown };

// "number", "string", "date", "money", "boolean" ("unknown" for Unknown).
std::string_view static_type_name(StaticType type);

// The class of a catalog type code: date, dateTime and time are Date; array, any and null
// are Unknown.
StaticType static_type_of(zux::TypeCode code);

// The argument counts analysis allows for a builtin: `min` counts the required parameters that
// are not variadic (unlike the evaluator's dispatcher, which counts a required variadic one
// too); `bounded` is false when a parameter is variadic, and `max` (the parameter count) only
// applies when bounded.
struct ArityBounds {
  std::size_t min = 0;
  bool bounded = true;
  std::size_t max = 0;
};
ArityBounds analysis_arity_bounds(const zux::BuiltinMeta& meta);

// Builtin name to the catalog's return type code; built once per process, read-only afterwards.
const std::unordered_map<std::string_view, zux::TypeCode>& builtin_signature_table();

// The whole analysis of `source`.
ExpressionAnalysis analyze_expression(std::string_view source);

// The references of `source`, or an empty set when it does not parse.
std::unordered_set<std::string> extract_dependencies(std::string_view source);
// The same in first-seen order, for a result that leaves the call.
zux::TextSet dependency_list(std::string_view source);

// Adds the tree's references, variables, functions and call sites (pre-order, left to right);
// a name that an enclosing `let` binds is no reference in its body.
void walk_references(const zux::Expr& expr, std::unordered_set<std::string>& references,
                     std::unordered_set<std::string>& variables,
                     std::unordered_set<std::string>& functions, std::vector<CallSite>& call_sites);

// Appends the money, allowed-value and type warnings of every call (a call before its arguments).
void check_calls(const zux::Expr& expr, std::vector<std::string>& warnings);

// The static class of a node, judged from the node alone (literals, `not`/`!`, `-`, builtin
// calls by their return type); everything else is Unknown.
StaticType infer_expression_type(const zux::Expr& expr);

// The analysis as a JSON object: "valid", "errors" ([{"message", "span": null or {"start",
// "end"}}]), "warnings", "references", "variables", "functions".
boost::json::object analysis_to_json(const ExpressionAnalysis& analysis);

}  // namespace quorvane
