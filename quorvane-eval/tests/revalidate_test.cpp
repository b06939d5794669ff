#include "quorvane/eval/revalidate/revalidate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/sent_answers.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/rebuild/wildcard.h"
#include "quorvane/eval/recalculate/pass.h"
#include "quorvane/eval/revalidate/shape_run.h"
#include "zux/host.h"
#include "seeding.h"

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

// The rows of an expanded tree: a list's length or one past the highest flat index, whichever
// is more, raised to minRepeat; `[*]` targets stand for one path per existing row.
RowModel row_model_of(const char* items, const char* values) {
  const boost::json::value parsed = boost::json::parse(items);
  const BindIndex none;
  std::vector<ItemNode> nodes =
      build_item_tree(parsed.as_array(), none, std::nullopt, std::nullopt, "$.items");
  boost::json::object definition;
  definition["items"] = parsed;
  const NormalisedData data = normalise_sent_data(values_of(values), definition);
  RowModel rows;
  expand_repeats(nodes, data.values, rows, kMaxExpandedNodes, nullptr, nullptr, &data.row_lists);
  return rows;
}

TEST(RowModel, InstancesOfWildcardTargets) {
  constexpr const char* kItems = R"([
    {"key": "items", "repeatable": true, "children": [{"key": "qty"}]},
    {"key": "a", "repeatable": true, "children": [
      {"key": "b", "repeatable": true, "children": [{"key": "c"}]}]},
    {"key": "m", "repeatable": true, "minRepeat": 2, "children": [{"key": "x"}]},
    {"key": "tags"}])";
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
      {"items[*].qty", R"({"items[0].qty": 1, "items[3].qty": 2})",
       {"items[0].qty", "items[1].qty", "items[2].qty", "items[3].qty"}},
      // A list and flat keys together: the larger count.
      {"items[*].qty", R"({"items": [{"qty": 1}], "items[1].qty": 2})",
       {"items[0].qty", "items[1].qty"}},
      {"a[*].b[*].c", R"({"a": [{"b": [{}, {}]}, {"b": [{}]}]})",
       {"a[0].b[0].c", "a[0].b[1].c", "a[1].b[0].c"}},
      {"a[*].b[*].c", R"({"a[0].b[1].c": 1, "a[1].x": 2})",
       {"a[0].b[0].c", "a[0].b[1].c"}},
      // Rows minRepeat creates are rows, whether the group was left out or sent empty.
      {"m[*].x", "{}", {"m[0].x", "m[1].x"}},
      {"m[*].x", R"({"m": []})", {"m[0].x", "m[1].x"}},
      // Only a repeatable group has rows.
      {"tags[*]", R"({"tags": ["p", "q"]})", {}},
      {"none[*].x", R"({"none[0].y": 1})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.values);
    EXPECT_EQ(row_model_of(kItems, c.values).instances(c.target, kMaxExpandedNodes), c.expected);
  }
}

TEST(RowModel, RowsExistAndInnerGroups) {
  const RowModel rows = row_model_of(
      R"([{"key": "r", "repeatable": true, "children": [
            {"key": "x"}, {"key": "s", "repeatable": true, "children": [{"key": "y"}]}]}])",
      R"({"r": [{"x": 1}, {"s": [{"y": 1}]}]})");
  EXPECT_EQ(rows.rows("r"), 2u);
  EXPECT_EQ(rows.rows("r[0].s"), 0u);
  EXPECT_EQ(rows.rows("r[1].s"), 1u);
  EXPECT_EQ(rows.rows("q"), std::nullopt);
  EXPECT_TRUE(rows.rows_exist("r[1].x"));
  EXPECT_TRUE(rows.rows_exist("r[1].s[0].y"));
  EXPECT_FALSE(rows.rows_exist("r[2].x"));
  EXPECT_FALSE(rows.rows_exist("r[0].s[0].y"));
  EXPECT_TRUE(rows.rows_exist("other[5].x"));  // no group of the form: not judged
  EXPECT_EQ(std::vector<std::string>(rows.inner_groups("r[1]").begin(),
                                     rows.inner_groups("r[1]").end()),
            std::vector<std::string>{"s"});
  EXPECT_TRUE(rows.inner_groups("r[1].s[0]").empty());
  // The instance cap holds for the rows the model gives.
  EXPECT_EQ(row_model_of(R"([{"key": "g", "repeatable": true, "children": [{"key": "x"}]}])",
                         R"({"g[9999].x": 1, "g[999999999999].x": 2})")
                .rows("g"),
            kMaxRepeatInstances);
  // Two groups of one key path (a repeated key) are one set of rows: the larger one's.
  EXPECT_EQ(row_model_of(R"([
                             {"key": "g", "repeatable": true, "minRepeat": 3,
                              "children": [{"key": "x"}]},
                             {"key": "g", "repeatable": true, "children": [{"key": "y"}]}])",
                         R"({"g[0].y": 1})")
                .rows("g"),
            3u);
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

// Every index level of the instance path instantiates its own "[*]", innermost first; a column
// below the instance keeps its inner wildcard; message text outside "{{ }}" stays as written.
TEST(Revalidate, InstantiateInstanceLevels) {
  struct Case {
    const char* expression;
    const char* instance;
    const char* expected;
  };
  // Rows are counted from 1, as expressions index the groups' arrays of rows.
  const Case cases[] = {
      {"$o[*].l[*].q < 5 and $o[*].n", "o[1].l[0].q", "$o[2].l[1].q < 5 and $o[2].n"},
      {"sum($s[*].sc[*].k)", "s[2].name", "sum($s[3].sc[*].k)"},
      {"$g.h[*].x", "g.h[3].x", "$g.h[4].x"},
      {"$o[*].l[*].q", "o[0].l[2].q", "$o[1].l[3].q"},
      {"no wildcard", "o[0].x", "no wildcard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(instantiate_instance_levels(c.expression, c.instance), c.expected);
  }
  EXPECT_EQ(instantiate_instance_message("$l[*].x {{ $l[*].x }} {{{{ $l[*].x", "l[1].x"),
            "$l[*].x {{ $l[2].x }} {{{{ $l[*].x");
}

// Revalidation given the fields the first pass converted uses that lent map as its host's fields:
// it must give exactly the findings of a run that converts every value itself, and hand the
// map back holding exactly what it held (the last pass starts from it). The Definitions change
// values (calculations, whitespace normalised, non-relevant fields read as null, added keys)
// and one stores an array of objects under a plain key, which the lent map holds as a field.
TEST(Revalidate, LentFieldsGiveTheSameFindingsAndComeBackUnchanged) {
  struct Case {
    const char* name;
    const char* definition;
    const char* data;
  };
  const Case cases[] = {
      {"calculated and kept",
       R"js({"items": [
            {"key": "a", "type": "field", "dataType": "number"},
            {"key": "b", "type": "field", "dataType": "number", "calculate": "$a + 1"},
            {"key": "c", "type": "field", "dataType": "number", "relevant": "$a > 100",
             "excludedValue": "null"}],
           "binds": {"b": {"constraint": "$ < 5"}, "a": {"constraint": "$c = null"}}})js",
       R"js({"a": 7, "c": 3})js"},
      {"whitespace and rows",
       R"js({"items": [
            {"key": "name", "type": "field", "dataType": "string", "whitespace": "trim"},
            {"key": "rows", "type": "group", "repeatable": true, "children": [
              {"key": "p", "type": "field", "dataType": "number"},
              {"key": "t", "type": "field", "dataType": "number", "calculate": "$p * 2"}]}],
           "binds": {"name": {"constraint": "length($) = 2"},
                     "rows[*].t": {"constraint": "$ < 5 and p = $ / 2"}},
           "shapes": [{"id": "s", "target": "rows[*].t", "constraint": "$ != 4"}]})js",
       R"js({"name": "  ab  ", "rows": [{"p": 1}, {"p": 2}, {"p": 3}]})js"},
      // Row members kept from the lent map convert when first bound: a date text must read as
      // a date both as a sibling's member and as a wildcard instance's `$`.
      {"typed row members kept",
       R"js({"items": [
            {"key": "rows", "type": "group", "repeatable": true, "children": [
              {"key": "d", "type": "field", "dataType": "date"},
              {"key": "q", "type": "field", "dataType": "integer"}]}],
           "binds": {"rows[*].q": {"constraint": "$d > @2024-01-01"}},
           "shapes": [{"id": "s", "target": "rows[*].d", "constraint": "$ > @2024-01-01"}]})js",
       R"js({"rows": [{"d": "2023-06-01", "q": 1}, {"d": "2024-06-01", "q": 2}]})js"},
      {"array of objects under a plain key",
       R"js({"items": [{"key": "x", "type": "field", "dataType": "number",
                      "calculate": "count($list)"}],
           "binds": {"x": {"constraint": "$ = 3"}}})js",
       R"js({"list": [{"k": 1}, {"k": 2}], "x": 0})js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const boost::json::value definition = boost::json::parse(c.definition);
    ValuesMap values = normalise_sent_data(boost::json::parse(c.data).as_object(), definition).values;
    const BindIndex binds = index_binds(definition.as_object().if_contains("binds"));
    std::vector<ItemNode> nodes =
        build_item_tree(definition.at("items").as_array(), binds, std::nullopt, std::nullopt,
                        "$.items");
    EvalInputs inputs;
    seed_every_item(nodes, values, inputs.instances);
    InitialValueScratch scratch;
    apply_every_initial_value(nodes, values, scratch);
    RowModel rows;
    expand_repeats(nodes, values, rows);
    inputs.row_model = &rows;
    apply_binds(nodes, binds);
    ExpressionCache cache;
    RecalcPassResult first = recalculate_pass(nodes, values, definition, nullptr, inputs, 0, cache);
    ASSERT_TRUE(cache.start_index != nullptr);
    ASSERT_TRUE(cache.start_fields.has_value());
    ASSERT_TRUE(repeat_index_holds_for(*cache.start_index, rows, values, first.values));

    const zux::ValueMap before = *cache.start_fields;
    const RevalidationResults plain = revalidate_definition(
        nodes, first.values, first.variables, definition, inputs, &*cache.start_index);
    const ConvertedFields converted{values, *cache.start_fields, cache.start_rewritten};
    const RevalidationResults lent =
        revalidate_definition(nodes, first.values, first.variables, definition, inputs,
                              &*cache.start_index, nullptr, &converted);
    EXPECT_EQ(lent.validations, plain.validations);
    EXPECT_EQ(lent.diagnostics, plain.diagnostics);
    EXPECT_FALSE(plain.validations.empty());

    ASSERT_EQ(cache.start_fields->size(), before.size());
    for (const auto& [key, value] : before) {
      SCOPED_TRACE(key);
      const auto found = cache.start_fields->find(key);
      ASSERT_NE(found, cache.start_fields->end());
      EXPECT_TRUE(zux::Value::identical(found->second, value));
    }

    // A lender that does not want the map back gets the same findings.
    zux::ValueMap kept = before;
    const ConvertedFields not_handed_back{values, kept, cache.start_rewritten, false};
    const RevalidationResults unrecorded =
        revalidate_definition(nodes, first.values, first.variables, definition, inputs,
                              &*cache.start_index, nullptr, &not_handed_back);
    EXPECT_EQ(unrecorded.validations, plain.validations);
    EXPECT_EQ(unrecorded.diagnostics, plain.diagnostics);
  }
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
