// Error records of the expression language: source spans, parse errors, evaluation diagnostics
// and evaluation trace steps, with their JSON forms.
//
// `ParseError` is what `tokenize` and `parse` give back instead of a result; a `Diagnostic` is what
// evaluation appends when a sub-expression fails (evaluation itself never fails). Spans are
// character (code point) positions into the expression source, end exclusive. Every message text
// built here is the system's own wording, written once in error.cpp.
//
// Users: the lexer and parser (Span, ParseError), the evaluator and the builtins (Diagnostic,
// TraceStep), the Python functions that report diagnostics and traces as JSON, expression
// analysis and the mapping engine (ParseError), response migration and the evaluation engine
// (`undefined_function_names`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zux {

// A range of characters in the expression source: [start, end), code point indices.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

// The single failure of `tokenize` or `parse`. `span` is always set by those two; it stays
// optional for callers that build a parse error without a location.
struct ParseError {
  std::optional<Span> span;
  std::string message;

  // "parse error: {message}". The span is not part of the display text.
  std::string display() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

enum class Severity : std::uint8_t { Error, Warning, Info };

// "error", "warning" or "info".
std::string_view severity_text(Severity severity);

// Structured kinds a diagnostic may carry, in addition to its message.
struct UndefinedFunction {
  std::string name;
  friend bool operator==(const UndefinedFunction&, const UndefinedFunction&) = default;
};
struct TypeMismatch {
  std::string fn_name;
  std::string expected;
  std::string got;
  friend bool operator==(const TypeMismatch&, const TypeMismatch&) = default;
};
struct ArityMismatch {
  std::string name;
  std::uint64_t min_args = 0;
  std::optional<std::uint64_t> max_args;  // absent: any number from min_args up
  std::uint64_t got = 0;                  // the number of arguments given
  friend bool operator==(const ArityMismatch&, const ArityMismatch&) = default;
};
struct MissingTimezoneContext {
  std::string fn_name;
  std::optional<std::vector<std::string>> calendars;  // absent: no clock configured
  friend bool operator==(const MissingTimezoneContext&, const MissingTimezoneContext&) = default;
};
using DiagnosticKind =
    std::variant<UndefinedFunction, TypeMismatch, ArityMismatch, MissingTimezoneContext>;

struct Diagnostic {
  std::string message;
  std::optional<std::string> code;
  Severity severity = Severity::Error;
  std::optional<Span> span;
  std::optional<DiagnosticKind> kind;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// What the host operations `today` and `now` give instead of a date. The hosts of this system only
// ever report `not_configured` (no calendars).
struct TimezoneContextError {
  // Absent: no clock is configured. Present: the business calendars that disagreed.
  std::optional<std::vector<std::string>> conflicting_calendars;

  static TimezoneContextError not_configured() { return {}; }
  static TimezoneContextError multi_calendar_conflict(std::vector<std::string> calendars) {
    return {std::move(calendars)};
  }
  std::string text() const;
};

// JSON object of one diagnostic: "message", then "code", "severity", "span" and "kind" (each
// optional key present only when the field is). Never fails.
boost::json::object diagnostic_to_json(const Diagnostic& diagnostic);

// JSON array of `diagnostic_to_json` of each element, in order.
boost::json::array diagnostics_to_json(const std::vector<Diagnostic>& diagnostics);

// The names of undefined functions named by the diagnostics, in diagnostic order, repeats kept:
// from an `UndefinedFunction` kind (trimmed of Unicode white space, when not empty), else from a
// message "undefined function: {name}". Diagnostics without a readable name contribute nothing.
std::vector<std::string> undefined_function_names(const std::vector<Diagnostic>& diagnostics);

// "{name}: requires exactly|at least|at most {n} argument(s)". Only for a count outside the
// range [min_args, max_args]; a count inside it is a broken invariant (std::logic_error).
std::string extension_arity_mismatch_message(std::string_view name, std::uint64_t min_args,
                                             std::optional<std::uint64_t> max_args,
                                             std::uint64_t given);

// The error diagnostic of `today()` or `now()` without a usable clock: "{fn}(): {error text}",
// no code, no span, kind `MissingTimezoneContext`.
Diagnostic timezone_context_diagnostic(std::string_view fn_name, const TimezoneContextError& error);

// One step of an evaluation trace. Values are the untagged JSON forms of expression values.
struct FieldResolved {
  std::string path;
  boost::json::value value;
};
struct FunctionCalled {
  std::string name;
  std::vector<boost::json::value> args;
  boost::json::value result;
};
struct BinaryOp {
  std::string op;
  boost::json::value lhs;
  boost::json::value rhs;
  boost::json::value result;
};
struct IfBranch {
  boost::json::value condition_value;  // always a boolean
  std::string branch_taken;            // "then" or "else"
};
struct ShortCircuit {
  std::string op;
  std::string reason;
};
using TraceStep = std::variant<FieldResolved, FunctionCalled, BinaryOp, IfBranch, ShortCircuit>;

// JSON object of one trace step: "kind" (the variant's name) first, then its fields in order,
// built in `storage` (the default: the heap).
boost::json::object trace_step_to_json(const TraceStep& step, boost::json::storage_ptr storage = {});

}  // namespace zux
