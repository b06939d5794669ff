// The evaluation driver's shared step budget: every expression of one call draws on it, and once
// it is spent the call still returns its result document, with further expressions ending as an
// expression that exhausts its own budget does. The module always uses the default budget; here
// a small one is handed in through the inputs so the hostile forms stay cheap.
#include "quorvane/eval/driver.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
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
};

BudgetRun evaluate_with_budget(const char* definition, const char* data, std::uint64_t steps) {
  StepBudget budget(steps);
  EvalInputs inputs;
  inputs.step_budget = &budget;
  const boost::json::value document = boost::json::parse(definition);
  boost::json::value result =
      evaluate_read_definition(document, boost::json::parse(data).as_object(), std::move(inputs));
  return BudgetRun{std::move(result.as_object()), budget.remaining()};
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
    bool settled_values;  // a and b still hold numbers (the budget never ran out)
  };
  const Case cases[] = {
      // Nothing at all: the first expression already ends at its first node.
      {0, {exhausted}, false},
      // Enough for a few walks, not for the ~400 the calculations would take.
      {1'000, {exhausted}, false},
      // The default: the never-settling pair costs a few thousand steps.
      {kDefaultCallSteps, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const BudgetRun run = evaluate_with_budget(kNeverSettles, R"({"a": 0, "b": 0, "h": 1})", c.steps);
    EXPECT_EQ(constraint_messages(run.result), c.messages);
    const boost::json::object& values = run.result.at("values").as_object();
    ASSERT_TRUE(values.contains("h"));
    EXPECT_EQ(values.at("h"), boost::json::value(1));
    EXPECT_EQ(values.at("a").is_number(), c.settled_values);
    EXPECT_EQ(values.at("b").is_number(), c.settled_values);
    if (c.settled_values) {
      EXPECT_GT(run.remaining, 0u);
      EXPECT_LT(run.remaining, c.steps);
    } else {
      EXPECT_EQ(run.remaining, 0u);
    }
  }
}

// The last pass is not run when it would repeat the first (same expressions, same answers,
// same allowances), but a budget that covers the first pass and not the last must still end the
// last one: its exhausted calculations then make the result, as running it gives.
TEST(DriverStepBudget, ABudgetThatEndsInTheLastPassStillEndsIt) {
  const char* data = R"({"a": 0, "b": 0, "h": 1})";
  const BudgetRun full = evaluate_with_budget(kNeverSettles, data, kDefaultCallSteps);
  const std::uint64_t whole_call = kDefaultCallSteps - full.remaining;
  ASSERT_GT(whole_call, 100u);
  // Both passes run the same walks and the constraint costs a few steps: three quarters of the
  // whole call cover the first pass and end the last one halfway.
  const BudgetRun tight = evaluate_with_budget(kNeverSettles, data, whole_call / 4 * 3);
  EXPECT_EQ(tight.remaining, 0u);
  const boost::json::object& values = tight.result.at("values").as_object();
  EXPECT_FALSE(values.at("a").is_number() && values.at("b").is_number());
  EXPECT_EQ(constraint_messages(tight.result),
            std::vector<std::string>{"h: Constraint expression error: budget exceeded (steps)"});
  // With the default budget the call is the same as before: settled values, no finding.
  EXPECT_TRUE(full.result.at("values").as_object().at("a").is_number());
  EXPECT_TRUE(constraint_messages(full.result).empty());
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

}  // namespace
}  // namespace quorvane::eval
