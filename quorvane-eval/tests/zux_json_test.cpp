/*
 * Checks the bridge between JSON and ZUX values: which declared data types count as dates, how
 * objects that read as money get a `$type` tag at any depth, how JSON decodes into ZUX values with
 * and without a declared type, how kept sizes and stored-value steps are charged, how a constraint
 * that fails to parse is reported, and how bind records and repeat-instance lookups are read. Most
 * tests compare against literal expectations. The structured-value test instead requires direct
 * decoding to match tagging a copy and then decoding it, so the two paths must change together.
 */
#include "quorvane/eval/zux_json.h"

#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/recalculate/instance_objects.h"
#include "qv/platform/json.h"

namespace quorvane::eval {
namespace {

using boost::json::parse;

// The match is case-sensitive and accepts only the two exact spellings; an absent type is never a
// date.
TEST(ZuxJson, DateDataTypes) {
  EXPECT_TRUE(is_date_data_type("date"));
  EXPECT_TRUE(is_date_data_type("dateTime"));
  EXPECT_FALSE(is_date_data_type("Date"));
  EXPECT_FALSE(is_date_data_type("string"));
  EXPECT_FALSE(is_date_data_type(std::nullopt));
}

// Each case is parsed, tagged and written back as compact text, so the expected strings also fix
// member order: the tag is appended after the existing members.
TEST(ZuxJson, TagMoneyObjectsAtAnyDepth) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // What the cases show: EUR, eur and USD pass while EURO does not, and "12.50" passes while
  // "12,50" does not. An object that already has a `$type`, or lacks one of the two members, is
  // left alone, and a scalar passes through unchanged.
  const Case cases[] = {
      // Only an object whose members read as money is tagged; one that does not stays as it is.
      {R"({"amount": 1, "currency": "EURO"})", R"({"amount":1,"currency":"EURO"})"},
      {R"({"amount": "12,50", "currency": "EUR"})", R"({"amount":"12,50","currency":"EUR"})"},
      {R"([{"amount": "12.50", "currency": "eur"}, {"x": {"currency": 1, "amount": null}}])",
       R"([{"amount":"12.50","currency":"eur","$type":"money"},{"x":{"currency":1,"amount":null}}])"},
      {R"({"x": {"amount": 2, "currency": "USD"}})",
       R"({"x":{"amount":2,"currency":"USD","$type":"money"}})"},
      {R"({"$type": "number", "amount": 1, "currency": "USD"})",
       R"({"$type":"number","amount":1,"currency":"USD"})"},
      {R"({"amount": 1})", R"({"amount":1})"},
      {R"(3)", R"(3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(qv::platform::to_json_text(tag_money_objects(parse(c.input))), c.expected);
  }
}

// Passes only if tag_money_objects returns on ten thousand nested arrays; only the kind of the
// result is checked.
TEST(ZuxJson, DeepInputDoesNotRecurse) {
  std::string text;
  constexpr int kDepth = 10000;  // beyond what a Python document can nest
  for (int i = 0; i < kDepth; ++i) text += "[";
  for (int i = 0; i < kDepth; ++i) text += "]";
  boost::json::parse_options options;
  // boost::json rejects nesting deeper than max_depth, and its default is far below kDepth, so the
  // limit is raised to one more than the depth built.
  options.max_depth = kDepth + 1;
  const boost::json::value deep = boost::json::parse(text, {}, options);
  const boost::json::value copy = tag_money_objects(deep);
  EXPECT_TRUE(copy.is_array());
}

// An untyped money object becomes a money value with its currency upper-cased and its amount
// printed without the trailing zero. A date string becomes a date only under date or dateTime.
// Under a date type, a string that is no date (or is empty) becomes null, while a number keeps its
// own kind.
TEST(ZuxJson, ValueConversions) {
  const zux::Value money = json_to_zux_untyped(parse(R"({"amount": "12.50", "currency": "eur"})"));
  ASSERT_TRUE(money.if_money());
  EXPECT_EQ(money.as_money().currency_str(), "EUR");
  EXPECT_EQ(money.fmt(), "12.5 EUR");

  const zux::Value date = json_to_zux_value(parse(R"("2024-05-01")"), "date");
  ASSERT_TRUE(date.if_date());
  EXPECT_EQ(date.as_date().fmt(), "2024-05-01");
  EXPECT_TRUE(json_to_zux_value(parse(R"("2024-05-01")"), "dateTime").if_date());
  EXPECT_TRUE(json_to_zux_value(parse(R"("2024-05-01")"), "string").if_string());
  EXPECT_TRUE(json_to_zux_untyped(parse(R"("2024-05-01")")).if_string());
  EXPECT_TRUE(json_to_zux_value(parse(R"("soon")"), "date").is_null());
  EXPECT_TRUE(json_to_zux_value(parse(R"("")"), "date").is_null());
  EXPECT_TRUE(json_to_zux_value(parse("5"), "date").if_number());
  EXPECT_TRUE(json_to_zux_value(parse("null"), "date").is_null());

  const zux::Value plain = json_to_zux_untyped(parse(R"({"amount": 1, "currency": "EURO"})"));
  ASSERT_TRUE(plain.if_object());
  EXPECT_EQ(plain.as_object().size(), 2u);  // no tag added
}

// Arrays and objects are decoded as they stand when nothing in them is money-shaped; the result
// must be exactly what tagging a copy and decoding it gives, also where a money shape hides deep
// inside or a tag fails to read.
TEST(ZuxJson, StructuredValuesDecodeAsTaggedCopies) {
  // The inputs cover plain data, a money shape nested deep inside arrays and objects, `$type` tags
  // whose values cannot be read (2024-02-30, money without a currency), and an object with its own
  // `$type` around an inner shape that is no money.
  const char* const inputs[] = {
      R"([{"price": 1.25, "qty": 3}, {"price": 2.50, "qty": 0}])",
      R"({"when": "2024-05-01", "rows": [[], {}, [null, true, "x"]]})",
      R"([{"a": {"b": [{"amount": "1.50", "currency": "usd"}]}}])",
      R"([{"$type": "date", "value": "2024-02-30"}, {"$type": "money", "amount": 1}])",
      R"({"$type": "number", "value": "1.50", "inner": {"amount": 2, "currency": "EURO"}})",
      R"([{"amount": 1}, {"currency": "EUR"}, {"$type": "money", "amount": 3, "currency": "eur"}])",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    const boost::json::value value = parse(input);
    // Each input is checked untyped and under date, because the typed path runs tag_date_string
    // before money tagging.
    for (const std::optional<std::string_view> type :
         {std::optional<std::string_view>(), std::optional<std::string_view>("date")}) {
      const zux::Value expected =
          zux::json_to_value(tag_money_objects(tag_date_string(value, type)));
      EXPECT_TRUE(zux::Value::identical(json_to_zux_value(value, type), expected));
    }
    EXPECT_TRUE(zux::Value::identical(json_to_zux_untyped(value),
                                      zux::json_to_value(tag_money_objects(value))));
  }
}

// Per the cases below, kept_size counts 16 for a number and the byte length for a string, and each
// array or object adds kKeptContainerBytes on top.
TEST(ZuxJson, KeptSizeCountsEachContainerOnTopOfTheChargedSize) {
  const auto value = [](const char* text) {
    return zux::json_to_value(boost::json::parse(text));
  };
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  EXPECT_EQ(kept_size(value("7"), kMax), 16u);
  EXPECT_EQ(kept_size(value("\"abc\""), kMax), 3u);
  // An array: its record, 16 per element and the elements; an object: its record, 40 and the
  // key per member and the members.
  EXPECT_EQ(kept_size(value("[1, [2]]"), kMax), 2 * kKeptContainerBytes + 3 * 16 + 2 * 16);
  // Worked out: the object, its array and the inner array give 3 containers, the one member adds
  // 40 plus its 2-byte key, and the outer array's single element adds 16.
  EXPECT_EQ(kept_size(value("{\"ab\": [[]]}"), kMax),
            3 * kKeptContainerBytes + 40 + 2 + 16);
  // The walk stops once past the limit.
  const std::uint64_t stopped = kept_size(value("[[1], [2], [3], [4]]"), 100);
  EXPECT_GT(stopped, 100u);
  EXPECT_LT(stopped, kept_size(value("[[1], [2], [3], [4]]"), kMax));
  // Storing a value counts a step per byte of its kept size; a shape's `$` converted from a
  // stored value counts the same.
  EXPECT_EQ(stored_value_steps(kKeptCopies * 80), 80u / kStoredBytesPerStep);
  StepBudget budget(1'000);
  const zux::Value array = value("[1, [2]]");
  // converted_within returns the value unchanged and takes kept_size divided by
  // kStoredBytesPerStep from the budget.
  EXPECT_TRUE(zux::Value::identical(converted_within(array, &budget), array));
  EXPECT_EQ(budget.remaining(), 1'000 - kept_size(array, kMax) / kStoredBytesPerStep);
}

// A constraint that does not parse yields a null value and exactly one Error diagnostic whose
// message starts with the constraint prefix followed by the parser's own prefix, with no code,
// span or kind set.
TEST(ZuxJson, ConstraintExpressionParseFailure) {
  const zux::ContextHost host;
  const zux::EvalOutcome outcome = evaluate_constraint_expression("1 +", nullptr, host);
  EXPECT_TRUE(outcome.value.is_null());
  ASSERT_EQ(outcome.diagnostics.size(), 1u);
  EXPECT_TRUE(outcome.diagnostics[0].message.starts_with("ZUX parse error in constraint: parse error: "));
  EXPECT_EQ(outcome.diagnostics[0].severity, zux::Severity::Error);
  EXPECT_FALSE(outcome.diagnostics[0].code || outcome.diagnostics[0].span || outcome.diagnostics[0].kind);
}

TEST(ZuxJson, RecordReadersAndLookups) {
  // Only an object whose `path` is a string is read. A non-string, null or missing path, or an
  // element that is no object, reads as nothing.
  for (const char* element : {R"({"path": 1})", R"({"path": null})", R"({})", R"("a.b")"}) {
    EXPECT_FALSE(read_bind_path(parse(element))) << element;
  }
  const boost::json::value bind = parse(R"({"path": "a[*].b", "x": 1})");
  const auto read = read_bind_path(bind);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, "a[*].b");
  // The second half of the pair points into the parsed value itself, so the bind must outlive the
  // result of read_bind_path.
  EXPECT_EQ(read->second, &bind.get_object());

  const boost::json::value items = parse(R"([{"key": "g", "repeatable": true,
      "children": [{"key": "when", "dataType": "date"}]}])");
  const BindIndex none;
  std::vector<ItemNode> nodes =
      build_item_tree(items.get_array(), none, std::nullopt, std::nullopt, "$.items");
  // build_item_tree keeps the declared child, so the child is given the instance path before the
  // repeat index is built from it.
  nodes[0].children[0].path = "g[0].when";  // as expansion writes it
  ValuesMap values;
  values["g[0].when"] = "2024-01-02";
  RowModel rows;
  // The row model holds group g. The lookups below show instance 0 present and instance 1 absent.
  rows.add_group("g", std::nullopt, "g", 1);
  const RepeatIndex index = enumerate_repeat_instances(nodes, values, rows);
  // data_type_of_path answers for the indexed path and for the index-free path, but not for an
  // instance that was never enumerated. instance_value_paths is empty for a missing instance or an
  // unknown group.
  EXPECT_EQ(data_type_of_path(index, "g[0].when"), "date");
  EXPECT_EQ(data_type_of_path(index, "g.when"), "date");
  EXPECT_FALSE(data_type_of_path(index, "g[1].when"));
  EXPECT_EQ(instance_value_paths(index, "g", 0), std::vector<std::string>{"g[0].when"});
  EXPECT_TRUE(instance_value_paths(index, "g", 1).empty());
  EXPECT_TRUE(instance_value_paths(index, "h", 0).empty());
}

}  // namespace
}  // namespace quorvane::eval
