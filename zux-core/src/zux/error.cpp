/*
 * Turns the error records into their JSON forms and builds the system's message texts. A
 * diagnostic's structured kind is written as a one-key object named after the variant alternative.
 * undefined_function_names reads diagnostics back, preferring the kind and falling back to the
 * message prefix. Trace steps are built in storage the caller chooses.
 */
#include "zux/error.h"

#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv/platform/unicode.h"

namespace zux {
namespace {

// undefined_function_names parses this prefix when a diagnostic has no usable UndefinedFunction
// kind.
constexpr std::string_view kUndefinedFunctionPrefix = "undefined function: ";

// The visitor picks the key and fills the inner object, which is then wrapped; for example
// ArityMismatch{"f", 1, none, 3} gives {"arityMismatch": {"name": "f", "minArgs": 1, "maxArgs":
// null, "got": 3}}.
boost::json::object kind_to_json(const DiagnosticKind& kind) {
  boost::json::object fields;
  std::string_view name;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, UndefinedFunction>) {
          name = "undefinedFunction";
          fields["name"] = k.name;
        } else if constexpr (std::is_same_v<K, TypeMismatch>) {
          name = "typeMismatch";
          fields["fnName"] = k.fn_name;
          fields["expected"] = k.expected;
          fields["got"] = k.got;
        } else if constexpr (std::is_same_v<K, ArityMismatch>) {
          name = "arityMismatch";
          fields["name"] = k.name;
          fields["minArgs"] = k.min_args;
          // An absent maximum means no upper bound, and it is written as an explicit null so that
          // the key is always present.
          if (k.max_args) {
            fields["maxArgs"] = *k.max_args;
          } else {
            fields["maxArgs"] = nullptr;
          }
          fields["got"] = k.got;
        } else {
          // The assertion turns any new variant alternative into a compile error instead of
          // letting it fall into this branch.
          static_assert(std::is_same_v<K, MissingTimezoneContext>);
          name = "missingTimezoneContext";
          fields["fnName"] = k.fn_name;
          // Present calendars mean a conflict; absent calendars mean no clock, and then no
          // "calendars" key is written.
          fields["reason"] = k.calendars ? "multi_calendar_conflict" : "not_configured";
          if (k.calendars) {
            boost::json::array calendars;
            for (const auto& c : *k.calendars) calendars.emplace_back(c);
            fields["calendars"] = std::move(calendars);
          }
        }
      },
      kind);
  boost::json::object out;
  out[name] = std::move(fields);
  return out;
}

}  // namespace

std::string ParseError::display() const { return fmt::format("parse error: {}", message); }

std::string_view severity_text(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Info:
      return "info";
  }
  // Each enumerator returns above, so only a Severity value outside the three can get here.
  throw std::logic_error("unknown severity");
}

std::string TimezoneContextError::text() const {
  if (!conflicting_calendars) {
    return "timezone context is required for today()/now() but none was configured";
  }
  return fmt::format("timezone context is ambiguous: multiple business calendars disagreed ({})",
                     fmt::join(*conflicting_calendars, ", "));
}

boost::json::object diagnostic_to_json(const Diagnostic& diagnostic) {
  boost::json::object out;
  out["message"] = diagnostic.message;
  if (diagnostic.code) out["code"] = *diagnostic.code;
  out["severity"] = severity_text(diagnostic.severity);
  if (diagnostic.span) {
    boost::json::object span;
    span["start"] = static_cast<std::uint64_t>(diagnostic.span->start);
    span["end"] = static_cast<std::uint64_t>(diagnostic.span->end);
    out["span"] = std::move(span);
  }
  if (diagnostic.kind) out["kind"] = kind_to_json(*diagnostic.kind);
  return out;
}

boost::json::array diagnostics_to_json(const std::vector<Diagnostic>& diagnostics) {
  boost::json::array out;
  out.reserve(diagnostics.size());
  for (const auto& d : diagnostics) out.emplace_back(diagnostic_to_json(d));
  return out;
}

std::vector<std::string> undefined_function_names(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> names;
  for (const auto& d : diagnostics) {
    if (d.kind) {
      // A kind whose name trims to empty is not dropped; it falls through to the message check
      // below.
      if (const auto* undefined = std::get_if<UndefinedFunction>(&*d.kind)) {
        const auto name = qv::platform::trim_white_space(undefined->name);
        if (!name.empty()) {
          names.emplace_back(name);
          continue;
        }
      }
    }
    const std::string_view message = d.message;
    // For example, the message "undefined function:  foo " yields "foo"; a message without this
    // exact prefix adds nothing.
    if (message.starts_with(kUndefinedFunctionPrefix)) {
      const auto name = qv::platform::trim_white_space(message.substr(kUndefinedFunctionPrefix.size()));
      if (!name.empty()) names.emplace_back(name);
    }
  }
  return names;
}

std::string extension_arity_mismatch_message(std::string_view name, std::uint64_t min_args,
                                             std::optional<std::uint64_t> max_args,
                                             std::uint64_t given) {
  const auto noun = [](std::uint64_t n) { return n == 1 ? "argument" : "arguments"; };
  // The checks run in this order: min 2, max 2, given 3 gives "f: requires exactly 2 arguments",
  // and min 1, max 3, given 0 gives "f: requires at least 1 argument".
  if (max_args && *max_args == min_args && given != min_args) {
    return fmt::format("{}: requires exactly {} {}", name, min_args, noun(min_args));
  }
  if (given < min_args) {
    return fmt::format("{}: requires at least {} {}", name, min_args, noun(min_args));
  }
  if (max_args && given > *max_args) {
    return fmt::format("{}: requires at most {} {}", name, *max_args, noun(*max_args));
  }
  // Every count outside the range returned above, so reaching this line means `given` was within
  // it.
  throw std::logic_error("arity message asked for an argument count within range");
}

Diagnostic timezone_context_diagnostic(std::string_view fn_name, const TimezoneContextError& error) {
  Diagnostic d;
  // For "today" with no calendars this reads "today(): timezone context is required for
  // today()/now() but none was configured".
  d.message = fmt::format("{}(): {}", fn_name, error.text());
  d.severity = Severity::Error;
  d.kind = MissingTimezoneContext{std::string(fn_name), error.conflicting_calendars};
  return d;
}

boost::json::object trace_step_to_json(const TraceStep& step, boost::json::storage_ptr storage) {
  // Both the object and the args array use `storage`, so the whole step is allocated from the
  // caller's memory resource.
  boost::json::object out(storage);
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, FieldResolved>) {
          out["kind"] = "FieldResolved";
          out["path"] = s.path;
          out["value"] = s.value;
        } else if constexpr (std::is_same_v<S, FunctionCalled>) {
          out["kind"] = "FunctionCalled";
          out["name"] = s.name;
          boost::json::array args(storage);
          args.reserve(s.args.size());
          for (const auto& a : s.args) args.push_back(a);
          out["args"] = std::move(args);
          out["result"] = s.result;
        } else if constexpr (std::is_same_v<S, BinaryOp>) {
          out["kind"] = "BinaryOp";
          out["op"] = s.op;
          out["lhs"] = s.lhs;
          out["rhs"] = s.rhs;
          out["result"] = s.result;
        } else if constexpr (std::is_same_v<S, IfBranch>) {
          out["kind"] = "IfBranch";
          out["condition_value"] = s.condition_value;
          out["branch_taken"] = s.branch_taken;
        } else {
          static_assert(std::is_same_v<S, ShortCircuit>);
          out["kind"] = "ShortCircuit";
          out["op"] = s.op;
          out["reason"] = s.reason;
        }
      },
      step);
  return out;
}

}  // namespace zux
