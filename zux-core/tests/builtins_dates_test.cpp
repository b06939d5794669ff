// The date, time and duration builtins, the calendar arithmetic they share, and the ISO-8601
// duration reader: tables of expressions with their expected value and diagnostics.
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

using Messages = std::vector<std::string>;

// A date is shown as its literal ("@2025-02-28", "@2025-01-16T10:00:00") so that its kind is
// visible; every other value as its compact JSON.
std::string describe(const zux::Value& v) {
  if (const zux::DateValue* d = v.if_date()) return std::string("@").append(d->fmt());
  return qv::platform::to_json_text(zux::value_to_json(v));
}

struct Outcome {
  std::string value;
  Messages messages;
  std::vector<zux::Diagnostic> diagnostics;
};

Outcome run(std::string_view source, const zux::EvalHost& host) {
  auto expr = zux::parse(source);
  EXPECT_TRUE(expr.has_value()) << source;
  if (!expr) return {};
  zux::EvalOutcome outcome = zux::evaluate(*expr, host);
  Outcome r{describe(outcome.value), {}, outcome.diagnostics};
  for (const auto& d : outcome.diagnostics) r.messages.push_back(d.message);
  return r;
}

// The host of the tables: the fixed now of eval_zux and one field holding a duration wrapped in
// non-ASCII white space (no string literal escape is needed to build it).
const zux::ContextHost& table_host() {
  static const zux::ContextHost host = [] {
    zux::ContextHost h;
    h.set_now_iso("2026-03-20T00:00:00");
    h.set_field("spaced", zux::Value::string("\u00a0P1D\u2003"));
    h.set_field("dashed", zux::Value::string("-\u3000PT1S"));
    return h;
  }();
  return host;
}

struct Case {
  std::string_view source;
  std::string_view value;
  Messages messages;
};

class DateBuiltins : public testing::TestWithParam<Case> {};

TEST_P(DateBuiltins, ValueAndMessages) {
  const Case& c = GetParam();
  const Outcome r = run(c.source, table_host());
  EXPECT_EQ(r.value, c.value) << c.source;
  EXPECT_EQ(r.messages, c.messages) << c.source;
}

const std::string kDateAddRange = "dateAdd: result is outside the supported date range";
const std::string kInvalidDuration = "duration: invalid ISO 8601 duration string";
const std::string kDurationRange = "duration: duration exceeds representable range (milliseconds)";
const std::string kNominal =
    "duration: year/month components use nominal lengths (365d, 30d); use "
    "dateAdd(\"years\"|\"months\", ...) for calendar arithmetic";

INSTANTIATE_TEST_SUITE_P(
    Clock, DateBuiltins,
    testing::Values(Case{"today()", "@2026-03-20", {}},
                    Case{"now()", "@2026-03-20T00:00:00", {}},
                    Case{"dateDiff(today(), '1990-05-01', 'years')", "36", {}}));

INSTANTIATE_TEST_SUITE_P(
    DateParts, DateBuiltins,
    testing::Values(
        Case{"year('2025-07-10')", "2025", {}},
        Case{"year(@2025-07-10T08:00:00)", "2025", {}},
        Case{"month(@2025-07-10T08:00:00)", "7", {}},
        Case{"month(@2025-07-10)", "7", {}},
        Case{"day('2025-07-10')", "10", {}},
        Case{"day('2025-07-10T08:30:00')", "10", {}},
        Case{"year('2025-13-01')", "null", {"year: invalid date string"}},
        Case{"month('2025-02-29')", "null", {"month: invalid date string"}},
        Case{"day(5)", "null", {"day: expected date or string, got number"}},
        Case{"year([1])", "null", {"year: expected date or string, got array"}},
        Case{"year(null)", "null", {}}));

INSTANTIATE_TEST_SUITE_P(
    TimeParts, DateBuiltins,
    testing::Values(
        Case{"hours('14:30:00')", "14", {}},
        Case{"minutes('14:30:00')", "30", {}},
        Case{"seconds('14:30:07.25')", "7.25", {}},
        Case{"seconds('10:05:07.5')", "7.5", {}},
        Case{"hours('14:30')", "null", {"invalid time string"}},
        Case{"seconds('1:2:3:4')", "null", {"invalid time string"}},
        Case{"hours(@2025-07-10T14:30:00)", "null", {}},
        Case{"hours('2025-07-10T14:30:00')", "null", {}},
        Case{"minutes('2025-07-10T14:30:00')", "30", {}},
        // Pieces are read untrimmed and without a range check.
        Case{"hours(' 14:30:00')", "null", {}},
        Case{"hours('99:99:99')", "99", {}},
        Case{"minutes(5)", "null", {}},
        Case{"seconds(null)", "null", {}}));

INSTANTIATE_TEST_SUITE_P(
    Time, DateBuiltins,
    testing::Values(
        Case{"time(9, 5, 30)", "\"09:05:30\"", {}},
        Case{"time(14, 0, 0)", "\"14:00:00\"", {}},
        Case{"time(25, 61, 99)", "\"25:61:99\"", {}},
        Case{"time(-1, 0, 0)", "\"-1:00:00\"", {}},
        Case{"time(-10, 0, 0)", "\"-10:00:00\"", {}},
        Case{"time(9.9, 0, 0)", "\"09:00:00\"", {}},
        Case{"time(-9.9, 0, 0)", "\"-9:00:00\"", {}},
        Case{"time(null, 0, 0)", "null", {}},
        Case{"time(1, '2', 3)", "null", {}},
        Case{"time(9223372036854775807, 0, 0)", "\"9223372036854775807:00:00\"", {}},
        // Amounts beyond 64 bits are refused, never taken as 0.
        Case{"time(9223372036854775808, 0, 0)",
             "null",
             {"time: hours is outside the 64-bit integer range"}},
        Case{"time(0, -100000000000000000000, 0)",
             "null",
             {"time: minutes is outside the 64-bit integer range"}}));

INSTANTIATE_TEST_SUITE_P(
    TimeDiff, DateBuiltins,
    testing::Values(
        Case{"timeDiff('14:30:00', '13:00:00')", "5400", {}},
        Case{"timeDiff('13:00:00', '14:30:00')", "-5400", {}},
        Case{"timeDiff('23:59:59', '00:00:00')", "86399", {}},
        Case{"timeDiff('+10:00:00', '09:00:00')", "3600", {}},
        Case{"timeDiff('24:00:00', '00:00:00')", "null", {"timeDiff: invalid time strings"}},
        Case{"timeDiff('10:60:00', '00:00:00')", "null", {"timeDiff: invalid time strings"}},
        Case{"timeDiff('10:00', '09:00:00')", "null", {"timeDiff: invalid time strings"}},
        Case{"timeDiff('10:00:00.5', '09:00:00')", "null", {"timeDiff: invalid time strings"}},
        Case{"timeDiff('10:00:00', '-1:00:00')", "null", {"timeDiff: invalid time strings"}},
        Case{"timeDiff('10:00:00', ':00:00')", "null", {"timeDiff: invalid time strings"}},
        Case{"timeDiff(null, '10:00:00')", "null", {}},
        Case{"timeDiff('10:00:00', 5)", "null", {}}));

INSTANTIATE_TEST_SUITE_P(
    DateDiff, DateBuiltins,
    testing::Values(
        Case{"dateDiff(@2025-07-10, @2025-01-01, 'days')", "190", {}},
        Case{"dateDiff(@2025-01-01, @2025-07-10, 'days')", "-190", {}},
        Case{"dateDiff(@2025-02-01, @2025-01-31, 'months')", "1", {}},
        Case{"dateDiff(@2025-01-01, @2024-12-31, 'years')", "1", {}},
        Case{"dateDiff('2025-07-10T23:59:59', '2025-07-10', 'days')", "0", {}},
        Case{"dateDiff(@2000-03-01, @1900-03-01, 'days')", "36525", {}},
        Case{"dateDiff(@2025-01-01, @2024-01-01, 'Days')",
             "null",
             {"dateDiff: unknown unit 'Days'"}},
        Case{"dateDiff(null, @2025-01-01, 'days')", "null", {}},
        Case{"dateDiff(@2025-01-01, 'x', 'days')", "null", {"dateDiff: invalid date string"}},
        Case{"dateDiff(@2025-01-01, 7, 'days')",
             "null",
             {"dateDiff: expected date or string, got number"}},
        Case{"dateDiff(@2025-01-01, @2024-01-01, 5)", "null", {}}));

INSTANTIATE_TEST_SUITE_P(
    DateAdd, DateBuiltins,
    testing::Values(
        Case{"dateAdd(@2025-01-31, 1, 'months')", "@2025-02-28", {}},
        Case{"dateAdd(@2024-01-31, 1, 'months')", "@2024-02-29", {}},
        Case{"dateAdd(@2025-03-31, -13, 'months')", "@2024-02-29", {}},
        Case{"dateAdd(@2024-02-29, 1, 'years')", "@2025-02-28", {}},
        Case{"dateAdd(@2024-02-29, 4, 'years')", "@2028-02-29", {}},
        Case{"dateAdd(@2025-01-15, 30, 'days')", "@2025-02-14", {}},
        Case{"dateAdd(@2025-01-15, -15, 'days')", "@2024-12-31", {}},
        Case{"dateAdd(@2025-01-15T10:00:00, 1, 'days')", "@2025-01-16", {}},
        Case{"dateAdd(@2025-01-15T10:00:00, 0, 'months')", "@2025-01-15", {}},
        Case{"dateAdd(@2025-01-15, 1.9, 'days')", "@2025-01-16", {}},
        Case{"dateAdd(@2025-01-15, -1.9, 'days')", "@2025-01-14", {}},
        Case{"dateAdd('2025-01-15', 1, 'days')", "@2025-01-16", {}},
        // Floor division of the month count: one month before year 0's January.
        Case{"dateAdd(@0000-01-31, -1, 'months')", "@-001-12-31", {}},
        Case{"dateAdd(@0001-01-01, -1, 'days')", "@0000-12-31", {}},
        Case{"dateAdd(@2025-01-15, 1, 'weeks')", "null", {"dateAdd: unknown unit 'weeks'"}},
        Case{"dateAdd(@2025-01-15, null, 'days')", "null", {}},
        Case{"dateAdd(@2025-01-15, '1', 'days')", "null", {}},
        Case{"dateAdd(@2025-01-15, 1, null)", "null", {}},
        Case{"dateAdd('2025-02-30', 1, 'days')", "null", {"dateAdd: invalid date string"}},
        // The last years a date holds, and one past them.
        Case{"dateAdd(@2025-01-15, 2147481622, 'years')", "@2147483647-01-15", {}},
        Case{"dateAdd(@2025-01-15, 2147481623, 'years')", "null", {kDateAddRange}},
        Case{"dateAdd(@2025-01-15, -2147485673, 'years')", "@-2147483648-01-15", {}},
        Case{"dateAdd(@2025-01-15, -2147485674, 'years')", "null", {kDateAddRange}},
        Case{"dateAdd(@2025-01-15, -3000000000, 'years')", "null", {kDateAddRange}},
        Case{"dateAdd(@2025-01-15, 800000000000, 'days')", "null", {kDateAddRange}},
        Case{"dateAdd(@2025-01-15, 30000000000, 'months')", "null", {kDateAddRange}},
        // Sums beyond 64 bits are refused, never wrapped.
        Case{"dateAdd(@2025-01-15, 9223372036854775807, 'days')", "null", {kDateAddRange}},
        Case{"dateAdd(@2025-01-15, 9223372036854775807, 'months')", "null", {kDateAddRange}},
        Case{"dateAdd(@2025-01-15, -9223372036854775808, 'months')", "null", {kDateAddRange}},
        Case{"dateAdd(@2025-01-15, 9223372036854775807, 'years')", "null", {kDateAddRange}},
        // Amounts beyond 64 bits are refused, never taken as 0.
        Case{"dateAdd(@2025-01-15, 100000000000000000000, 'days')",
             "null",
             {"dateAdd: amount is outside the 64-bit integer range"}}));

INSTANTIATE_TEST_SUITE_P(
    Duration, DateBuiltins,
    testing::Values(
        Case{"duration('PT1H')", "3600000", {}},
        Case{"duration('P1D')", "86400000", {}},
        Case{"duration('-P1W')", "-604800000", {}},
        Case{"duration(' P1DT ')", "86400000", {}},
        Case{"duration('PT0.0005S')", "1", {}},
        Case{"duration('PT0.0004S')", "0", {}},
        Case{"duration('PT1.9999S')", "2000", {}},
        Case{"duration('PT0.5S')", "500", {}},
        Case{"duration('PT0.12345678S')", "123", {}},
        Case{"duration('PT1M')", "60000", {}},
        Case{"duration('P1DT1M')", "86460000", {}},
        Case{"duration('P1M')", "2592000000", {kNominal}},
        Case{"duration('P1Y')", "31536000000", {kNominal}},
        Case{"duration('-P1M')", "-2592000000", {kNominal}},
        Case{"duration('P1Y2M3W4DT5H6M7.008S')", "38898367008", {kNominal}},
        Case{"duration('- P1D')", "-86400000", {}},
        Case{"duration($spaced)", "86400000", {}},
        Case{"duration($dashed)", "-1000", {}},
        Case{"duration('P0D')", "0", {}},
        Case{"duration('P')", "null", {kInvalidDuration}},
        Case{"duration('PT')", "null", {kInvalidDuration}},
        Case{"duration('p1d')", "null", {kInvalidDuration}},
        Case{"duration('P1.5D')", "null", {kInvalidDuration}},
        Case{"duration('')", "null", {kInvalidDuration}},
        Case{"duration('   ')", "null", {kInvalidDuration}},
        Case{"duration('-')", "null", {kInvalidDuration}},
        Case{"duration('P1H')", "null", {kInvalidDuration}},
        Case{"duration('PT1D')", "null", {kInvalidDuration}},
        Case{"duration('P1D1Y')", "null", {kInvalidDuration}},
        Case{"duration('PT.5S')", "null", {kInvalidDuration}},
        Case{"duration('P1DT1HT')", "null", {kInvalidDuration}},
        Case{"duration('--P1D')", "null", {kInvalidDuration}},
        // No warning when the text is invalid, though it holds a "Y".
        Case{"duration('P1YX')", "null", {kInvalidDuration}},
        Case{"duration('P999999999999D')", "null", {kDurationRange}},
        // The largest total, and one millisecond more (beyond 2^53 a number's JSON is its text).
        Case{"duration('PT9223372036854775.807S')", "\"9223372036854775807\"", {}},
        Case{"duration('-PT9223372036854775.807S')", "\"-9223372036854775807\"", {}},
        Case{"duration('PT9223372036854775.8075S')", "null", {kDurationRange}},
        // 38 digits read as a 128-bit integer and overflow the total; 39 are too long to read.
        Case{"duration('P99999999999999999999999999999999999999D')", "null", {kDurationRange}},
        Case{"duration('P999999999999999999999999999999999999999D')",
             "null",
             {kInvalidDuration}},
        Case{"duration(5)", "null", {"duration: expected string, got number"}},
        Case{"duration(null)", "null", {}}));

TEST(DateBuiltins, MissingClockNamesTheFunction) {
  const zux::ContextHost host;  // no now stored
  for (const std::string_view name : {"today", "now"}) {
    const Outcome r = run(std::string(name) + "()", host);
    EXPECT_EQ(r.value, "null");
    ASSERT_EQ(r.diagnostics.size(), 1u);
    const zux::Diagnostic& d = r.diagnostics[0];
    EXPECT_EQ(d.message, std::string(name) +
                             "(): timezone context is required for today()/now() but none was "
                             "configured");
    EXPECT_EQ(d.severity, zux::Severity::Error);
    ASSERT_TRUE(d.kind.has_value());
    const auto* kind = std::get_if<zux::MissingTimezoneContext>(&*d.kind);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->fn_name, name);
    EXPECT_FALSE(kind->calendars.has_value());
  }
}

TEST(DateBuiltins, NowIsTheStoredValueAndTodayItsDate) {
  zux::ContextHost host;
  host.set_now_iso("2026-05-01T10:30:00");
  EXPECT_EQ(run("now()", host).value, "@2026-05-01T10:30:00");
  EXPECT_EQ(run("today()", host).value, "@2026-05-01");
}

TEST(DateBuiltins, DiagnosticKinds) {
  const Outcome warning = run("duration('P1M')", table_host());
  ASSERT_EQ(warning.diagnostics.size(), 1u);
  EXPECT_EQ(warning.diagnostics[0].severity, zux::Severity::Warning);
  EXPECT_FALSE(warning.diagnostics[0].code.has_value());

  const Outcome plain = run("duration(5)", table_host());
  ASSERT_EQ(plain.diagnostics.size(), 1u);
  EXPECT_EQ(plain.diagnostics[0].severity, zux::Severity::Error);
  EXPECT_FALSE(plain.diagnostics[0].kind.has_value());

  const Outcome mismatch = run("year(true)", table_host());
  ASSERT_EQ(mismatch.diagnostics.size(), 1u);
  ASSERT_TRUE(mismatch.diagnostics[0].kind.has_value());
  const auto* kind = std::get_if<zux::TypeMismatch>(&*mismatch.diagnostics[0].kind);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->fn_name, "year");
  EXPECT_EQ(kind->expected, "date or string");
  EXPECT_EQ(kind->got, "boolean");
}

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

TEST(Calendar, KnownDayNumbers) {
  // Python's datetime.date differences from 1970-01-01.
  EXPECT_EQ(zux::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(zux::days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(zux::days_from_civil(2000, 1, 1), 10957);
  EXPECT_EQ(zux::days_from_civil(1, 1, 1), -719162);
  EXPECT_EQ(zux::days_from_civil(9999, 12, 31), 2932896);
  EXPECT_EQ(zux::days_from_civil(0, 3, 1), -719468);
}

TEST(Calendar, AgreesWithTheFormulaAndRoundTripsOverTheWholeYearRange) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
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

TEST(Calendar, Weekdays) {
  EXPECT_EQ(zux::weekday_from_days(0), 4u);  // 1970-01-01, a Thursday
  EXPECT_EQ(zux::weekday_from_days(-1), 3u);
  EXPECT_EQ(zux::weekday_from_days(zux::days_from_civil(2026, 5, 17)), 0u);  // a Sunday
  EXPECT_EQ(zux::weekday_from_days(zux::days_from_civil(2000, 1, 1)), 6u);   // a Saturday
  for (const std::int64_t n : {std::int64_t{-800'000'000'000}, std::int64_t{-146097 * 3 - 5},
                               std::int64_t{123'456'789'012}}) {
    const std::int64_t expected = ((n + 4) % 7 + 7) % 7;
    EXPECT_EQ(zux::weekday_from_days(n), static_cast<std::uint32_t>(expected)) << n;
  }
}

// --- the duration reader on its own ----------------------------------------------------------

TEST(IsoDuration, NominalComponents) {
  EXPECT_TRUE(zux::iso_duration_uses_nominal_lengths("P1Y"));
  EXPECT_TRUE(zux::iso_duration_uses_nominal_lengths("P1M"));
  EXPECT_TRUE(zux::iso_duration_uses_nominal_lengths("PT1HY"));
  EXPECT_TRUE(zux::iso_duration_uses_nominal_lengths("P2MT1M"));
  EXPECT_FALSE(zux::iso_duration_uses_nominal_lengths("PT1M"));
  EXPECT_FALSE(zux::iso_duration_uses_nominal_lengths("P1DT5M"));
}

TEST(IsoDuration, ErrorsAreTold) {
  EXPECT_EQ(zux::parse_iso_duration_ms("P1W"), 604800000);
  EXPECT_EQ(zux::parse_iso_duration_ms("P1.5D").error(), zux::IsoDurationError::Invalid);
  EXPECT_EQ(zux::parse_iso_duration_ms("P999999999999D").error(),
            zux::IsoDurationError::OutOfRange);
  // A partial sum that overflows, though each product fits.
  EXPECT_EQ(zux::parse_iso_duration_ms("P106751991167DT2562047788015H").error(),
            zux::IsoDurationError::OutOfRange);
}

}  // namespace
