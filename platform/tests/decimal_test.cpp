// Exact decimal: readings, texts, arithmetic, rounding and conversions. Expected values are the
// documented examples and hand-computed decimal arithmetic; the randomised comparison with
// Python's decimal module lives in tests/zux/test_decimal_oracle.py.
#include "qv/platform/decimal.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

// The largest value these tests expect a Decimal to hold, 2^96 - 1 written out. The tables use it
// as the boundary: one more in the units place, or a rounded-up last digit, is expected to give an
// overflow error.
constexpr const char* kMax = "79228162514264337593543950335";

// Reads a text that every test here expects to be valid. If it does not parse, the failure is
// recorded against the text and a default Decimal is returned so the remaining checks still run.
Decimal dec(std::string_view text) {
  auto d = parse_decimal_exact(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal());
}

// The text of a result, or "error:<name>".
std::string show(const std::expected<Decimal, DecimalError>& r) {
  // A success is shown with to_string, which keeps the scale as written. That lets the tables tell
  // "1.50" from "1.5" and "-0" from "0".
  if (r) return r->to_string();
  // Each error becomes a fixed name, so a table can hold an expected failure in the same column as
  // an expected value.
  switch (r.error()) {
    case DecimalError::Invalid: return "error:invalid";
    case DecimalError::Overflow: return "error:overflow";
    case DecimalError::DivisionByZero: return "error:division_by_zero";
  }
  // Reached only by an error value that the switch does not name. Such a value shows as "error:?"
  // and fails every comparison in the tables.
  return "error:?";
}

// One input text and the expected result of reading it two ways.
struct ParseCase {
  const char* text;
  // Expected result of parse_decimal_exact, which fails with an overflow rather than lose any
  // digit.
  const char* exact;    // as-written text, or error
  // Expected result of parse_decimal, which rounds away fractional digits that do not fit.
  const char* rounded;  // as-written text, or error
};

TEST(DecimalParse, Table) {
  const ParseCase cases[] = {
      {"0", "0", "0"},
      {"1.50", "1.50", "1.50"},
      {"+7", "7", "7"},
      {"-0", "-0", "-0"},
      {"-0.00", "-0.00", "-0.00"},
      {"5.", "5", "5"},
      {".5", "0.5", "0.5"},
      {"-.5", "-0.5", "-0.5"},
      {"1_000", "1000", "1000"},
      {"1__0_0.0_1", "100.01", "100.01"},
      {"._5", "0.5", "0.5"},
      {"1_", "1", "1"},
      {"000012", "12", "12"},
      {".", "error:invalid", "error:invalid"},
      {"", "error:invalid", "error:invalid"},
      {"-", "error:invalid", "error:invalid"},
      {"_1", "error:invalid", "error:invalid"},
      {"+_1", "error:invalid", "error:invalid"},
      {"1.2.3", "error:invalid", "error:invalid"},
      {"1e5", "error:invalid", "error:invalid"},
      {" 1", "error:invalid", "error:invalid"},
      {"1 ", "error:invalid", "error:invalid"},
      {"--1", "error:invalid", "error:invalid"},
      {"0x10", "error:invalid", "error:invalid"},
      {"١", "error:invalid", "error:invalid"},
      {kMax, kMax, kMax},
      {"79228162514264337593543950336", "error:overflow", "error:overflow"},
      {"123456789012345678901234567890", "error:overflow", "error:overflow"},
      {"99999999999999999999999999999999999999999999999999", "error:overflow", "error:overflow"},
      // 28 fractional digits fit; the 29th is rounded away by parse_decimal only.
      {"0.1234567890123456789012345678", "0.1234567890123456789012345678",
       "0.1234567890123456789012345678"},
      {"0.12345678901234567890123456785", "error:overflow", "0.1234567890123456789012345679"},
      {"0.12345678901234567890123456784999", "error:overflow", "0.1234567890123456789012345678"},
      {"0.123456789012345678901234567890", "error:overflow", "0.1234567890123456789012345679"},
      {"-0.00000000000000000000000000005", "error:overflow", "-0.0000000000000000000000000001"},
      {"0.00000000000000000000000000004", "error:overflow", "0.0000000000000000000000000000"},
      // Trailing fractional zeros change no value: both readings keep those that fit.
      {"1.00000000000000000000000000000", "1.0000000000000000000000000000",
       "1.0000000000000000000000000000"},
      {"1000000000.00000000000000000000", "1000000000.0000000000000000000",
       "1000000000.0000000000000000000"},
      {"79228162514264337593543950335.0", kMax, kMax},
      {"0.50000000000000000000000000000000000000000000", "0.5000000000000000000000000000",
       "0.5000000000000000000000000000"},
      {"0.10000000000000000000000000000000000000000001", "error:overflow",
       "0.1000000000000000000000000000"},
      // 29 significant digits with 28 fractional ones exceed 96 bits: one fewer is kept.
      {"9.9999999999999999999999999999", "error:overflow", "10.000000000000000000000000000"},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335",
       "7.9228162514264337593543950335"},
      {"7.92281625142643375935439503355", "error:overflow", "7.922816251426433759354395034"},
      {"79228162514264337593543950335.4", "error:overflow", kMax},
      {"79228162514264337593543950335.5", "error:overflow", "error:overflow"},
      {"-79228162514264337593543950335", "-79228162514264337593543950335",
       "-79228162514264337593543950335"},
  };
  // Both readers see every text, so each row pins the point where the two readings part ways.
  for (const auto& c : cases) {
    EXPECT_EQ(show(parse_decimal_exact(c.text)), c.exact) << c.text;
    EXPECT_EQ(show(parse_decimal(c.text)), c.rounded) << c.text;
  }
}

// Scientific notation read exactly: each value is the number written out positionally (Python's
// Decimal of the text, quantized to what fits: 28 places, 96 bits, half up for `Round`).
TEST(DecimalParse, Scientific) {
  // The exponent moves the decimal point, and the written digits set the scale. For example,
  // "1.50e1" keeps its trailing zero as "15.0", and "100e-30" lands exactly on the 28th place. A
  // zero coefficient never overflows, however large its exponent: "0e99999999999999999999999"
  // reads 0. "0e-400" keeps the full 28 places.
  const ParseCase cases[] = {
      {"2e3", "2000", "2000"},
      {"1E+2", "100", "100"},
      {"15e-1", "1.5", "1.5"},
      {"1.50e1", "15.0", "15.0"},
      {"-2.5e-3", "-0.0025", "-0.0025"},
      {"+1_0e1", "100", "100"},
      {".5e1", "5", "5"},
      {"5.e0", "5", "5"},
      {"1e23", "100000000000000000000000", "100000000000000000000000"},
      {"12345678901234567891e0", "12345678901234567891", "12345678901234567891"},
      {"1.8446744073709551615e19", "18446744073709551615", "18446744073709551615"},
      {"0.00000000000000000000000000000000001e35", "1", "1"},
      {"7.9228162514264337593543950335e28", kMax, kMax},
      {"79228162514264337593543950335000e-3", kMax, kMax},
      {"100e-30", "0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"0e-400", "0.0000000000000000000000000000", "0.0000000000000000000000000000"},
      {"1.0000000000000000000000000000000e9", "1000000000.0000000000000000000",
       "1000000000.0000000000000000000"},
      {"7.9228162514264337593543950336e28", "error:overflow", "error:overflow"},
      {"1e29", "error:overflow", "error:overflow"},
      {"1e99999999999999999999999", "error:overflow", "error:overflow"},
      {"0e99999999999999999999999", "0", "0"},
      {"-0e5", "-0", "-0"},
      // Past the 28th place: a failure for the exact reading, rounded half up otherwise.
      {"1e-28", "0.0000000000000000000000000001", "0.0000000000000000000000000001"},
      {"1e-29", "error:overflow", "0.0000000000000000000000000000"},
      {"5e-29", "error:overflow", "0.0000000000000000000000000001"},
      {"-4.9e-29", "error:overflow", "-0.0000000000000000000000000000"},
      {"1e-400", "error:overflow", "0.0000000000000000000000000000"},
      {"1e-99999999999999999999999", "error:overflow", "0.0000000000000000000000000000"},
      {"1.23456789012345678901234567895e0", "error:overflow", "1.2345678901234567890123456790"},
      // Without an exponent: the plain readings.
      {"1.25", "1.25", "1.25"},
      {"0.12345678901234567890123456785", "error:overflow", "0.1234567890123456789012345679"},
      {"1e", "error:invalid", "error:invalid"},
      {"1e+", "error:invalid", "error:invalid"},
      {"1e-", "error:invalid", "error:invalid"},
      {"e5", "error:invalid", "error:invalid"},
      {".e5", "error:invalid", "error:invalid"},
      {"1e5.0", "error:invalid", "error:invalid"},
      {"1e1_0", "error:invalid", "error:invalid"},
      {"1e5 ", "error:invalid", "error:invalid"},
      {"1ee5", "error:invalid", "error:invalid"},
      {"1e+-5", "error:invalid", "error:invalid"},
      {"inf", "error:invalid", "error:invalid"},
  };
  for (const auto& c : cases) {
    // ExcessDigits::Fail is checked against the exact column and ExcessDigits::Round against the
    // rounded one. The pairing mirrors the plain readers in the previous test.
    EXPECT_EQ(show(parse_decimal_scientific(c.text, ExcessDigits::Fail)), c.exact) << c.text;
    EXPECT_EQ(show(parse_decimal_scientific(c.text, ExcessDigits::Round)), c.rounded) << c.text;
  }
}

// to_string keeps the scale as written. to_string_normalized drops trailing fractional zeros and
// the sign of a zero. For example, "-0.0" becomes "0" and "100.00" becomes "100".
TEST(DecimalText, NormalisedAndAsWritten) {
  const struct {
    const char* in;
    const char* written;
    const char* normalised;
  } cases[] = {
      {"1.50", "1.50", "1.5"},
      {"100", "100", "100"},
      {"-0.0", "-0.0", "0"},
      {"0.000001", "0.000001", "0.000001"},
      {"12.500", "12.500", "12.5"},
      {"-3.000", "-3.000", "-3"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001",
       "0.0000000000000000000000000001"},
      {"100.00", "100.00", "100"},
      {kMax, kMax, kMax},
  };
  for (const auto& c : cases) {
    const Decimal d = dec(c.in);
    EXPECT_EQ(d.to_string(), c.written) << c.in;
    EXPECT_EQ(d.to_string_normalized(), c.normalised) << c.in;
  }
}

// Equality and ordering compare values, so "-0" equals "0.000". identical also compares the scale,
// so "1.50" and "1.5" differ under it.
TEST(DecimalCompare, ValueNotScale) {
  EXPECT_EQ(dec("1.50"), dec("1.5"));
  EXPECT_EQ(dec("-0"), dec("0.000"));
  EXPECT_FALSE(dec("1.50").identical(dec("1.5")));
  EXPECT_LT(dec("-2"), dec("-1.5"));
  EXPECT_LT(dec("-0.0000000000000000000000000001"), dec("0"));
  EXPECT_GT(dec(kMax), dec("7.9228162514264337593543950335"));
  EXPECT_LT(dec("0.1"), dec("0.1000000000000000000000000001"));
  EXPECT_EQ(dec("-5") <=> dec("-5.000"), std::strong_ordering::equal);
}

// The expected text of each of the five checked operations applied to a and b, in the order the
// loop below calls them.
struct ArithCase {
  const char* a;
  const char* b;
  const char* sum;
  const char* diff;
  const char* product;
  const char* quotient;
  const char* remainder;
};

// Sums take the larger scale ("1.00" + "2" gives "3.00"). Products add the scales ("7.5" * "2"
// gives "15.0"). A quotient fills as many places as fit: 7 / 3 gets 28, but 100 / 3 gets 27, since
// a 30-digit coefficient would exceed kMax. A remainder takes the dividend's sign ("-6" % "3"
// gives "-0"). kMax + 0.4 stays kMax because no fractional place fits and .4 rounds down. 10 /
// 1e-28 is 1e29, which overflows.
TEST(DecimalArithmetic, Table) {
  const ArithCase cases[] = {
      {"0.1", "0.2", "0.3", "-0.1", "0.02", "0.5", "0.1"},
      {"1.5", "1", "2.5", "0.5", "1.5", "1.5", "0.5"},
      {"7", "3", "10", "4", "21", "2.3333333333333333333333333333", "1"},
      {"-7", "3", "-4", "-10", "-21", "-2.3333333333333333333333333333", "-1"},
      {"7.5", "2", "9.5", "5.5", "15.0", "3.75", "1.5"},
      {"1", "3", "4", "-2", "3", "0.3333333333333333333333333333", "1"},
      {"2", "3", "5", "-1", "6", "0.6666666666666666666666666667", "2"},
      {"10", "3", "13", "7", "30", "3.3333333333333333333333333333", "1"},
      {"100", "3", "103", "97", "300", "33.333333333333333333333333333", "1"},
      {"1.00", "2", "3.00", "-1.00", "2.00", "0.50", "1.00"},
      {"1", "4", "5", "-3", "4", "0.25", "1"},
      {"100", "0.01", "100.01", "99.99", "1.00", "10000", "0.00"},
      {"0", "5", "5", "-5", "0", "0", "0"},
      {"-6", "3", "-3", "-9", "-18", "-2", "-0"},
      {"5", "-0", "5", "5", "-0", "error:division_by_zero", "error:division_by_zero"},
      {"0", "0", "0", "0", "0", "error:division_by_zero", "error:division_by_zero"},
      {"-0", "-0", "-0", "0", "0", "error:division_by_zero", "error:division_by_zero"},
      {"1", "-1", "0", "2", "-1", "-1", "0"},
      // The largest value plus one overflows; plus a small fraction keeps fewer fractional digits.
      {kMax, "1", "error:overflow", "79228162514264337593543950334", kMax, kMax, "0"},
      {kMax, "0.4", kMax, kMax, "31691265005705735037417580134", "error:overflow", "0.2"},
      {"7.9228162514264337593543950335", "1", "8.922816251426433759354395034",
       "6.9228162514264337593543950335", "7.9228162514264337593543950335",
       "7.9228162514264337593543950335", "0.9228162514264337593543950335"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001",
       "0.0000000000000000000000000002", "0.0000000000000000000000000000",
       "0.0000000000000000000000000000", "1", "0.0000000000000000000000000000"},
      {"0.0000000000000000000000000001", "3", "3.0000000000000000000000000001",
       "-2.9999999999999999999999999999", "0.0000000000000000000000000003",
       "0.0000000000000000000000000000", "0.0000000000000000000000000001"},
      {"1", "0.0000000000000000000000000001", "1.0000000000000000000000000001",
       "0.9999999999999999999999999999", "0.0000000000000000000000000001",
       "10000000000000000000000000000", "0.0000000000000000000000000000"},
      {"10", "0.0000000000000000000000000001", "10.000000000000000000000000000",
       "10.000000000000000000000000000", "0.0000000000000000000000000010",
       "error:overflow", "0.0000000000000000000000000000"},
      {"2.5", "0.5", "3.0", "2.0", "1.25", "5", "0.0"},
      {"-7.5", "-2", "-9.5", "-5.5", "15.0", "3.75", "-1.5"},
  };
  for (const auto& c : cases) {
    // The operands go through dec, so an unparsable row shows up as a parse failure rather than a
    // wrong result.
    const Decimal a = dec(c.a), b = dec(c.b);
    EXPECT_EQ(show(a.checked_add(b)), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(show(a.checked_sub(b)), c.diff) << c.a << " - " << c.b;
    EXPECT_EQ(show(a.checked_mul(b)), c.product) << c.a << " * " << c.b;
    EXPECT_EQ(show(a.checked_div(b)), c.quotient) << c.a << " / " << c.b;
    EXPECT_EQ(show(a.checked_rem(b)), c.remainder) << c.a << " % " << c.b;
  }
}

// 0.1 + 0.2 is the sum that binary doubles miss; here it must equal 0.3 exactly.
TEST(DecimalArithmetic, SumOfPointOneAndPointTwoEqualsPointThree) {
  EXPECT_EQ(dec("0.1").checked_add(dec("0.2")).value(), dec("0.3"));
}

// third has 28 places of 3, so its square carries 56 fractional digits before being cut back to
// 28.
TEST(DecimalArithmetic, ProductBeyondScaleIsRounded) {
  // 0.1^2 * ... : 28 + 28 fractional digits reduce to 28, half to even.
  const Decimal third = dec("1").checked_div(dec("3")).value();
  // The 29th digit of the full square is 1, so every rounding mode that considers the dropped
  // digits ends on 28 ones.
  EXPECT_EQ(show(third.checked_mul(third)), "0.1111111111111111111111111111");
}

// 1e28 * 10 is 1e29, above kMax. kMax times 1 plus 1e-28 still exceeds kMax after the fractional
// part is rounded away, so both products overflow.
TEST(DecimalArithmetic, ProductOverflow) {
  EXPECT_EQ(show(dec("10000000000000000000000000000").checked_mul(dec("10"))), "error:overflow");
  EXPECT_EQ(show(dec(kMax).checked_mul(dec("1.0000000000000000000000000001"))), "error:overflow");
}

// One input rounded to `digits` fractional places under each of five modes. The fields are listed
// in the same order as the modes array in the test below.
struct RoundCase {
  const char* in;
  std::uint32_t digits;
  const char* half_even;
  const char* half_away;
  const char* floor_;
  const char* ceiling;
  const char* toward_zero;
};

// Half-even sends 2.345 to 2.34 because 4 is even, but 2.3450001 lies above the half, so both half
// modes give 2.35. A negative value rounded to zero keeps its sign ("-0.4" gives "-0"). Asking for
// more places than the value has leaves it unchanged ("1.50" to 5 places stays "1.50").
TEST(DecimalRound, Table) {
  const RoundCase cases[] = {
      {"2.5", 0, "2", "3", "2", "3", "2"},
      {"3.5", 0, "4", "4", "3", "4", "3"},
      {"-2.5", 0, "-2", "-3", "-3", "-2", "-2"},
      {"3.456", 2, "3.46", "3.46", "3.45", "3.46", "3.45"},
      {"2.345", 2, "2.34", "2.35", "2.34", "2.35", "2.34"},
      {"2.3450001", 2, "2.35", "2.35", "2.34", "2.35", "2.34"},
      {"-0.4", 0, "-0", "-0", "-1", "-0", "-0"},
      {"1.50", 5, "1.50", "1.50", "1.50", "1.50", "1.50"},
      {"-2.3", 0, "-2", "-2", "-3", "-2", "-2"},
      {"-2.7", 0, "-3", "-3", "-3", "-2", "-2"},
      {"2.00", 0, "2", "2", "2", "2", "2"},
      {"7.9228162514264337593543950335", 27, "7.922816251426433759354395034",
       "7.922816251426433759354395034", "7.922816251426433759354395033",
       "7.922816251426433759354395034", "7.922816251426433759354395033"},
      {"9.999999999999999999999999999", 0, "10", "10", "9", "10", "9"},
  };
  const RoundingMode modes[] = {RoundingMode::HalfEven, RoundingMode::HalfAwayFromZero,
                                RoundingMode::Floor, RoundingMode::Ceiling,
                                RoundingMode::TowardZero};
  for (const auto& c : cases) {
    // Indexed by the same m as modes, so each expected text pairs with its mode.
    const char* expected[] = {c.half_even, c.half_away, c.floor_, c.ceiling, c.toward_zero};
    for (int m = 0; m < 5; ++m) {
      EXPECT_EQ(dec(c.in).round(c.digits, modes[m]).to_string(), expected[m])
          << c.in << " to " << c.digits << " mode " << m;
    }
  }
  // floor moves toward negative infinity and ceil toward positive infinity. abs also clears the
  // sign of a negative zero.
  EXPECT_EQ(dec("-2.3").floor().to_string(), "-3");
  EXPECT_EQ(dec("-2.7").ceil().to_string(), "-2");
  EXPECT_EQ(dec("-0").abs().to_string(), "0");
  EXPECT_EQ(dec("5").negated().to_string(), "-5");
}

// to_i64 and to_u64 need an integral value in range: "3.00" qualifies, "2.50" does not. The trunc_
// forms first drop the fraction toward zero, so "-0.5" truncates to 0 as a u64 instead of failing.
// kMax is still out of range after truncation.
TEST(DecimalConvert, Integers) {
  EXPECT_EQ(dec("3.00").to_i64(), 3);
  EXPECT_EQ(dec("2.50").to_i64(), std::nullopt);
  EXPECT_EQ(dec("2.50").trunc_to_i64(), 2);
  EXPECT_EQ(dec("-2.9").trunc_to_i64(), -2);
  EXPECT_EQ(dec("9223372036854775807").to_i64(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(dec("9223372036854775808").to_i64(), std::nullopt);
  EXPECT_EQ(dec("-9223372036854775808").to_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(dec("-9223372036854775809").to_i64(), std::nullopt);
  EXPECT_EQ(dec("18446744073709551615").to_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(dec("18446744073709551616").to_u64(), std::nullopt);
  EXPECT_EQ(dec("-1").to_u64(), std::nullopt);
  EXPECT_EQ(dec("-0.5").trunc_to_u64(), 0u);
  EXPECT_EQ(dec(kMax).trunc_to_i64(), std::nullopt);
  EXPECT_EQ(Decimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(),
            "-9223372036854775808");
  EXPECT_EQ(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(),
            "18446744073709551615");
  EXPECT_TRUE(dec("3.000").is_integer());
  EXPECT_FALSE(dec("3.001").is_integer());
}

// from_parts fails for a coefficient above kMaxCoefficient or a scale above 28. Sign true with
// coefficient 150 and scale 2 gives "-1.50".
TEST(DecimalConvert, FromParts) {
  EXPECT_FALSE(Decimal::from_parts(false, Decimal::kMaxCoefficient + 1, 0));
  EXPECT_FALSE(Decimal::from_parts(false, 1, 29));
  EXPECT_EQ(Decimal::from_parts(true, 150, 2)->to_string(), "-1.50");
}

// Values at or above 2^96, NaN and the infinities give nothing. Magnitudes too small for 28 places
// give "0" or "-0". The literal 9007199254740993.0 is already the double 2^53, so its text ends in
// 2.
TEST(DecimalConvert, FromDouble) {
  const struct {
    double in;
    const char* out;  // nullptr: nothing
  } cases[] = {
      {0.1, "0.1"},
      {0.30000000000000004, "0.3"},
      {1e-7, "0.0000001"},
      {5.0, "5"},
      {1e20, "100000000000000000000"},
      {1e29, nullptr},
      {1e30, nullptr},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e-30, "0"},
      {std::nan(""), nullptr},
      {std::numeric_limits<double>::infinity(), nullptr},
      {-std::numeric_limits<double>::infinity(), nullptr},
      {9007199254740993.0, "9007199254740992"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {std::numeric_limits<double>::denorm_min(), "0"},
      {79228162514264337593543950336.0, nullptr},  // 2^96
      {79228162514264328797450928128.0, "79228162514264328797450928128"},  // 2^96 - 2^43
      // Binary fractions that end: all their digits, then the same cuts as any other value.
      {1.25, "1.25"},
      {0.00000095367431640625, "0.00000095367431640625"},  // 2^-20
      {2251799813685248.5, "2251799813685249"},            // 2^51 + 1/2: the 5 rounds away
      {562949953421312.125, "562949953421312"},            // 2^49 + 1/8: three digits cut
      // Rounded once from the binary value: 4221.43525 is 4221.43525000000045..., and rounding
      // it first to 25 places, then to 12, would give 4221.435250000001.
      {4221.43525, "4221.43525"},
      {4395.926199, "4395.926199"},
      {-4221.43525, "-4221.43525"},
  };
  // A nullptr row expects no value. Every other row must convert and print exactly its text.
  for (const auto& c : cases) {
    const auto d = decimal_from_double(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(d.has_value()) << c.in;
    } else {
      ASSERT_TRUE(d.has_value()) << c.in;
      EXPECT_EQ(d->to_string(), c.out) << c.in;
    }
  }
}

// to_double gives the nearest double. "9007199254740993" lands on 2^53, kMax lands on 2^96, and
// "-0" keeps the sign bit.
TEST(DecimalConvert, ToDouble) {
  EXPECT_EQ(dec("0.1").to_double(), 0.1);
  EXPECT_EQ(dec("2.50").to_double(), 2.5);
  EXPECT_EQ(dec("9007199254740993").to_double(), 9007199254740992.0);
  EXPECT_EQ(dec("0.1234567890123456789").to_double(), 0.1234567890123456789);
  EXPECT_EQ(dec(kMax).to_double(), 79228162514264337593543950335.0);
  EXPECT_EQ(dec("0.0000000000000000000000000001").to_double(), 1e-28);
  EXPECT_TRUE(std::signbit(dec("-0").to_double()));
  EXPECT_EQ(dec("-1.5").to_double(), -1.5);
}

}  // namespace
}  // namespace qv::platform
