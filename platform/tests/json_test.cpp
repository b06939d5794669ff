/*
 * Checks the JSON helpers on shared tables and one-off cases: number text for doubles and
 * integers, the compact writer, the nesting count with its limit, structural equality, and JSON
 * Pointer conversion. Each table row is run through one call and compared with its expected
 * column. The two deep tests build values about 200,000 levels deep and dismantle them level by
 * level afterwards.
 */
#include "qv/platform/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace json = boost::json;
using qv::platform::json_equal;

namespace {

struct DoubleCase {
  double value;
  const char* text;
};

// Digits as JavaScript's Number#toString prints them (shortest round trip, exponent outside
// [1e-6, 1e21)), with ".0" added to integral values.
const DoubleCase kDoubleCases[] = {
    {400.0, "400.0"},
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {1.0, "1.0"},
    {-2.5, "-2.5"},
    {0.1, "0.1"},
    {0.30000000000000004, "0.30000000000000004"},
    {1e20, "100000000000000000000.0"},
    {1e21, "1e21"},
    {1.5e21, "1.5e21"},
    {123456789012345680000.0, "123456789012345680000.0"},
    {1e-6, "0.000001"},
    {1.5e-6, "0.0000015"},
    {1e-7, "1e-7"},
    {-1.25e-7, "-1.25e-7"},
    {1e100, "1e100"},
    {5e-324, "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e308"},
    {9007199254740992.0, "9007199254740992.0"},
    {9.223372036854776e18, "9223372036854776000.0"},
    {12.5, "12.5"},
    {0.001, "0.001"},
};

TEST(JsonNumberText, Doubles) {
  for (const auto& c : kDoubleCases) {
    std::string out;
    qv::platform::append_double_text(out, c.value);
    EXPECT_EQ(out, c.text) << "value " << c.value;
    // The text reads back to the same double (Boost.JSON 1.81's parser is not exact for every
    // double, so the standard reader checks the round trip).
    double back = 0;
    std::from_chars(out.data(), out.data() + out.size(), back);
    EXPECT_EQ(back, c.value) << out;
  }
}

TEST(JsonNumberText, NonFiniteIsNull) {
  // NaN and both infinities have no JSON number form, so each must print as "null".
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out;
    qv::platform::append_double_text(out, v);
    EXPECT_EQ(out, "null");
  }
}

TEST(JsonNumberText, Integers) {
  EXPECT_EQ(qv::platform::json_number_text(json::value(std::int64_t{-42})), "-42");
  EXPECT_EQ(qv::platform::json_number_text(json::value(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(qv::platform::json_number_text(json::value(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  // A double with an integral value keeps ".0", which keeps it apart from the integer 3. A string
  // gives empty text.
  EXPECT_EQ(qv::platform::json_number_text(json::value(3.0)), "3.0");
  EXPECT_EQ(qv::platform::json_number_text(json::value("3")), "");
}

struct WriteCase {
  const char* input;  // parsed with Boost.JSON
  const char* text;   // expected compact text
};

// Keys keep their parsed order, as {"z","y","x"} shows. Only the quote, the backslash and control
// bytes below 0x20 are escaped. 0x7f, "/" and non-ASCII text come out as raw UTF-8.
const WriteCase kWriteCases[] = {
    {"null", "null"},
    {"true", "true"},
    {"[]", "[]"},
    {"{}", "{}"},
    {R"( { "b" : 1 , "a" : [ 1 , 2.5 , {"c": null} ] } )", R"({"b":1,"a":[1,2.5,{"c":null}]})"},
    {R"({"z":1,"y":2,"x":3})", R"({"z":1,"y":2,"x":3})"},
    {R"(["quote\" back\\ slash/"])", R"(["quote\" back\\ slash/"])"},
    {R"(["\b\f\n\r\t\u0001\u001f\u007f"])", "[\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"]"},
    {R"(["caf\u00e9 \u2028 \ud83d\ude00"])", "[\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\"]"},
    {"[1e21,1E0,-0.0,100]", "[1e21,1.0,-0.0,100]"},
    {"[[[[]]],{\"a\":{}}]", "[[[[]]],{\"a\":{}}]"},
};

TEST(JsonWriter, Compact) {
  for (const auto& c : kWriteCases) {
    EXPECT_EQ(qv::platform::to_json_text(json::parse(c.input)), c.text) << c.input;
  }
}

TEST(JsonWriter, DeepNestingIsIterative) {
  json::value v = json::array();
  json::value* inner = &v;
  // Depth chosen so that a walk taking one stack frame per level is likely to exhaust the stack.
  constexpr int kDepth = 200000;
  for (int i = 0; i < kDepth; ++i) {
    inner->get_array().emplace_back(json::array());
    inner = &inner->get_array().back();
  }
  std::string text = qv::platform::to_json_text(v);
  // The outer array plus 200,000 nested ones give 200,001 pairs of "[" and "]", so the text has 2
  // * (kDepth + 1) characters.
  EXPECT_EQ(text.size(), 2u * (kDepth + 1));
  // Comparing the deep value with itself runs the equality walk at full depth.
  EXPECT_TRUE(json_equal(v, v));
  // Tear down iteratively too: Boost.JSON's destructor recurses.
  while (!v.get_array().empty()) {
    // Lifting the last child one level at a time means each destroyed parent no longer holds the
    // deep chain.
    json::value child = std::move(v.get_array().back());
    v = std::move(child);
  }
}

// Levels of arrays and objects: scalars have none; counting stops past the limit.
TEST(JsonNesting, Table) {
  struct Case {
    const char* text;
    std::size_t limit;
    std::size_t nesting;
  };
  // Counting stops one level past the limit. "[[],[[[]]],[]]" is 4 deep, so it gives 4 at limits
  // 5, 4 and 3, but only 2 at limit 1. Likewise "[[]]" gives 1 at limit 0.
  const Case cases[] = {
      {"1", 5, 0},
      {"\"x\"", 0, 0},
      {"[]", 5, 1},
      {"{}", 5, 1},
      {"[1,{\"a\":2}]", 5, 2},
      {R"({"a":{"b":[]},"c":1})", 5, 3},
      {"[[],[[[]]],[]]", 5, 4},
      {"[[],[[[]]],[]]", 4, 4},
      {"[[],[[[]]],[]]", 3, 4},
      {"[[],[[[]]],[]]", 1, 2},
      {"[[]]", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::platform::json_nesting(json::parse(c.text), c.limit), c.nesting)
        << c.text << " limit " << c.limit;
  }
}

TEST(JsonNesting, DeepNestingIsIterative) {
  // Arrays and objects in turn, 199,999 levels.
  constexpr std::size_t kDepth = 199999;
  json::value v = json::array();
  json::value* inner = &v;
  // Each step adds an object and an array inside it. level takes the values 1, 3, …, 199997, which
  // is 99,999 steps or 199,998 levels, and the outer array makes 199,999.
  for (std::size_t level = 1; level < kDepth; level += 2) {
    inner->get_array().emplace_back(json::object());
    inner = &inner->get_array().back();
    inner = &(inner->get_object()["k"] = json::array());
  }
  EXPECT_EQ(qv::platform::json_nesting(v, std::numeric_limits<std::size_t>::max()), kDepth);
  // At limit 10 the count stops at 11, one past the limit.
  EXPECT_EQ(qv::platform::json_nesting(v, 10), 11u);
  // Tear down iteratively: Boost.JSON's destructor recurses.
  while (!v.is_null()) {
    json::value child;
    // Each level is either an array or an object with one child. The innermost empty array leaves
    // child null, which ends the loop.
    if (json::array* a = v.if_array(); a && !a->empty()) child = std::move(a->back());
    if (json::object* o = v.if_object(); o && !o->empty()) child = std::move(o->begin()->value());
    v = std::move(child);
  }
}

struct EqualCase {
  const char* a;
  const char* b;
  bool equal;
};

const EqualCase kEqualCases[] = {
    {"1", "1.0", false},
    {"1.0", "1.0", true},
    {"0.0", "-0.0", true},
    {"null", "false", false},
    {"\"a\"", "\"a\"", true},
    {"\"a\"", "\"b\"", false},
    {"[1,2]", "[2,1]", false},
    {"[1,2]", "[1,2]", true},
    {"[1]", "[1,1]", false},
    {R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", true},
    {R"({"a":1})", R"({"a":1,"b":2})", false},
    {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
    {R"({"a":{"x":1}})", R"({"a":{"x":1.0}})", false},
    {"[]", "{}", false},
    {"{}", "null", false},
};

TEST(JsonEqual, Table) {
  for (const auto& c : kEqualCases) {
    const json::value a = json::parse(c.a), b = json::parse(c.b);
    EXPECT_EQ(json_equal(a, b), c.equal) << c.a << " vs " << c.b;
    // Each pair is also checked in swapped order, so equality must be symmetric.
    EXPECT_EQ(json_equal(b, a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(JsonEqual, SignedAndUnsignedFormsCompareByValue) {
  EXPECT_TRUE(json_equal(json::value(std::int64_t{1}), json::value(std::uint64_t{1})));
  EXPECT_TRUE(json_equal(json::value(std::uint64_t{7}), json::value(std::int64_t{7})));
  // Equal bit patterns do not count: -1 and 2^64-1 differ in value.
  EXPECT_FALSE(json_equal(json::value(std::int64_t{-1}),
                          json::value(std::numeric_limits<std::uint64_t>::max())));
  // An integer never equals a double, even one with the same value.
  EXPECT_FALSE(json_equal(json::value(std::uint64_t{1}), json::value(1.0)));
}

struct PointerCase {
  const char* pointer;
  const char* path;
};

// A token of decimal digits, optionally after a single "+", that fits in 64 bits becomes an index
// with leading zeros dropped. Any other token becomes ".token", including "-", "-1", "++4", "1x",
// an empty token and 2^64. Escapes such as ~1 are kept, and text before the first "/" is dropped.
const PointerCase kPointerCases[] = {
    {"", "$"},
    {"/items/0/children/12", "$.items[0].children[12]"},
    {"/", "$."},
    {"/a/", "$.a."},
    {"/007", "$[7]"},
    {"/+4", "$[4]"},
    {"/+", "$.+"},
    {"/++4", "$.++4"},
    {"/-1", "$.-1"},
    {"/-", "$.-"},
    {"/a~1b", "$.a~1b"},
    {"/18446744073709551615", "$[18446744073709551615]"},
    {"/18446744073709551616", "$.18446744073709551616"},
    {"a/b", "$.b"},
    {"abc", "$"},
    {"//", "$.."},
    {"/1x", "$.1x"},
};

TEST(JsonPointer, DollarPath) {
  for (const auto& c : kPointerCases) {
    EXPECT_EQ(qv::platform::pointer_to_dollar_path(c.pointer), c.path) << c.pointer;
  }
}

TEST(JsonPointer, UnescapeToken) {
  const std::pair<const char*, const char*> cases[] = {
      {"a~1b", "a/b"}, {"a~0b", "a~b"}, {"~01", "~1"}, {"~10", "/0"},
      {"~", "~"},      {"~2", "~2"},    {"", ""},      {"plain", "plain"},
  };
  for (const auto& [token, expected] : cases) {
    EXPECT_EQ(qv::platform::unescape_pointer_token(token), expected) << token;
  }
}

}  // namespace
