// Evaluator behaviour that the Python functions cannot reach: budgets, the trace sink, the
// extension-function fallback with a function host, and same-type selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "zux/evaluator/builtins/dispatch.h"
#include "zux/evaluator/builtins/catalog.h"
#include "zux/evaluator/core.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "zux/host.h"
#include "zux/parser.h"

namespace {

struct Outcome {
  zux::Value value;
  std::vector<std::string> messages;
  std::vector<zux::Diagnostic> diagnostics;
};

Outcome run(std::string_view source, const zux::EvalHost& host, const zux::EvalOptions& options = {}) {
  auto expr = zux::parse(source);
  EXPECT_TRUE(expr.has_value()) << source;
  if (!expr) return {};
  zux::EvalOutcome outcome = zux::evaluate(*expr, host, options);
  Outcome r;
  r.value = outcome.value;
  for (const auto& d : outcome.diagnostics) r.messages.push_back(d.message);
  r.diagnostics = std::move(outcome.diagnostics);
  return r;
}

std::string json(const zux::Value& v) { return qv::platform::to_json_text(zux::value_to_json(v)); }

const zux::FieldMapHost& empty_host() {
  static const zux::FieldMapHost host = zux::field_map_host_with_fixed_now({});
  return host;
}

using Messages = std::vector<std::string>;

// --- budgets ------------------------------------------------------------------------------

struct BudgetCase {
  std::string_view source;
  std::uint64_t max_steps;
  std::uint64_t max_alloc;
  std::string_view value;  // JSON of the outcome value
  Messages messages;
};

class Budgets : public testing::TestWithParam<BudgetCase> {};

TEST_P(Budgets, ExhaustionYieldsNullAndOneMessage) {
  const BudgetCase& c = GetParam();
  zux::EvalOptions options;
  options.max_steps = c.max_steps;
  options.max_alloc = c.max_alloc;
  const Outcome r = run(c.source, empty_host(), options);
  EXPECT_EQ(json(r.value), c.value) << c.source;
  EXPECT_EQ(r.messages, c.messages) << c.source;
}

constexpr std::uint64_t kU = zux::kUnlimitedBudget;

INSTANTIATE_TEST_SUITE_P(
    Table, Budgets,
    testing::Values(
        BudgetCase{"1", 0, kU, "null", {"budget exceeded (steps)"}},
        BudgetCase{"1 + 2", 3, kU, "3", {}},
        BudgetCase{"1 + 2 + 3", 3, kU, "null", {"budget exceeded (steps)"}},
        BudgetCase{"1 + 2 + 3", 5, kU, "6", {}},
        // The conditional still reports its own null condition after the budget message.
        BudgetCase{"if 1 then 2 else 3", 1, kU, "null",
                   {"budget exceeded (steps)", "if: condition evaluated to null"}},
        BudgetCase{"'abc'", kU, 2, "null", {"budget exceeded (alloc)"}},
        BudgetCase{"'ab'", kU, 2, "\"ab\"", {}},
        // After exhaustion no further budget message is appended.
        BudgetCase{"['abc', 'defg', 1 + 1]", kU, 2, "null", {"budget exceeded (alloc)"}},
        // An exhausted evaluation's value is null whatever the sub-results were.
        BudgetCase{"'abcd' == null", kU, 3, "null", {"budget exceeded (alloc)"}},
        // Every let binding is charged 64 bytes, before its body runs.
        BudgetCase{"let x = 1 in x", kU, 63, "null", {"budget exceeded (alloc)"}},
        BudgetCase{"let x = 1 in x", kU, 64, "1", {}},
        // Arrays: 16 bytes per element plus the elements; here 2 * (16 + 16).
        BudgetCase{"[1, 2]", kU, 64, "[1,2]", {}},
        BudgetCase{"[1, 2]", kU, 63, "null", {"budget exceeded (alloc)"}},
        // Objects: 40 per entry plus key length plus value.
        BudgetCase{"{ab: 1}", kU, 58, "{\"ab\":1}", {}},
        BudgetCase{"{ab: 1}", kU, 57, "null", {"budget exceeded (alloc)"}},
        // Concatenation charges its result on top of the two literals: 1 + 2 + 3.
        BudgetCase{"'a' & 'bc'", kU, 6, "\"abc\"", {}},
        BudgetCase{"'a' & 'bc'", kU, 5, "null", {"budget exceeded (alloc)"}}));

TEST(Evaluator, EachDiagnosticCountsStepsAndIsChargedItsSize) {
  // One diagnostic per element the predicate visits: 100 visits of a text, 100 diagnostics.
  zux::ContextHost host;
  std::vector<zux::Value> texts(100, zux::Value::string("x"));
  host.set_field("g", zux::Value::array(std::move(texts)));
  const char* source = "countWhere($g, $.a > 0)";
  zux::EvalOptions options;
  const zux::EvalOutcome plain = zux::evaluate(*zux::parse(source), host, options);
  ASSERT_EQ(plain.diagnostics.size(), 100u);
  const std::uint64_t message = plain.diagnostics[0].message.size();
  EXPECT_GE(plain.steps, 100 * zux::kDiagnosticSteps);
  EXPECT_GE(plain.alloc, 100 * (sizeof(zux::Diagnostic) + message));
  // Lent fewer bytes than the diagnostics take, the evaluation ends at its alloc budget.
  options.max_alloc = 50 * (sizeof(zux::Diagnostic) + message);
  const zux::EvalOutcome cut = zux::evaluate(*zux::parse(source), host, options);
  EXPECT_TRUE(cut.value.is_null());
  EXPECT_LT(cut.diagnostics.size(), 60u);
  EXPECT_EQ(cut.diagnostics.back().message, "budget exceeded (alloc)");
}

TEST(Evaluator, DeadlineInThePastStopsAtTheFirstNode) {
  zux::EvalOptions options;
  options.deadline = zux::MonotonicClock::now() - std::chrono::seconds(1);
  const Outcome r = run("1 + 1", empty_host(), options);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(r.messages, Messages{"budget exceeded (deadline)"});
}

TEST(Evaluator, DeadlineInTheFutureChangesNothing) {
  zux::EvalOptions options;
  options.deadline = zux::MonotonicClock::now() + std::chrono::hours(1);
  EXPECT_EQ(json(run("1 + 1", empty_host(), options).value), "2");
}

// An interrupted call (qv/platform/interrupt.h) ends its evaluations as spent budgets do; a
// check that reports nothing changes nothing, however long the evaluation runs.
bool interrupt_always(void*) { return true; }
bool interrupt_never(void*) { return false; }

// Three nested predicates over 1..20: tens of thousands of steps, so the walk polls on the way.
// Every element counts, so the value is 20.
std::string nested_predicates() {
  std::string list = "[1";
  for (int i = 2; i <= 20; ++i) list += ", " + std::to_string(i);
  list += "]";
  return "countWhere(" + list + ", countWhere(" + list + ", countWhere(" + list +
         ", $ > 0) > 0) > 0)";
}

TEST(Evaluator, AnInterruptedCallStopsAtTheFirstNode) {
  // Parsed before the interrupt is seen: parsing polls too, and would fail with "interrupted".
  const auto expr = zux::parse("1 + 1");
  ASSERT_TRUE(expr);
  const qv::platform::InterruptScope scope(&interrupt_always, nullptr);
  ASSERT_TRUE(qv::platform::interrupt_requested_now());  // the call has seen the interrupt
  const zux::EvalOutcome outcome = zux::evaluate(*expr, empty_host());
  EXPECT_TRUE(outcome.value.is_null());
  ASSERT_EQ(outcome.diagnostics.size(), 1u);
  EXPECT_EQ(outcome.diagnostics[0].message, "budget exceeded (interrupted)");
}

TEST(Evaluator, AnInterruptedCallStopsParsing) {
  const qv::platform::InterruptScope scope(&interrupt_always, nullptr);
  ASSERT_TRUE(qv::platform::interrupt_requested_now());
  const auto expr = zux::parse("1 + 1");
  ASSERT_FALSE(expr);
  EXPECT_EQ(expr.error().message, "interrupted");
}

TEST(Evaluator, AnInterruptSeenMidwayEndsTheWalk) {
  const qv::platform::InterruptScope scope(&interrupt_always, nullptr);
  const Outcome r = run(nested_predicates(), empty_host());
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(r.messages, Messages{"budget exceeded (interrupted)"});
}

TEST(Evaluator, AQuietInterruptCheckChangesNothing) {
  const qv::platform::InterruptScope scope(&interrupt_never, nullptr);
  const Outcome r = run(nested_predicates(), empty_host());
  EXPECT_EQ(json(r.value), "20");
  EXPECT_EQ(r.messages, Messages{});
}

TEST(Evaluator, DepthErrorsDoNotExhaust) {
  std::string source = "1";
  for (int i = 0; i < 200; ++i) source += " + 1";
  zux::EvalOptions options;
  options.max_steps = 100000;
  const Outcome r = run(source, empty_host(), options);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(r.messages, Messages(2, "expression evaluation depth exceeded"));
}

TEST(Evaluator, TraceSinkIsReplaced) {
  std::vector<zux::TraceStep> sink;
  sink.push_back(zux::ShortCircuit{"old", "old"});
  sink.push_back(zux::ShortCircuit{"old", "old"});
  zux::EvalOptions options;
  options.trace_sink = &sink;
  run("1 + 2", empty_host(), options);
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(qv::platform::to_json_text(zux::trace_step_to_json(sink[0])),
            R"json({"kind":"BinaryOp","op":"+","lhs":1,"rhs":2,"result":3})json");
  run("1", empty_host(), options);
  EXPECT_TRUE(sink.empty());
}

TEST(Evaluator, TraceStepsAreChargedToTheAllocBudget) {
  // The two literals are charged 4 + 4 bytes; the BinaryOp step its fixed charge and its values
  // at their size in the caller's hands: each value two JSON slots and a Python reference (16 +
  // 16 + 8), each text three times its length and a str header (3 * 4 + 56), so the operands
  // 108 bytes each and the boolean result 40.
  constexpr std::uint64_t kStepValues = 108 + 108 + 40;
  zux::EvalOptions options;
  options.max_alloc = 8 + zux::kTraceStepCharge + kStepValues - 1;
  EXPECT_EQ(json(run("'abcd' == 'abcd'", empty_host(), options).value), "true");
  std::vector<zux::TraceStep> sink;
  options.trace_sink = &sink;
  const Outcome r = run("'abcd' == 'abcd'", empty_host(), options);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(r.messages, Messages{"budget exceeded (alloc)"});
  options.max_alloc = 8 + zux::kTraceStepCharge + kStepValues;
  EXPECT_EQ(json(run("'abcd' == 'abcd'", empty_host(), options).value), "true");
  ASSERT_EQ(sink.size(), 1u);
}

TEST(Evaluator, DefaultBudgetsAreFinite) {
  const zux::EvalOptions options;
  EXPECT_EQ(options.max_steps, zux::kDefaultMaxSteps);
  EXPECT_EQ(options.max_alloc, zux::kDefaultMaxAlloc);
  EXPECT_LT(options.max_steps, zux::kUnlimitedBudget);
  EXPECT_LT(options.max_alloc, zux::kUnlimitedBudget);
}

TEST(Evaluator, ReferencesToLargeValuesCountStepsBySize) {
  // 6400 bytes read through a reference count 100 steps on top of the node's own step.
  zux::ValueMap fields;
  zux::value_map_insert(fields, "t", zux::Value::string(std::string(6400, 'x')));
  zux::value_map_insert(fields, "s", zux::Value::string(std::string(63, 'x')));
  const zux::FieldMapHost host = zux::field_map_host_with_fixed_now(std::move(fields));
  zux::EvalOptions options;
  options.max_steps = 102;
  // [$t, 1]: the array, then $t (1 + 100), then the literal is the 103rd step.
  const Outcome over = run("[$t, 1]", host, options);
  EXPECT_TRUE(over.value.is_null());
  EXPECT_EQ(over.messages, Messages{"budget exceeded (steps)"});
  options.max_steps = 103;
  EXPECT_EQ(run("[$t, 1]", host, options).messages, Messages{});
  // Small values cost nothing extra: a 63-byte text is still one step.
  options.max_steps = 3;
  EXPECT_EQ(run("[$s, 1]", host, options).messages, Messages{});
}

// The outcome reports the steps counted against max_steps: one per node, plus the extra steps of
// large reads, and past max_steps once the budget ran out.
TEST(Evaluator, OutcomeReportsTheStepsUsed) {
  zux::ValueMap fields;
  zux::value_map_insert(fields, "t", zux::Value::string(std::string(6400, 'x')));
  const zux::FieldMapHost host = zux::field_map_host_with_fixed_now(std::move(fields));
  struct StepCase {
    std::string_view source;
    std::uint64_t max_steps;
    std::uint64_t steps;
  };
  for (const StepCase& c : {StepCase{"1", kU, 1}, StepCase{"1 + 2 + 3", kU, 5},
                            StepCase{"[$t, 1]", zux::kDefaultMaxSteps, 103},
                            StepCase{"[$t, 1]", 103, 103},
                            // Without a step limit large reads are not sized.
                            StepCase{"[$t, 1]", kU, 3}}) {
    auto expr = zux::parse(c.source);
    ASSERT_TRUE(expr.has_value()) << c.source;
    zux::EvalOptions options;
    options.max_steps = c.max_steps;
    EXPECT_EQ(zux::evaluate(*expr, host, options).steps, c.steps) << c.source;
  }
  auto over = zux::parse("1 + 2 + 3");
  ASSERT_TRUE(over.has_value());
  zux::EvalOptions options;
  options.max_steps = 3;
  EXPECT_GT(zux::evaluate(*over, host, options).steps, 3u);
}

// A wildcard that maps an array counts a step per element before mapping; the read charge of
// what it builds counts only where it exceeds those steps.
TEST(Evaluator, WildcardMappingCountsAStepPerElement) {
  zux::ValueVec singles;  // 1000 arrays of one number
  zux::ValueVec numbers;  // 1000 numbers
  zux::ValueVec texts;    // 10 arrays of one 6400-byte text
  for (int i = 0; i < 1000; ++i) {
    singles.push_back(zux::Value::array(zux::ValueVec{zux::Value::number(zux::Decimal::from_u64(1))}));
    numbers.push_back(zux::Value::number(zux::Decimal::from_u64(1)));
  }
  for (int i = 0; i < 10; ++i) {
    texts.push_back(zux::Value::array(zux::ValueVec{zux::Value::string(std::string(6400, 'x'))}));
  }
  zux::ValueMap fields;
  zux::value_map_insert(fields, "a", zux::Value::array(std::move(singles)));
  zux::value_map_insert(fields, "n", zux::Value::array(std::move(numbers)));
  zux::value_map_insert(fields, "t", zux::Value::array(std::move(texts)));
  const zux::FieldMapHost host = zux::field_map_host_with_fixed_now(std::move(fields));
  struct StepCase {
    std::string_view source;
    std::uint64_t steps;
  };
  for (const StepCase& c : {
           // The node, and one step per element mapped (the 1000 numbers read count 500).
           StepCase{"$a[*][1]", 1 + 1000},
           // No mapping: the read charge of 1000 numbers (32,000 bytes).
           StepCase{"$n", 1 + 500},
           // Ten elements mapped, but 64,160 bytes read: the read charge stands.
           StepCase{"$t[*][1]", 1 + 1002},
       }) {
    auto expr = zux::parse(c.source);
    ASSERT_TRUE(expr.has_value()) << c.source;
    EXPECT_EQ(zux::evaluate(*expr, host).steps, c.steps) << c.source;
  }
  // The mapping is refused before it is made when its steps would pass the budget.
  zux::EvalOptions options;
  options.max_steps = 1000;
  const Outcome over = run("$a[*][1]", host, options);
  EXPECT_TRUE(over.value.is_null());
  EXPECT_EQ(over.messages, Messages{"budget exceeded (steps)"});
}

// Builtins and operators count the work they do besides their nodes: a step per element an
// aggregate reads, a step per decimal digit that exact arithmetic works through (and one to
// round), and a builtin's fixed work from its dispatch row.
TEST(Evaluator, BuiltinsAndOperatorsCountTheirWork) {
  struct StepCase {
    std::string_view source;
    std::uint64_t steps;
  };
  for (const StepCase& c : {
           // Short numbers: the nodes alone.
           StepCase{"2 * 3", 3},
           // The exact product has 54 fractional digits; 26 are dropped, then it is rounded.
           StepCase{"1.000000000000000000000000001 * 1.000000000000000000000000001", 3 + 26 + 1},
           // 10.0000000000000000000000000001 needs 30 digits: one fractional digit dropped.
           StepCase{"5.0000000000000000000000000001 + 5", 3 + 1 + 1},
           // 28 digits to reach scale 0, then 28 fractional digits.
           StepCase{"7 / 1.5000000000000000000000000015", 3 + 28 + 28},
           // The dividend is scaled to the divisor's 28 places a digit at a time.
           StepCase{"7 % 0.0000000000000000000000000007", 3 + 28},
           // Two squarings: 27 + 27 places back to 28, then 28 + 28 back to 28; the last
           // product (1 times the square) drops nothing.
           StepCase{"power(1.000000000000000000000000001, 4)", 3 + (26 + 1) + (28 + 1)},
           // The call, the literal and its three elements, and a step per element read.
           StepCase{"sum([1, 2, 3])", 5 + 3},
           StepCase{"count([1, null, 3])", 5 + 3},
           StepCase{"min([3, 1, 2])", 5 + 3},
           StepCase{"avg([1, 2, 3])", 5 + 3},
           // Elements compared until the option is found.
           StepCase{"selected([1, 2, 3], 2)", 6 + 2},
           // A locale's plural rules built for the call.
           StepCase{"pluralCategory(3, 'ru')", 3 + 800},
           StepCase{"formatNumber(3, 'de')", 3 + 40},
           // A number read from a text counts its bytes as the text builtins do (one per four).
           StepCase{"number('12345678')", 2 + 2},
       }) {
    auto expr = zux::parse(c.source);
    ASSERT_TRUE(expr.has_value()) << c.source;
    EXPECT_EQ(zux::evaluate(*expr, empty_host()).steps, c.steps) << c.source;
  }
  // Work past the budget is not done: the result is null with the budget's diagnostic.
  zux::EvalOptions options;
  options.max_steps = 100;
  const Outcome over = run("pluralCategory(3, 'ru')", empty_host(), options);
  EXPECT_TRUE(over.value.is_null());
  EXPECT_EQ(over.messages, Messages{"budget exceeded (steps)"});
}

TEST(Evaluator, SizingASharedValueStopsPastTheLimit) {
  // Sixty levels of [v, v] stand for 2^60 strings in a few hundred bytes of memory.
  zux::Value v = zux::Value::string("abcd");
  for (int i = 0; i < 60; ++i) v = zux::Value::array(zux::ValueVec{v, v});
  const std::uint64_t size = zux::Evaluator::value_alloc_size(v, 1000);
  EXPECT_GT(size, 1000u);
  EXPECT_LE(size, 1016u);
  EXPECT_EQ(zux::Evaluator::value_alloc_size(zux::Value::string("abcd"), 1000), 4u);
}

// --- extension functions -------------------------------------------------------------------

class FakeFunctions : public zux::FunctionHost {
 public:
  std::optional<zux::ExtensionSignature> signature = zux::ExtensionSignature{0, std::nullopt};
  std::vector<std::vector<std::string>> calls;

  std::optional<zux::ExtensionSignature> lookup(std::string_view name) const override {
    if (name == "myFn" || name == "boom") return signature;
    return std::nullopt;
  }
  std::expected<zux::Value, std::string> call(std::string_view name,
                                              std::span<const zux::Value> args) override {
    std::vector<std::string> texts;
    for (const auto& a : args) texts.push_back(json(a));
    calls.push_back(texts);
    if (name == "boom") return std::unexpected(std::string("boom"));
    return zux::Value::number(zux::Decimal::from_u64(args.size()));
  }
};

TEST(Extensions, NullArgumentSkipsTheCall) {
  FakeFunctions functions;
  zux::EvalOptions options;
  options.function_host = &functions;
  const Outcome r = run("myFn(1, null)", empty_host(), options);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(functions.calls.empty());
}

TEST(Extensions, AnyArgumentCountIsPassed) {
  FakeFunctions functions;
  zux::EvalOptions options;
  options.function_host = &functions;
  EXPECT_EQ(json(run("myFn()", empty_host(), options).value), "0");
  EXPECT_EQ(json(run("myFn(1, 'a', [2])", empty_host(), options).value), "3");
  ASSERT_EQ(functions.calls.size(), 2u);
  EXPECT_EQ(functions.calls[1], (std::vector<std::string>{"1", "\"a\"", "[2]"}));
}

TEST(Extensions, FailedCallBecomesADiagnostic) {
  FakeFunctions functions;
  zux::EvalOptions options;
  options.function_host = &functions;
  const Outcome r = run("boom(1) ?? 7", empty_host(), options);
  EXPECT_EQ(json(r.value), "7");
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].message, "boom: extension function failed: boom");
  EXPECT_FALSE(r.diagnostics[0].kind.has_value());
  EXPECT_FALSE(r.diagnostics[0].code.has_value());
}

TEST(Extensions, UnknownNameWithOrWithoutHost) {
  FakeFunctions functions;
  zux::EvalOptions options;
  options.function_host = &functions;
  for (const zux::EvalOptions& o : {zux::EvalOptions{}, options}) {
    const Outcome r = run("foo(1, 1/0)", empty_host(), o);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(r.messages, (Messages{"division by zero", "undefined function: foo"}));
    ASSERT_TRUE(r.diagnostics[1].kind.has_value());
    EXPECT_EQ(std::get<zux::UndefinedFunction>(*r.diagnostics[1].kind).name, "foo");
  }
  EXPECT_TRUE(functions.calls.empty());
}

TEST(Extensions, SignatureBoundsAreChecked) {
  FakeFunctions functions;
  functions.signature = zux::ExtensionSignature{1, 2};
  zux::EvalOptions options;
  options.function_host = &functions;
  EXPECT_EQ(run("myFn()", empty_host(), options).messages,
            Messages{"myFn: requires at least 1 argument"});
  const Outcome r = run("myFn(1, 2, 3)", empty_host(), options);
  EXPECT_EQ(r.messages, Messages{"myFn: requires at most 2 arguments"});
  const auto& kind = std::get<zux::ArityMismatch>(*r.diagnostics[0].kind);
  EXPECT_EQ(kind.min_args, 1u);
  EXPECT_EQ(kind.max_args, std::optional<std::uint64_t>(2));
  EXPECT_EQ(kind.got, 3u);
  functions.signature = zux::ExtensionSignature{2, 2};
  EXPECT_EQ(run("myFn(1)", empty_host(), options).messages,
            Messages{"myFn: requires exactly 2 arguments"});
  EXPECT_TRUE(functions.calls.empty());
}

TEST(Extensions, CallsAreTracedEvenWhenCutShortByNull) {
  FakeFunctions functions;
  std::vector<zux::TraceStep> sink;
  zux::EvalOptions options;
  options.function_host = &functions;
  options.trace_sink = &sink;
  run("myFn(1, null)", empty_host(), options);
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(qv::platform::to_json_text(zux::trace_step_to_json(sink[0])),
            R"json({"kind":"FunctionCalled","name":"myFn","args":[1,null],"result":null})json");
  run("myFn(2)", empty_host(), options);
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(qv::platform::to_json_text(zux::trace_step_to_json(sink[0])),
            R"json({"kind":"FunctionCalled","name":"myFn","args":[2],"result":1})json");
  run("foo(2)", empty_host(), options);
  EXPECT_TRUE(sink.empty());
}

// --- dispatch table -----------------------------------------------------------------------

TEST(Dispatch, TableFollowsTheCatalog) {
  const auto table = zux::builtin_dispatch_table();
  const auto& catalog = zux::builtin_catalog_entries();
  ASSERT_EQ(table.size(), catalog.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, catalog[i].name) << i;
    EXPECT_NE(table[i].body, nullptr) << table[i].name;
  }
}

TEST(Dispatch, ArityErrorsCarryTheKind) {
  const Outcome r = run("substring('abc', 1, 2, 3)", empty_host());
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].message, "substring: requires at most 3 arguments");
  const auto& kind = std::get<zux::ArityMismatch>(*r.diagnostics[0].kind);
  EXPECT_EQ(kind.name, "substring");
  EXPECT_EQ(kind.min_args, 2u);
  EXPECT_EQ(kind.max_args, std::optional<std::uint64_t>(3));
  EXPECT_EQ(kind.got, 4u);
}

TEST(Dispatch, EveryNameFindsItsFirstEntryAndNoOtherTextDoes) {
  const auto& catalog = zux::builtin_catalog_entries();
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const std::string_view name = catalog[i].name;
    const std::optional<std::size_t> found = zux::find_builtin_index(name);
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(catalog[*found].name, name);
    EXPECT_LE(*found, i) << name;
    std::size_t index = 0;
    const zux::ArityBounds* bounds = zux::find_builtin_bounds(name, index);
    ASSERT_NE(bounds, nullptr) << name;
    EXPECT_EQ(index, *found);
    const zux::ArityBounds expected = zux::arity_bounds(catalog[index]);
    EXPECT_EQ(bounds->min, expected.min) << name;
    EXPECT_EQ(bounds->max, expected.max) << name;
    // A name one character short or long, or in other case, names no builtin.
    for (const std::string& other : {std::string(name.substr(0, name.size() - 1)),
                                     std::string(name) + "x", std::string(name) + '\0'}) {
      if (std::any_of(catalog.begin(), catalog.end(),
                      [&](const zux::BuiltinMeta& m) { return m.name == other; })) {
        continue;
      }
      EXPECT_FALSE(zux::find_builtin_index(other).has_value()) << other;
    }
  }
  for (const std::string_view text : {"", "SUM", "Sum", "su", "summ", "sum ", " sum"}) {
    EXPECT_FALSE(zux::find_builtin_index(text).has_value()) << text;
    std::size_t index = 7;
    EXPECT_EQ(zux::find_builtin_bounds(text, index), nullptr) << text;
    EXPECT_EQ(index, 7u);
  }
}

// --- let scopes ------------------------------------------------------------------------------

// Nested bindings past the few an evaluation holds in place read the right one, inner over
// outer, and an inner binding gone leaves the outer one visible again.
TEST(LetScopes, DeepAndShadowedBindingsReadTheInnermost) {
  struct Case {
    std::string_view source;
    std::string_view value;
  };
  const Case cases[] = {
      {"let a = 1 in let b = 2 in let c = 3 in a + b + c", "6"},
      {"let a = 1 in let b = 2 in let c = 3 in let d = 4 in let e = 5 in let f = 6 in "
       "a + b + c + d + e + f",
       "21"},
      {"let a = 1 in let a = 2 in let a = 3 in let a = 4 in let a = 5 in let a = 6 in a", "6"},
      // The fifth and sixth bindings go, and the fourth (in place) reads again.
      {"let a = 1 in let b = 2 in let c = 3 in let d = 40 in "
       "(let d = 50 in let d = 60 in d) + d",
       "100"},
      // Shadowing across the boundary: the outermost name is rebound past it.
      {"let x = 1 in let y = 2 in let z = 3 in let w = 4 in let x = 10 in x + w", "14"},
      {"let a = [1, 2] in let b = 3 in let c = 4 in let d = 5 in let e = 6 in "
       "count(a) + e + (let a = 7 in a) + a[2]",
       "17"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.source, empty_host());
    EXPECT_EQ(json(r.value), c.value) << c.source;
    EXPECT_TRUE(r.messages.empty()) << c.source;
  }
}

// --- operators shared with the builtins ------------------------------------------------------

TEST(Operators, DateEpochSeconds) {
  zux::DateValue d;
  EXPECT_EQ(zux::date_epoch_seconds(d), 0);
  d.year = 2024;
  d.month = 1;
  d.day = 1;
  EXPECT_EQ(zux::date_epoch_seconds(d), 1704067200);
  d.kind = zux::DateKind::DateTime;
  d.hour = 1;
  d.minute = 2;
  d.second = 3;
  EXPECT_EQ(zux::date_epoch_seconds(d), 1704067200 + 3723);
  zux::DateValue before;
  before.year = 1969;
  before.month = 12;
  before.day = 31;
  EXPECT_EQ(zux::date_epoch_seconds(before), -86400);
  zux::DateValue leap;
  leap.year = 2000;
  leap.month = 3;
  leap.day = 1;
  EXPECT_EQ(zux::date_epoch_seconds(leap), 951868800);
  zux::DateValue far;
  far.year = -4713;
  far.month = 11;
  far.day = 24;
  EXPECT_EQ(zux::date_epoch_seconds(far), -210866803200);
}

zux::Value date(std::string_view literal) {
  auto d = literal.find('T') == std::string_view::npos ? zux::parse_date_literal(literal)
                                                       : zux::parse_datetime_literal(literal);
  return zux::Value::date(*d);
}

TEST(Operators, SameTypeMinMaxKeepsTheEarliestAmongEquals) {
  zux::Evaluator ev(empty_host(), {});
  const zux::Value a = date("@2024-01-01");
  const zux::Value b = date("@2024-01-01T00:00:00");
  const zux::Value c = date("@2023-12-31T23:00:00");
  EXPECT_EQ(ev.same_type_min_max("max", {&a, &b}, false), &a);
  EXPECT_EQ(ev.same_type_min_max("min", {&a, &b}, true), &a);
  EXPECT_EQ(ev.same_type_min_max("min", {&a, &b, &c}, true), &c);
  const zux::Value one = zux::Value::boolean(true);
  EXPECT_EQ(ev.same_type_min_max("min", {&one}, true), &one);
  const zux::Value two = zux::Value::boolean(false);
  EXPECT_EQ(ev.same_type_min_max("max", {&one, &two}, false), nullptr);
  const zux::Value n = zux::Value::number(zux::Decimal::from_u64(1));
  const zux::Value s = zux::Value::string("a");
  EXPECT_EQ(ev.same_type_min_max("min", {&n, &s}, true), nullptr);
  const zux::Value x = zux::Value::string("b");
  const zux::Value y = zux::Value::string("ab");
  EXPECT_EQ(ev.same_type_min_max("min", {&x, &y}, true), &y);
}

// --- argument readers --------------------------------------------------------------------

zux::Value value_of(std::string_view json_text) {
  return zux::json_to_value(boost::json::parse(json_text));
}

TEST(ArgumentReaders, Truthiness) {
  EXPECT_FALSE(zux::is_true(zux::Value()));
  EXPECT_FALSE(zux::is_true(value_of("false")));
  EXPECT_FALSE(zux::is_true(value_of("0")));
  EXPECT_FALSE(zux::is_true(value_of("0.0")));
  EXPECT_FALSE(zux::is_true(value_of("\"\"")));
  EXPECT_FALSE(zux::is_true(value_of("[]")));
  EXPECT_TRUE(zux::is_true(value_of("true")));
  EXPECT_TRUE(zux::is_true(value_of("-0.5")));
  EXPECT_TRUE(zux::is_true(value_of("\" \"")));
  EXPECT_TRUE(zux::is_true(value_of("[null]")));
  EXPECT_TRUE(zux::is_true(value_of("{}")));
  EXPECT_TRUE(zux::is_true(date("@2024-01-01")));
  EXPECT_TRUE(zux::is_true(value_of(R"json({"$type": "money", "amount": 0, "currency": "USD"})json")));
}

TEST(ArgumentReaders, ExpectArray) {
  zux::Evaluator ev(empty_host(), {});
  const zux::Value items = value_of("[1, 2]");
  const zux::ValueVec* elements = zux::expect_array(ev, items, "sum");
  ASSERT_NE(elements, nullptr);
  EXPECT_EQ(elements->size(), 2u);
  EXPECT_EQ(zux::expect_array(ev, zux::Value(), "sum"), nullptr);
  EXPECT_TRUE(ev.diagnostics().empty());
  EXPECT_EQ(zux::expect_array(ev, value_of("5"), "some"), nullptr);
  ASSERT_EQ(ev.diagnostics().size(), 1u);
  EXPECT_EQ(ev.diagnostics()[0].message, "some: expected array, got number");
  EXPECT_EQ(std::get<zux::TypeMismatch>(*ev.diagnostics()[0].kind).expected, "array");
}

TEST(ArgumentReaders, PredicateBindsDollarForItsOwnEvaluation) {
  zux::ValueMap fields;
  fields.emplace("", zux::Value::string("field"));
  const zux::FieldMapHost host(std::move(fields), std::nullopt);
  zux::Evaluator ev(host, {});
  auto predicate = zux::parse("$ > 1");
  auto dollar = zux::parse("$");
  ASSERT_TRUE(predicate && dollar);
  EXPECT_EQ(json(zux::eval_predicate(ev, value_of("2"), *predicate)), "true");
  EXPECT_EQ(json(zux::eval_predicate(ev, value_of("1"), *predicate)), "false");
  // The scope is gone afterwards: $ reads the host again (the field-map host answers null).
  EXPECT_EQ(json(ev.eval(*dollar)), "null");
  auto nested = zux::parse("let x = 5 in $ + x");
  EXPECT_EQ(json(zux::eval_predicate(ev, value_of("2"), *nested)), "7");
}

TEST(ArgumentReaders, EvalArgBeyondTheArgumentsIsNull) {
  zux::Evaluator ev(empty_host(), {});
  auto call = zux::parse("f(1 + 1)");
  ASSERT_TRUE(call);
  const auto& args = call->as<zux::node::FunctionCall>()->arguments;
  EXPECT_EQ(json(zux::eval_arg(ev, args, 0)), "2");
  EXPECT_EQ(json(zux::eval_arg(ev, args, 1)), "null");
  EXPECT_EQ(json(zux::eval_arg(ev, args, 99)), "null");
}

}  // namespace
