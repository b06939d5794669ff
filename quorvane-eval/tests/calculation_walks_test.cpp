// Calculation walks that would run nothing are not made, but the call must end exactly as if
// they were: the same values, and the same steps and bytes drawn from the call's budget (each
// standing calculation pays the walk's work around its run, and a walk is left out only where
// those steps do not run out inside it). An item key holding a bracket turns that shortcut off
// (every walk is made and enters every repeat instance), so the same form with such an extra
// item, which no expression reads, is the oracle.
#include <cstdint>
#include <string>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/driver.h"
#include "quorvane/eval/zux_json.h"

namespace quorvane::eval {
namespace {

struct Spending {
  boost::json::object values;
  std::uint64_t spent = 0;
  std::uint64_t kept = 0;
  std::uint64_t most_held = 0;
};

Spending evaluate_spending(const boost::json::value& definition, const char* data,
                           std::uint64_t steps = kDefaultCallSteps,
                           std::uint64_t bytes = kDefaultCallAlloc) {
  StepBudget budget(steps, bytes);
  EvalInputs inputs;
  inputs.step_budget = &budget;
  boost::json::value result =
      evaluate_read_definition(definition, boost::json::parse(data).as_object(), std::move(inputs));
  boost::json::object values = std::move(result.as_object().at("values").as_object());
  values.erase("x[1]");
  return Spending{std::move(values), steps - budget.remaining(), budget.kept(),
                  budget.most_held()};
}

TEST(CalculationWalks, WalksLeftOutSpendWhatTheyWouldHaveSpent) {
  struct Case {
    const char* name;
    const char* items;  // without the extra item
    const char* binds;
    const char* variables;
    const char* data;
  };
  const Case cases[] = {
      {"a chain in document order",
       R"j([{"key": "a", "type": "field", "dataType": "number"},
           {"key": "b", "type": "field", "dataType": "number", "calculate": "$a + 1"},
           {"key": "c", "type": "field", "dataType": "number", "calculate": "$b * 2"}])j",
       "{}", "[]", R"j({"a": 1})j"},
      {"a chain read backwards (a second walk runs, the third would not)",
       R"j([{"key": "c", "type": "field", "dataType": "number", "calculate": "$b * 2"},
           {"key": "b", "type": "field", "dataType": "number", "calculate": "$a + 1"},
           {"key": "a", "type": "field", "dataType": "number"}])j",
       "{}", "[]", R"j({"a": 1})j"},
      {"row calculations and a variable over them",
       R"j([{"key": "a", "type": "field", "dataType": "number"},
           {"key": "rows", "type": "group", "repeatable": true, "children": [
             {"key": "price", "type": "field", "dataType": "number"},
             {"key": "qty", "type": "field", "dataType": "integer"},
             {"key": "total", "type": "field", "dataType": "number"}]},
           {"key": "sum", "type": "field", "dataType": "number",
            "calculate": "sum($rows[*].total) + $a"}])j",
       R"j({"rows[*].total": {"calculate": "$rows[*].price * $rows[*].qty"}})j",
       R"j([{"name": "grand", "expression": "sum($rows[*].total)"}])j",
       R"j({"a": 1, "rows": [{"price": 2, "qty": 3}, {"price": 4, "qty": 5}]})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head =
        R"j({"$quorvane": "1.0.0", "url": "urn:t", "version": "1", "binds": )j" +
        std::string(c.binds) + R"j(, "variables": )j" + c.variables + R"j(, "items": )j";
    boost::json::value plain = boost::json::parse(head + c.items + "}");
    boost::json::value walked = plain;
    walked.as_object()["items"].as_array().push_back(
        boost::json::parse(R"j({"key": "x[1]", "type": "field", "dataType": "number"})j"));

    const Spending left_out = evaluate_spending(plain, c.data);
    const Spending made = evaluate_spending(walked, c.data);
    EXPECT_EQ(boost::json::serialize(left_out.values), boost::json::serialize(made.values));
    EXPECT_EQ(left_out.spent, made.spent);
    ASSERT_GT(made.spent, 0u);
    // Every budget up to the whole call's need ends the same way with or without the walks
    // (a budget running out at a walk left out, or just short of it, included).
    ASSERT_LT(made.spent, 5'000u);  // keeps the sweep small
    for (std::uint64_t steps = 0; steps <= made.spent + 2; ++steps) {
      SCOPED_TRACE(steps);
      const Spending tight_left_out = evaluate_spending(plain, c.data, steps);
      const Spending tight_made = evaluate_spending(walked, c.data, steps);
      EXPECT_EQ(boost::json::serialize(tight_left_out.values),
                boost::json::serialize(tight_made.values));
      EXPECT_EQ(tight_left_out.spent, tight_made.spent);
    }
    // The same for every byte budget up to the most the whole call held. These forms charge
    // numbers and arrays of them, in multiples of 16 bytes: the budgets at and next to each
    // multiple are all that can end differently.
    EXPECT_EQ(left_out.most_held, made.most_held);
    ASSERT_LT(made.most_held, 20'000u);  // keeps the sweep small
    for (std::uint64_t bytes = 0; bytes <= made.most_held + 2; ++bytes) {
      if (bytes % 16 > 1 && bytes % 16 < 15) continue;
      SCOPED_TRACE(bytes);
      const Spending tight_left_out = evaluate_spending(plain, c.data, kDefaultCallSteps, bytes);
      const Spending tight_made = evaluate_spending(walked, c.data, kDefaultCallSteps, bytes);
      EXPECT_EQ(boost::json::serialize(tight_left_out.values),
                boost::json::serialize(tight_made.values));
      EXPECT_EQ(tight_left_out.spent, tight_made.spent);
      EXPECT_EQ(tight_left_out.kept, tight_made.kept);
    }
  }
}

}  // namespace
}  // namespace quorvane::eval
