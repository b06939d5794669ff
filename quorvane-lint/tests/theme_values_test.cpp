// Value readers of the Theme pass: decimal literals, CSS lengths, font weights and `$token.`
// reference names. Expected values follow the grammar the Theme checks define (a decimal literal
// with optional sign, fraction and exponent; the length units tried in their fixed order).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/lint/pass_theme.h"
#include "quorvane/lint/pass_theme/token_refs.h"

namespace quorvane::lint {
namespace {

TEST(ThemeValues, DecimalLiterals) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"1.5", 1.5},   {"+2", 2.0},     {"-0.5", -0.5}, {".5", 0.5},     {"1.", 1.0},
      {"1e3", 1e3},   {"2E-2", 0.02},  {"-0", -0.0},   {"", {}},        {"+", {}},
      {"-", {}},      {".", {}},       {"1e", {}},     {"1e+", {}},     {"e5", {}},
      {" 1", {}},     {"1 ", {}},      {"1,5", {}},    {"0x10", {}},    {"inf", {}},
      {"NaN", {}},    {"1.5rem", {}},  {"--1", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_float_text(c.text), c.value) << c.text;
  }
  // Beyond the double range a literal still reads, as a correctly rounded parse gives it.
  EXPECT_EQ(parse_float_text("1e999"), HUGE_VAL);
  EXPECT_EQ(parse_float_text("1e-999"), 0.0);
  EXPECT_EQ(parse_float_text("4.9e-324"), 4.9e-324);
}

TEST(ThemeValues, Lengths) {
  for (const char* ok : {"0", "0px", "1.5rem", "-2em", "50%", "1e2px", "3in", ".5vh", "2pc"}) {
    EXPECT_TRUE(is_valid_dimension(ok)) << ok;
  }
  // "rem" is tried before "em", so "1.5xrem" leaves "1.5x" before its unit.
  for (const char* bad : {"", "px", "10", "1.5 rem", "1.5xrem", "0.0", "1pxx", "auto", "-px"}) {
    EXPECT_FALSE(is_valid_dimension(bad)) << bad;
  }
}

TEST(ThemeValues, FontWeights) {
  for (const char* ok : {"100", "400", "900", "+500", " bold ", "normal", "0400", "\t700\n"}) {
    EXPECT_TRUE(is_valid_font_weight(ok)) << ok;
  }
  for (const char* bad : {"", "+", "-", "-400", "450", "1000", "0", "Bold", "400.0", "4e2",
                          "99999999999999999999999999900"}) {
    EXPECT_FALSE(is_valid_font_weight(bad)) << bad;
  }
}

TEST(ThemeValues, TokenReferenceNames) {
  using Names = std::vector<std::string_view>;
  EXPECT_EQ(token_reference_names("$token.a,$token.b"), (Names{"a", "b"}));
  EXPECT_EQ(token_reference_names("1px solid $token.color.border;"), (Names{"color.border"}));
  EXPECT_EQ(token_reference_names("var($token.x)}'\""), (Names{"x"}));
  EXPECT_EQ(token_reference_names("$token."), Names{});
  EXPECT_EQ(token_reference_names("$token. $token.y"), (Names{"y"}));
  // Any Unicode White_Space ends a name (here U+00A0 and U+3000).
  EXPECT_EQ(token_reference_names("$token.a\xc2\xa0$token.b\xe3\x80\x80z"), (Names{"a", "b"}));
  EXPECT_EQ(token_reference_names("$token.caf\xc3\xa9 x"), (Names{"caf\xc3\xa9"}));
  EXPECT_EQ(token_reference_names("no refs"), Names{});
}

}  // namespace
}  // namespace quorvane::lint
