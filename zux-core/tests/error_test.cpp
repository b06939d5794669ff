/*
 * Tests the JSON writers for diagnostics and trace steps and the helpers that build diagnostic
 * messages. Parameterised suites pair a Diagnostic or TraceStep with the exact compact JSON text
 * expected, which pins key order, omitted optional fields and null values. PrintTo overloads make
 * gtest name each case by its name field. The remaining tests cover undefined_function_names,
 * extension arity messages, timezone diagnostics and severity texts.
 */
#include "zux/error.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/platform/json.h"

namespace zux {
namespace {

std::string text_of(const boost::json::object& object) {
  // Comparing rendered text, not JSON values, also checks the order in which keys were written.
  return qv::platform::to_json_text(boost::json::value(object));
}

// Only the message is set; the "bare" case shows the default severity is written as "error" and no
// other key appears.
Diagnostic plain(std::string message) {
  Diagnostic d;
  d.message = std::move(message);
  return d;
}

struct DiagnosticJsonCase {
  const char* name;
  Diagnostic diagnostic;
  std::string json;
};
// gtest prints parameters with this overload, so a failing case shows its name instead of the
// struct's bytes.
void PrintTo(const DiagnosticJsonCase& c, std::ostream* os) { *os << c.name; }

class DiagnosticJsonTest : public ::testing::TestWithParam<DiagnosticJsonCase> {};

TEST_P(DiagnosticJsonTest, Writes) {
  EXPECT_EQ(text_of(diagnostic_to_json(GetParam().diagnostic)), GetParam().json);
}

Diagnostic with(std::string message, std::optional<std::string> code, Severity severity,
                std::optional<Span> span, std::optional<DiagnosticKind> kind) {
  // Aggregate order is message, code, severity, span, kind.
  return Diagnostic{std::move(message), std::move(code), severity, span, std::move(kind)};
}

// A missing code, span or kind leaves its key out entirely, and keys otherwise come in the order
// message, code, severity, span, kind. An unbounded ArityMismatch writes maxArgs as null.
// MissingTimezoneContext without calendars writes reason not_configured; with a list it writes
// multi_calendar_conflict followed by the calendars.
INSTANTIATE_TEST_SUITE_P(
    Diagnostics, DiagnosticJsonTest,
    ::testing::Values(
        DiagnosticJsonCase{"bare", plain("boom"), R"({"message":"boom","severity":"error"})"},
        DiagnosticJsonCase{
            "type_mismatch",
            with("if: expected boolean, got number", std::nullopt, Severity::Error, std::nullopt,
                 TypeMismatch{"if", "boolean", "number"}),
            R"({"message":"if: expected boolean, got number","severity":"error","kind":)"
            R"({"typeMismatch":{"fnName":"if","expected":"boolean","got":"number"}}})"},
        DiagnosticJsonCase{
            "every_field_in_order",
            with("m", "ZUX_SUM_REJECTS_MONEY", Severity::Warning, Span{2, 7},
                 UndefinedFunction{"foo"}),
            R"({"message":"m","code":"ZUX_SUM_REJECTS_MONEY","severity":"warning",)"
            R"("span":{"start":2,"end":7},"kind":{"undefinedFunction":{"name":"foo"}}})"},
        DiagnosticJsonCase{"info_severity", with("i", std::nullopt, Severity::Info, std::nullopt,
                                                 std::nullopt),
                           R"({"message":"i","severity":"info"})"},
        DiagnosticJsonCase{
            "arity_unbounded",
            with("a", std::nullopt, Severity::Error, std::nullopt, ArityMismatch{"f", 2, std::nullopt, 1}),
            R"({"message":"a","severity":"error","kind":{"arityMismatch":)"
            R"({"name":"f","minArgs":2,"maxArgs":null,"got":1}}})"},
        DiagnosticJsonCase{
            "arity_bounded",
            with("a", std::nullopt, Severity::Error, std::nullopt, ArityMismatch{"f", 0, 1, 3}),
            R"({"message":"a","severity":"error","kind":{"arityMismatch":)"
            R"({"name":"f","minArgs":0,"maxArgs":1,"got":3}}})"},
        DiagnosticJsonCase{
            "timezone_not_configured",
            with("t", std::nullopt, Severity::Error, std::nullopt,
                 MissingTimezoneContext{"today", std::nullopt}),
            R"({"message":"t","severity":"error","kind":{"missingTimezoneContext":)"
            R"({"fnName":"today","reason":"not_configured"}}})"},
        DiagnosticJsonCase{
            "timezone_conflict",
            with("t", std::nullopt, Severity::Error, std::nullopt,
                 MissingTimezoneContext{"now", std::vector<std::string>{"a", "b"}}),
            R"({"message":"t","severity":"error","kind":{"missingTimezoneContext":)"
            R"({"fnName":"now","reason":"multi_calendar_conflict","calendars":["a","b"]}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosticJsonTest, ArrayKeepsOrder) {
  // Elements keep input order, and an empty input gives an empty array.
  const auto array = diagnostics_to_json({plain("a"), plain("b")});
  EXPECT_EQ(qv::platform::to_json_text(boost::json::value(array)),
            R"([{"message":"a","severity":"error"},{"message":"b","severity":"error"}])");
  EXPECT_TRUE(diagnostics_to_json({}).empty());
}

// The expected names trace as follows. The kind name " foo " is trimmed to foo, and "bar" is read
// from its message. A message with nothing after the colon, or only spaces, yields nothing, and
// the capitalised "Undefined" prefix is not matched. A blank kind name falls back to its message
// (baz), and a kind of another type still reads its message (qux). Ideographic and no-break spaces
// are trimmed (bar), and the repeated diagnostic gives foo again, so duplicates are kept.
TEST(UndefinedFunctionNamesTest, ReadsKindsAndMessages) {
  Diagnostic kinded = plain("whatever");
  kinded.kind = UndefinedFunction{" foo "};
  Diagnostic blank_kind = plain("undefined function: baz");
  blank_kind.kind = UndefinedFunction{"  "};
  Diagnostic other_kind = plain("undefined function: qux");
  other_kind.kind = TypeMismatch{"f", "number", "string"};
  const std::vector<Diagnostic> diagnostics = {
      kinded,
      plain("undefined function: bar"),
      plain("undefined function:"),     // 19 bytes
      plain("undefined function:   "),  // nothing after trimming
      plain("Undefined function: x"),
      blank_kind,  // the empty kind name falls back to the message
      other_kind,
      plain("undefined function: \u3000bar\u00a0"),
      kinded,
  };
  EXPECT_EQ(undefined_function_names(diagnostics),
            (std::vector<std::string>{"foo", "bar", "baz", "qux", "bar", "foo"}));
}

// The wording is chosen as follows: "exactly" when min equals max, otherwise "at least" when got
// is below min and "at most" when above max. "argument" is singular only for a count of 1.
TEST(ArityMessageTest, Texts) {
  EXPECT_EQ(extension_arity_mismatch_message("f", 1, 1, 0), "f: requires exactly 1 argument");
  EXPECT_EQ(extension_arity_mismatch_message("f", 2, 2, 3), "f: requires exactly 2 arguments");
  EXPECT_EQ(extension_arity_mismatch_message("f", 2, std::nullopt, 1),
            "f: requires at least 2 arguments");
  // With min 1, max 3 and got 0, the count is below min, so the lower bound is named even though
  // an upper bound exists.
  EXPECT_EQ(extension_arity_mismatch_message("f", 1, 3, 0), "f: requires at least 1 argument");
  EXPECT_EQ(extension_arity_mismatch_message("f", 0, 1, 3), "f: requires at most 1 argument");
  EXPECT_EQ(extension_arity_mismatch_message("f", 1, 2, 5), "f: requires at most 2 arguments");
  // Got 2 lies within 1..2, so there is no mismatch to describe and the helper throws.
  EXPECT_THROW(extension_arity_mismatch_message("f", 1, 2, 2), std::logic_error);
}

TEST(TimezoneDiagnosticTest, NotConfigured) {
  const Diagnostic d = timezone_context_diagnostic("today", TimezoneContextError::not_configured());
  // The message is the function name, "(): ", then the error text; the diagnostic carries no code
  // or span.
  EXPECT_EQ(d.message,
            "today(): timezone context is required for today()/now() but none was configured");
  EXPECT_EQ(d.severity, Severity::Error);
  EXPECT_FALSE(d.code.has_value());
  EXPECT_FALSE(d.span.has_value());
  EXPECT_EQ(d.kind, std::optional<DiagnosticKind>(MissingTimezoneContext{"today", std::nullopt}));
}

TEST(TimezoneDiagnosticTest, Conflict) {
  const auto error = TimezoneContextError::multi_calendar_conflict({"us", "eu"});
  // Calendars are listed in the order given, joined by ", ".
  EXPECT_EQ(error.text(),
            "timezone context is ambiguous: multiple business calendars disagreed (us, eu)");
  const Diagnostic d = timezone_context_diagnostic("now", error);
  EXPECT_EQ(d.message,
            "now(): timezone context is ambiguous: multiple business calendars disagreed (us, eu)");
  EXPECT_EQ(d.kind, std::optional<DiagnosticKind>(
                        MissingTimezoneContext{"now", std::vector<std::string>{"us", "eu"}}));
}

struct TraceCase {
  const char* name;
  TraceStep step;
  std::string json;
};
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class TraceStepJsonTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceStepJsonTest, Writes) {
  EXPECT_EQ(text_of(trace_step_to_json(GetParam().step)), GetParam().json);
}

// Keys are written in the order set, amount then currency, which the expected text relies on.
boost::json::value money_json() {
  boost::json::object m;
  m["amount"] = 12.5;
  m["currency"] = "EUR";
  return m;
}

// Every step writes "kind" first and then its own fields in a fixed order. FieldResolved passes
// its value's JSON through unchanged. FunctionCalled writes its arguments as an array, turns a
// null argument into null, and writes an empty argument list as [].
INSTANTIATE_TEST_SUITE_P(
    Steps, TraceStepJsonTest,
    ::testing::Values(
        TraceCase{"if_branch", IfBranch{true, "then"},
                  R"({"kind":"IfBranch","condition_value":true,"branch_taken":"then"})"},
        TraceCase{"short_circuit", ShortCircuit{"and", "left of 'and' was false, skipped right"},
                  R"({"kind":"ShortCircuit","op":"and","reason":"left of 'and' was false, skipped right"})"},
        TraceCase{"binary_op", BinaryOp{"+", 1, 2, 3},
                  R"({"kind":"BinaryOp","op":"+","lhs":1,"rhs":2,"result":3})"},
        TraceCase{"field_resolved", FieldResolved{"price", money_json()},
                  R"({"kind":"FieldResolved","path":"price","value":{"amount":12.5,"currency":"EUR"}})"},
        TraceCase{"function_called",
                  FunctionCalled{"sum", {boost::json::array{1, 2}, nullptr}, "2024-01-15"},
                  R"({"kind":"FunctionCalled","name":"sum","args":[[1,2],null],"result":"2024-01-15"})"},
        TraceCase{"function_called_without_args", FunctionCalled{"today", {}, "2026-03-20"},
                  R"({"kind":"FunctionCalled","name":"today","args":[],"result":"2026-03-20"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SeverityTest, Texts) {
  // These are the same texts the diagnostic JSON uses for its "severity" key.
  EXPECT_EQ(severity_text(Severity::Error), "error");
  EXPECT_EQ(severity_text(Severity::Warning), "warning");
  EXPECT_EQ(severity_text(Severity::Info), "info");
}

}  // namespace
}  // namespace zux
