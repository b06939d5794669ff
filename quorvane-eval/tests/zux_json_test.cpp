#include "quorvane/eval/zux_json.h"

#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "qv/platform/json.h"

namespace quorvane::eval {
namespace {

using boost::json::parse;

TEST(ZuxJson, DateDataTypes) {
  EXPECT_TRUE(is_date_data_type("date"));
  EXPECT_TRUE(is_date_data_type("dateTime"));
  EXPECT_FALSE(is_date_data_type("Date"));
  EXPECT_FALSE(is_date_data_type("string"));
  EXPECT_FALSE(is_date_data_type(std::nullopt));
}

TEST(ZuxJson, TagMoneyObjectsAtAnyDepth) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"amount": 1, "currency": "EURO"})",
       R"({"amount":1,"currency":"EURO","$type":"money"})"},
      {R"([{"amount": "12.50", "currency": "eur"}, {"x": {"currency": 1, "amount": null}}])",
       R"([{"amount":"12.50","currency":"eur","$type":"money"},{"x":{"currency":1,"amount":null,"$type":"money"}}])"},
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

TEST(ZuxJson, DeepInputDoesNotRecurse) {
  std::string text;
  constexpr int kDepth = 10000;  // beyond what a Python document can nest
  for (int i = 0; i < kDepth; ++i) text += "[";
  for (int i = 0; i < kDepth; ++i) text += "]";
  boost::json::parse_options options;
  options.max_depth = kDepth + 1;
  const boost::json::value deep = boost::json::parse(text, {}, options);
  const boost::json::value copy = tag_money_objects(deep);
  EXPECT_TRUE(copy.is_array());
}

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
  EXPECT_EQ(plain.as_object().size(), 3u);
}

}  // namespace
}  // namespace quorvane::eval
