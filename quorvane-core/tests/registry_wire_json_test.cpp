// The JSON utilities of the registry client that other modules call directly (the mapping engine,
// the evaluation engine, the linter); the registry JSON forms are tested through Python.
#include "quorvane/registry_client/wire_json.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

namespace quorvane {
namespace {

// A boost::json value paired with the text json_to_display_text must give for it; PrintTo shows
// the expected text.
struct DisplayCase {
  boost::json::value value;
  std::string expected;
  friend void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.expected; }
};

class DisplayTextTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTextTest, Text) { EXPECT_EQ(json_to_display_text(GetParam().value), GetParam().expected); }

// A top-level string is shown bare, without quotes or escapes. Every other value is compact JSON:
// a whole double keeps ".0" (400.0), 1e21 stays in exponent form, strings nested in arrays or
// objects are quoted and escaped, and object members keep their order ("b" before "a").
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayTextTest,
    ::testing::Values(
        DisplayCase{nullptr, "null"}, DisplayCase{true, "true"}, DisplayCase{false, "false"},
        DisplayCase{std::int64_t{-3}, "-3"}, DisplayCase{std::uint64_t{18446744073709551615ULL}, "18446744073709551615"},
        DisplayCase{400.0, "400.0"}, DisplayCase{0.1, "0.1"}, DisplayCase{1e21, "1e21"},
        DisplayCase{"plain text", "plain text"}, DisplayCase{"", ""},
        DisplayCase{"say \"hi\"", "say \"hi\""}, DisplayCase{"ünï", "ünï"},
        DisplayCase{boost::json::parse(R"([1, "a", null, 2.5])"), R"([1,"a",null,2.5])"},
        DisplayCase{boost::json::parse(R"({"b": 1, "a": {"c": "\"x\""}})"), R"({"b":1,"a":{"c":"\"x\""}})"},
        DisplayCase{boost::json::parse("[]"), "[]"}, DisplayCase{boost::json::parse("{}"), "{}"}));

// A copy comes back only for a string value, the empty string included. Null, numbers, booleans,
// arrays and objects give nullopt, even an array or object that holds strings.
TEST(JsonStringToOwned, OnlyStrings) {
  EXPECT_EQ(json_string_to_owned(boost::json::value("abc")), std::optional<std::string>("abc"));
  EXPECT_EQ(json_string_to_owned(boost::json::value("")), std::optional<std::string>(""));
  for (const char* other : {"null", "1", "1.5", "true", "[\"a\"]", "{\"a\":\"b\"}"}) {
    EXPECT_EQ(json_string_to_owned(boost::json::parse(other)), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace quorvane
