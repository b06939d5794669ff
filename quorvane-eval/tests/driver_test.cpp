// The evaluation driver's shared budget: every expression of one call draws on its steps and is
// lent its bytes, the values the call keeps are charged to it, and once either is spent the call
// still returns its result document, with further expressions ending as an expression that
// exhausts its own budget does. The module always uses the default budget; here a small one is
// handed in through the inputs so the hostile forms stay cheap.
#include "quorvane/eval/driver.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/zux_json.h"

namespace quorvane::eval {
namespace {

// Two calculations that feed each other never settle: every walk of every calculation phase
// changes both, so each is evaluated about 400 times. The field `h` has a constraint that holds.
constexpr const char* kNeverSettles = R"json({
  "$quorvane": "1.0.0", "url": "urn:t", "version": "1",
  "items": [
    {"key": "a", "type": "field", "dataType": "number", "calculate": "$b + 1"},
    {"key": "b", "type": "field", "dataType": "number", "calculate": "$a + 1"},
    {"key": "h", "type": "field", "dataType": "number", "constraint": "$ > 0"}
  ]
})json";

struct BudgetRun {
  boost::json::object result;
  std::uint64_t remaining = 0;
  std::uint64_t kept = 0;
};

BudgetRun evaluate_with_budget(const char* definition, const char* data, std::uint64_t steps,
                               std::uint64_t bytes = kDefaultCallAlloc) {
  StepBudget budget(steps, bytes);
  EvalInputs inputs;
  inputs.step_budget = &budget;
  const boost::json::value document = boost::json::parse(definition);
  boost::json::value result =
      evaluate_read_definition(document, boost::json::parse(data).as_object(), std::move(inputs));
  return BudgetRun{std::move(result.as_object()), budget.remaining(), budget.kept()};
}

std::vector<std::string> constraint_messages(const boost::json::object& result) {
  std::vector<std::string> out;
  for (const boost::json::value& entry : result.at("validations").as_array()) {
    const boost::json::object& validation = entry.as_object();
    out.push_back(std::string(validation.at("path").as_string()) + ": " +
                  std::string(validation.at("message").as_string()));
  }
  return out;
}

TEST(DriverStepBudget, SpentBudgetEndsFurtherExpressionsAndTheResultStillComes) {
  const std::string exhausted = "h: Constraint expression error: budget exceeded (steps)";
  struct Case {
    std::uint64_t steps;
    std::vector<std::string> messages;
    bool computed_values;  // a and b hold numbers: some run of each completed
    bool ran_out;
  };
  const Case cases[] = {
      // Nothing at all: the first expression already ends at its first node, so no run of a or
      // b completes and both read null.
      {0, {exhausted}, false, true},
      // Enough for a few walks, not for the ~400 the calculations would take: the runs the
      // spent steps cut keep what the last complete ones gave.
      {1'000, {exhausted}, true, true},
      // The default: the never-settling pair costs a few thousand steps.
      {kDefaultCallSteps, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const BudgetRun run = evaluate_with_budget(kNeverSettles, R"({"a": 0, "b": 0, "h": 1})", c.steps);
    EXPECT_EQ(constraint_messages(run.result), c.messages);
    const boost::json::object& values = run.result.at("values").as_object();
    ASSERT_TRUE(values.contains("h"));
    EXPECT_EQ(values.at("h"), boost::json::value(1));
    EXPECT_EQ(values.at("a").is_number(), c.computed_values);
    EXPECT_EQ(values.at("b").is_number(), c.computed_values);
    if (!c.ran_out) {
      EXPECT_GT(run.remaining, 0u);
      EXPECT_LT(run.remaining, c.steps);
    } else {
      EXPECT_EQ(run.remaining, 0u);
    }
  }
}

// The last pass is not run when it would repeat the first (same expressions, same answers), and
// costs nothing: a budget that covers the first pass covers the call. A form whose relevance
// reads a field state runs both passes, which spend about as much each.
TEST(DriverStepBudget, TheLastPassLeftOutCostsNothing) {
  const char* data = R"({"a": 0, "b": 0, "h": 1})";
  const BudgetRun full = evaluate_with_budget(kNeverSettles, data, kDefaultCallSteps);
  const std::uint64_t whole_call = kDefaultCallSteps - full.remaining;
  ASSERT_GT(whole_call, 100u);
  // One step more than the call spends ends nothing.
  const BudgetRun just = evaluate_with_budget(kNeverSettles, data, whole_call + 1);
  EXPECT_EQ(just.remaining, 1u);
  EXPECT_EQ(just.result.at("values"), full.result.at("values"));
  EXPECT_TRUE(constraint_messages(just.result).empty());
  EXPECT_TRUE(full.result.at("values").as_object().at("a").is_number());
  EXPECT_TRUE(constraint_messages(full.result).empty());
  // The same calculations beside an item whose relevance reads valid(): both passes run.
  boost::json::value both = boost::json::parse(kNeverSettles);
  both.as_object()["items"].as_array().push_back(boost::json::parse(
      R"j({"key": "r", "type": "field", "dataType": "number", "relevant": "valid($h)"})j"));
  const std::string both_text = boost::json::serialize(both);
  const BudgetRun two_passes = evaluate_with_budget(both_text.c_str(), data, kDefaultCallSteps);
  EXPECT_GT(kDefaultCallSteps - two_passes.remaining, whole_call / 2 * 3);
}

TEST(DriverStepBudget, EachExpressionRunsWithinWhatRemains) {
  StepBudget budget(10);
  EXPECT_EQ(budget.allowance(), 10u);
  EXPECT_EQ(budget.allowance(4), 4u);
  budget.spend(7);
  EXPECT_EQ(budget.allowance(), 3u);
  // An exhausted expression reports more steps than it was allowed: what remains is nothing.
  budget.spend(4);
  EXPECT_EQ(budget.remaining(), 0u);
  EXPECT_EQ(budget.allowance(), 0u);
}

// A calculation that never settles in every row of a repeat runs about 400 times per row, and
// each run counts the walk's work around it: a hundred rows of a one-node calculation spend a
// million steps, which a few steps per expression would not.
TEST(DriverStepBudget, CalculationRunsCountTheWalksWork) {
  constexpr const char* kCounters = R"json({
    "$quorvane": "1.0.0", "url": "urn:t", "version": "1",
    "items": [
      {"key": "g", "type": "group", "repeatable": true, "minRepeat": 100, "children": [
        {"key": "a", "type": "field", "dataType": "integer", "calculate": "($a ?? 0) + 1"}]},
      {"key": "h", "type": "field", "dataType": "number", "constraint": "$ > 0"}
    ]
  })json";
  const BudgetRun run = evaluate_with_budget(kCounters, R"({"h": 1})", 1'000'000);
  EXPECT_EQ(run.remaining, 0u);
  // The data sends no row of g: its hundred rows are created, which MIN_REPEAT reports.
  EXPECT_EQ(constraint_messages(run.result),
            (std::vector<std::string>{"g: Minimum 100 entries required",
                                      "h: Constraint expression error: budget exceeded (steps)"}));
}

// `t` doubles a 100-byte text: a 200-byte value, kept while it is stored.
constexpr const char* kKeepsAText = R"json({
  "$quorvane": "1.0.0", "url": "urn:t", "version": "1",
  "items": [
    {"key": "s", "type": "field", "dataType": "string"},
    {"key": "t", "type": "field", "dataType": "string", "calculate": "$s & $s"},
    {"key": "h", "type": "field", "dataType": "number", "constraint": "$ > 0"}
  ]
})json";

std::string hundred_bytes_data() {
  return R"({"h": 1, "s": ")" + std::string(100, 'x') + R"("})";
}

TEST(DriverCallBytes, SpentBytesCutTheValueAndEndFurtherExpressions) {
  const std::string data = hundred_bytes_data();
  const std::string exhausted = "h: Constraint expression error: budget exceeded (alloc)";
  struct Case {
    std::uint64_t bytes;
    bool kept;  // t holds its 200 bytes and no finding is made
  };
  // Nothing at all: the doubling itself is refused. 1,000 bytes: the text is built, but keeping
  // it (eight times its 200 bytes) does not fit. The default keeps it.
  for (const Case& c : {Case{0, false}, Case{1'000, false}, Case{kDefaultCallAlloc, true}}) {
    SCOPED_TRACE(c.bytes);
    const BudgetRun run = evaluate_with_budget(kKeepsAText, data.c_str(), kDefaultCallSteps,
                                               c.bytes);
    const boost::json::object& values = run.result.at("values").as_object();
    EXPECT_EQ(values.at("h"), boost::json::value(1));
    if (c.kept) {
      EXPECT_EQ(values.at("t"), boost::json::value(std::string(200, 'x')));
      EXPECT_TRUE(constraint_messages(run.result).empty());
    } else {
      EXPECT_TRUE(values.at("t").is_null());
      EXPECT_EQ(constraint_messages(run.result), std::vector<std::string>{exhausted});
    }
  }
}

// As with steps: the last pass left out when it would repeat the first keeps nothing again, so
// bytes that hold what the first pass kept hold the call (five quarters of it here: charging the
// last pass's copy of `t` as if it ran would need twice).
TEST(DriverCallBytes, TheLastPassLeftOutKeepsNothing) {
  const std::string data = hundred_bytes_data();
  const BudgetRun full =
      evaluate_with_budget(kKeepsAText, data.c_str(), kDefaultCallSteps, kDefaultCallAlloc);
  ASSERT_GT(full.kept, 0u);
  const BudgetRun tight =
      evaluate_with_budget(kKeepsAText, data.c_str(), kDefaultCallSteps, full.kept / 4 * 5);
  EXPECT_EQ(tight.result.at("values").as_object().at("t"),
            boost::json::value(std::string(200, 'x')));
  EXPECT_TRUE(constraint_messages(tight.result).empty());
  EXPECT_EQ(tight.kept, full.kept);
}

TEST(DriverCallBytes, EachExpressionIsLentWhatIsNotKept) {
  StepBudget budget(10, 1'000);
  EXPECT_EQ(budget.alloc_allowance(), 1'000u);
  EXPECT_EQ(budget.alloc_allowance(400), 400u);
  EXPECT_TRUE(budget.keep(600));
  EXPECT_EQ(budget.alloc_allowance(), 400u);
  // Charging within the allowance, or past an own limit the call did not lower, spends nothing.
  budget.charged(400, 400, zux::kDefaultMaxAlloc);
  budget.charged(300, 200, 200);
  EXPECT_FALSE(budget.alloc_spent());
  budget.release(100);
  EXPECT_EQ(budget.alloc_allowance(), 500u);
  // A keep that does not fit spends the bytes: nothing more is lent or kept.
  EXPECT_FALSE(budget.keep(501));
  EXPECT_TRUE(budget.alloc_spent());
  EXPECT_EQ(budget.alloc_allowance(), 0u);
  EXPECT_FALSE(budget.keep(0));
  // So does an expression passing an allowance the call lowered.
  StepBudget lent(10, 1'000);
  lent.charged(1'001, 1'000, zux::kDefaultMaxAlloc);
  EXPECT_TRUE(lent.alloc_spent());
}

}  // namespace
}  // namespace quorvane::eval
