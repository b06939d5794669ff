// The calendar arithmetic of the date builtins and the ISO-8601 duration reader on their own (the
// builtins themselves are tested through the Python module, tests/zux/test_builtins_dates.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "qv/platform/json.h"
#include "zux/evaluator/builtins/dates.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"
#include "zux/iso_duration.h"
#include "zux/parser.h"

namespace {

// --- calendar ------------------------------------------------------------------------------

// The day-number formula written out on its own, as the oracle for the chrono-based one.
std::int64_t formula_days(std::int64_t y, std::int64_t m, std::int64_t d) {
  const std::int64_t yy = m < 3 ? y - 1 : y;
  const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const std::int64_t yoe = yy - 400 * era;
  const std::int64_t doy = (153 * (m < 3 ? m + 9 : m - 3) + 2) / 5 + d - 1;
  const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return 146097 * era + doe - 719468;
}

// The expected numbers are day counts from 1970-01-01; the last row equals the -719468 offset in
// formula_days, which ties the oracle's epoch shift to the function under test.
TEST(Calendar, KnownDayNumbers) {
  // Python's datetime.date differences from 1970-01-01.
  EXPECT_EQ(zux::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(zux::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(zux::days_from_civil(2000, 1, 1), 10957);
  EXPECT_EQ(zux::days_from_civil(1, 1, 1), -719162);
  EXPECT_EQ(zux::days_from_civil(9999, 12, 31), 2932896);
  // Year 0 exists here, so the ISO proleptic convention is used, and 0000-03-01 is the first day
  // of a March-based era.
  EXPECT_EQ(zux::days_from_civil(0, 3, 1), -719468);
}

// Every day count is checked twice: against formula_days, and by converting it back to the same
// year, month and day.
TEST(Calendar, AgreesWithTheFormulaAndRoundTripsOverTheWholeYearRange) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // The years sit on both sides of 400-year era boundaries around zero, on the 100/400 leap rules
  // (1900, 2000), on 16-bit limits, and at the int32 extremes. At those extremes the March shift
  // (y - 1 for January of kMin) leaves int32, and the int64 oracle absorbs it.
  const std::vector<std::int32_t> years = {kMin,  kMin + 1, -1000001, -401, -400, -399, -101,
                                           -100,  -5,       -4,       -1,   0,    1,    4,
                                           100,   399,      400,      1582, 1900, 1970, 2000,
                                           2024,  2025,     32767,    32768, 1000000, kMax - 1,
                                           kMax};
  for (const std::int32_t y : years) {
    for (std::uint32_t m = 1; m <= 12; ++m) {
      for (const std::uint32_t d : {1u, 15u, zux::days_in_month(y, m)}) {
        const std::int64_t n = zux::days_from_civil(y, m, d);
        EXPECT_EQ(n, formula_days(y, m, d)) << y << "-" << m << "-" << d;
        const zux::CivilDate back = zux::civil_from_days(n);
        EXPECT_EQ(back.year, y);
        EXPECT_EQ(back.month, m);
        EXPECT_EQ(back.day, d);
        EXPECT_EQ(zux::civil_from_days(n + 1).day, d == zux::days_in_month(y, m) ? 1u : d + 1);
      }
    }
  }
}

TEST(Calendar, DayNumbersAtTheEndsOfTheRangeDoNotOverflow) {
  // Years far beyond 32 bits: only that the conversion is defined and consistent.
  for (const std::int64_t n : {std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()}) {
    // At the int64 extremes the year is far outside int32, so only range and sign properties are
    // checked.
    const zux::CivilDate c = zux::civil_from_days(n);
    EXPECT_GE(c.month, 1u);
    EXPECT_LE(c.month, 12u);
    EXPECT_GE(c.day, 1u);
    // The sign of the year must follow the sign of the day number, with no wraparound.
    EXPECT_EQ(n < 0, c.year < 0);
  }
}

// The numbering runs 0 for Sunday to 6 for Saturday, as the fixed rows show.
TEST(Calendar, Weekdays) {
  EXPECT_EQ(zux::weekday_from_days(0), 4u);  // 1970-01-01, a Thursday
  EXPECT_EQ(zux::weekday_from_days(-1), 3u);
  EXPECT_EQ(zux::weekday_from_days(zux::days_from_civil(2026, 5, 17)), 0u);  // a Sunday
  EXPECT_EQ(zux::weekday_from_days(zux::days_from_civil(2000, 1, 1)), 6u);   // a Saturday
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t n : {std::int64_t{-800'000'000'000}, std::int64_t{-146097 * 3 - 5},
                               std::int64_t{123'456'789'012}, kMin, kMin + 1, kMax - 4}) {
    // In C++, % truncates toward zero, so n % 7 can be negative. Adding 7 and reducing again maps
    // it into 0..6. For n = -1: -1 % 7 = -1, then +4 gives 3, %7 gives 3, +7 gives 10, %7 gives 3
    // (Wednesday). Reducing n before adding 4 keeps kMax - 4 from overflowing.
    const std::int64_t expected = ((n % 7 + 4) % 7 + 7) % 7;
    EXPECT_EQ(zux::weekday_from_days(n), static_cast<std::uint32_t>(expected)) << n;
  }
}

// --- the duration reader on its own ----------------------------------------------------------

TEST(IsoDuration, NominalComponents) {
  // Years and months have nominal lengths. As these cases show, a Y counts wherever it appears,
  // even after the T.
  EXPECT_TRUE(zux::iso_duration_uses_nominal_lengths("P1Y"));
  EXPECT_TRUE(zux::iso_duration_uses_nominal_lengths("P1M"));
  EXPECT_TRUE(zux::iso_duration_uses_nominal_lengths("PT1HY"));
  // Months before the T make the duration nominal, even though a minute M follows the T.
  EXPECT_TRUE(zux::iso_duration_uses_nominal_lengths("P2MT1M"));
  EXPECT_FALSE(zux::iso_duration_uses_nominal_lengths("PT1M"));
  // Days count as fixed lengths, and M after the T means minutes.
  EXPECT_FALSE(zux::iso_duration_uses_nominal_lengths("P1DT5M"));
}

TEST(IsoDuration, ErrorsAreTold) {
  // A week is 7 × 86,400,000 = 604,800,000 ms.
  EXPECT_EQ(zux::parse_iso_duration_ms("P1W"), 604800000);
  EXPECT_EQ(zux::parse_iso_duration_ms("P1.5D").error(), zux::IsoDurationError::Invalid);
  // 999,999,999,999 days × 86,400,000 ms is about 8.6e19, which exceeds the int64 limit of about
  // 9.2e18.
  EXPECT_EQ(zux::parse_iso_duration_ms("P999999999999D").error(),
            zux::IsoDurationError::OutOfRange);
  // A partial sum that overflows, though each product fits.
  EXPECT_EQ(zux::parse_iso_duration_ms("P106751991167DT2562047788015H").error(),
            zux::IsoDurationError::OutOfRange);
}

// --- the extremes of the checked arithmetic --------------------------------------------------

// The rows that push every checked sum, product and magnitude to its limit, here so that the
// sanitizer build (which runs only the C++ tests) walks them too.
struct EdgeCase {
  std::string_view source;
  std::string_view value;  // compact JSON of the result
  std::string_view message;  // the one diagnostic, or empty
};

class ArithmeticEdges : public testing::TestWithParam<EdgeCase> {};

// Each row is evaluated against a host with no fields and a fixed now. The value is compared as
// compact JSON, and the diagnostics must be exactly the row's single message, or none when the
// message is empty.
TEST_P(ArithmeticEdges, CheckedNotWrapped) {
  const EdgeCase& c = GetParam();
  // Static, so the host is built once and shared by every row.
  static const zux::FieldMapHost host = zux::field_map_host_with_fixed_now({});
  auto expr = zux::parse(c.source);
  ASSERT_TRUE(expr.has_value()) << c.source;
  const zux::EvalOutcome out = zux::evaluate(*expr, host);
  EXPECT_EQ(qv::platform::to_json_text(zux::value_to_json(out.value)), c.value) << c.source;
  std::vector<std::string> messages;
  for (const auto& d : out.diagnostics) messages.push_back(d.message);
  EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{std::string(c.message)})
      << c.source;
}

// This is the one message every out-of-range dateAdd row expects.
constexpr std::string_view kRange = "dateAdd: result is outside the supported date range";

// 2147481622 = 2147483647 - 2025, so adding it to 2025 lands exactly on the largest int32 year.
// Likewise, -2147485673 lands on the smallest. From that top year, 11 more months stay in range
// while 12 do not, and a day past 2147483647-12-31 fails too. The hour rows accept exactly -2^63
// but reject 2^63. '-PT9223372036854775.807S' reads as -9223372036854775807 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, ArithmeticEdges,
    testing::Values(
        EdgeCase{"dateAdd(@2025-01-15, 9223372036854775807, 'days')", "null", kRange},
        EdgeCase{"dateAdd(@2025-01-15, -9223372036854775808, 'days')", "null", kRange},
        EdgeCase{"dateAdd(@2025-01-15, 9223372036854775807, 'months')", "null", kRange},
        EdgeCase{"dateAdd(@2025-01-15, -9223372036854775808, 'months')", "null", kRange},
        EdgeCase{"dateAdd(@2025-01-15, 9223372036854775807, 'years')", "null", kRange},
        EdgeCase{"dateAdd(@2025-01-15, -9223372036854775808, 'years')", "null", kRange},
        EdgeCase{"dateAdd(@2025-01-15, 2147481622, 'years')", "\"2147483647-01-15\"", ""},
        EdgeCase{"dateAdd(@2025-01-15, -2147485673, 'years')", "\"-2147483648-01-15\"", ""},
        EdgeCase{"dateAdd(dateAdd(@2025-01-15, 2147481622, 'years'), 11, 'months')",
                 "\"2147483647-12-15\"", ""},
        EdgeCase{"dateAdd(dateAdd(@2025-01-15, 2147481622, 'years'), 12, 'months')", "null",
                 kRange},
        EdgeCase{"dateAdd(dateAdd(@2025-12-31, 2147481622, 'years'), 1, 'days')", "null", kRange},
        EdgeCase{"dateDiff(dateAdd(@2025-12-31, 2147481622, 'years'), "
                 "dateAdd(@2025-01-01, -2147485673, 'years'), 'days')",
                 "1568704592609", ""},
        EdgeCase{"time(-9223372036854775808, 0, 0)", "\"-9223372036854775808:00:00\"", ""},
        EdgeCase{"time(9223372036854775808, 0, 0)", "null",
                 "time: hours is outside the 64-bit integer range"},
        EdgeCase{"timeDiff('-9223372036854775808:00:00', '00:00:00')", "null",
                 "timeDiff: invalid time strings"},
        EdgeCase{"duration('-PT9223372036854775.807S')", "-9223372036854775807", ""},
        EdgeCase{"duration('P106751991167DT2562047788015H')", "null",
                 "duration: duration exceeds representable range (milliseconds)"},
        EdgeCase{"pluralCategory(-9223372036854775808, 'en')", "\"other\"", ""}));

}  // namespace
