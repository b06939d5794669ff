#include "quorvane/eval/revalidate/revalidate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/rebuild/initial_values.h"
#include "quorvane/eval/recalculate/pass.h"
#include "zux/host.h"

namespace quorvane::eval {
namespace {

ValuesMap values_of(const char* json) { return boost::json::parse(json).as_object(); }

TEST(Revalidate, TimingGate) {
  using M = TriggerMode;
  struct Case {
    M mode;
    std::optional<std::string_view> timing;
    bool runs;
  };
  const Case cases[] = {
      {M::Continuous, std::nullopt, true}, {M::Continuous, "continuous", true},
      {M::Continuous, "submit", false},    {M::Continuous, "demand", false},
      {M::Continuous, "Continuous", false}, {M::Submit, std::nullopt, true},
      {M::Submit, "submit", true},         {M::Submit, "demand", false},
      {M::Submit, "other", true},          {M::Demand, "demand", true},
      {M::Demand, std::nullopt, false},    {M::Demand, "submit", false},
      {M::Disabled, std::nullopt, false},  {M::Disabled, "demand", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.timing.value_or("(absent)")));
    EXPECT_EQ(shape_timing_runs(c.mode, c.timing), c.runs);
  }
}

TEST(Revalidate, ExpandWildcardTarget) {
  struct Case {
    const char* target;
    const char* values;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"total", "{}", {"total"}},
      {"items[*].qty", R"({"items": [{}, {}, {}]})",
       {"items[0].qty", "items[1].qty", "items[2].qty"}},
      {"items[*]", R"({"items": [{}, {}]})", {"items[0]", "items[1]"}},
      // Without an array under the group, the highest index among the value paths counts.
      {"items[*].x", R"({"items[0].x": 1, "items[3].x": 2})",
       {"items[0].x", "items[1].x", "items[2].x", "items[3].x"}},
      {"a[*].b[*].c", R"({"a": [{}, {}], "a[0].b": [{}, {}], "a[1].b": [{}]})",
       {"a[0].b[0].c", "a[0].b[1].c", "a[1].b[0].c"}},
      // Nested groups counted from the keys alone.
      {"a[*].b[*].c", R"({"a[0].b[1].c": 1, "a[1].x": 2, "a[+1].b[0]": 3})",
       {"a[0].b[0].c", "a[0].b[1].c"}},
      {"none[*].x", R"({"none[x].y": 1, "none[].y": 2})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(expand_wildcard_target(c.target, values_of(c.values)), c.expected);
  }
}

TEST(Revalidate, WildcardExpansionIsCapped) {
  const std::vector<std::string> paths =
      expand_wildcard_target("g[*].x", values_of(R"({"g[999999999999].x": 1})"));
  EXPECT_EQ(paths.size(), kMaxRepeatInstances);
  EXPECT_EQ(paths.front(), "g[0].x");
}

TEST(Revalidate, InstantiateWildcardExpression) {
  struct Case {
    const char* expression;
    const char* prefix;
    std::uint64_t index;
    const char* expected;
  };
  const Case cases[] = {
      {"$items[*].qty < $items[*].max", "items", 2, "$items[2].qty < $items[2].max"},
      {"'$items[*]' & $other[*].x", "items", 0, "'$items[0]' & $other[*].x"},
      {"$a[*].b[*].c", "a", 1, "$a[1].b[*].c"},
      {"$[*] + 1", "", 3, "$[3] + 1"},
      {"no wildcard", "items", 1, "no wildcard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(instantiate_wildcard_expression(c.expression, c.prefix, c.index), c.expected);
  }
}

TEST(Revalidate, SwappingGroupBindingsTwiceRestoresTheHost) {
  zux::ContextHost host;
  host.set_field("items", zux::Value::string("before"));
  std::vector<GroupBinding> bindings{
      {"items", zux::Value::array({zux::Value::boolean(true)})},
      {"rows", zux::Value::array({})},
      {"gone", std::nullopt},
  };
  host.set_field("gone", zux::Value::string("kept"));
  swap_repeat_group_bindings(bindings, host);
  ASSERT_TRUE(host.field_value("items"));
  EXPECT_EQ(host.field_value("items")->kind(), zux::ValueKind::Array);
  EXPECT_TRUE(host.field_value("rows"));
  EXPECT_FALSE(host.field_value("gone"));
  swap_repeat_group_bindings(bindings, host);
  EXPECT_EQ(host.field_value("items")->as_string(), "before");
  EXPECT_FALSE(host.field_value("rows"));
  EXPECT_EQ(host.field_value("gone")->as_string(), "kept");
}

TEST(Recalculate, CoerceCalculatedValue) {
  const auto number = [](const char* text) {
    return zux::Value::number(*zux::parse_decimal(text));
  };
  struct Case {
    std::optional<std::uint32_t> precision;
    std::optional<std::string> data_type;
    std::optional<std::string> currency;
    const char* input;
    const char* expected;  // the value's display text
  };
  const Case cases[] = {
      {2, std::nullopt, std::nullopt, "2.345", "2.34"},
      {2, std::nullopt, std::nullopt, "2.355", "2.36"},
      {2, std::nullopt, std::nullopt, "2.3", "2.3"},
      {0, std::nullopt, std::nullopt, "2.5", "2"},
      {std::nullopt, "money", "eur", "12.5", "12.5 EUR"},
      {std::nullopt, "money", " gbp ", "1", "1 GBP"},
      {std::nullopt, "money", "EURO", "1", "1 USD"},
      {std::nullopt, "money", std::nullopt, "1", "1 USD"},
      {1, "money", "usd", "2.25", "2.2 USD"},
      {std::nullopt, "Money", "eur", "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ItemNode node;
    node.precision = c.precision;
    node.data_type = c.data_type;
    node.currency = c.currency;
    EXPECT_EQ(coerce_calculated_value(node, number(c.input)).fmt(), c.expected);
  }
  ItemNode money;
  money.data_type = "money";
  EXPECT_EQ(coerce_calculated_value(money, zux::Value::string("x")).fmt(), "x");
}

}  // namespace
}  // namespace quorvane::eval
