/*
 * Checks the readers and the validity arithmetic used for screener results. read_result_duration
 * parses an ISO-8601-style duration into a ResultDuration. read_rfc3339 and read_calendar_date
 * parse instants and plain dates. compute_result_validity takes a document's "resultValidity"
 * string, adds that duration to an instant and returns the end time as text, together with the
 * duration text it used. The tables list accepted and rejected inputs side by side, so every
 * rejection sits next to the nearest accepted form.
 */
#include "quorvane/eval/screener_eval/validity.h"

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

namespace quorvane::eval {
namespace {

// A nullopt in expected means the reader must reject the text.
struct DurationCase {
  const char* text;
  std::optional<ResultDuration> expected;
};

// Fields go in the order years, months, weeks, days, hours, minutes, seconds. The date parts are
// 32-bit and the time parts 64-bit, which is why the table probes 4294967295 days and
// 18446744073709551615 seconds and rejects one more than each.
ResultDuration dur(std::uint32_t y, std::uint32_t mo, std::uint32_t w, std::uint32_t d,
                   std::uint64_t h, std::uint64_t mi, std::uint64_t s) {
  return ResultDuration{y, mo, w, d, h, mi, s};
}

// Per the table, "P" is required and designators are upper case. Date parts Y, M, W, D come in
// that order, each at most once. A single T introduces H, M, S, and the part after it must not be
// empty. Only non-negative integers are allowed, and leading zeros are accepted (P007D reads as 7
// days). M means months before the T and minutes after it.
TEST(ResultDurationGrammar, Table) {
  const DurationCase cases[] = {
      {"P1Y2M3W4DT5H6M7S", dur(1, 2, 3, 4, 5, 6, 7)},
      {"P14D", dur(0, 0, 0, 14, 0, 0, 0)},
      {"PT36H", dur(0, 0, 0, 0, 36, 0, 0)},
      {"P1M", dur(0, 1, 0, 0, 0, 0, 0)},
      {"PT1M", dur(0, 0, 0, 0, 0, 1, 0)},
      {"P1W2D", dur(0, 0, 1, 2, 0, 0, 0)},
      {"P0D", dur(0, 0, 0, 0, 0, 0, 0)},
      {"PT0S", dur(0, 0, 0, 0, 0, 0, 0)},
      {"P007D", dur(0, 0, 0, 7, 0, 0, 0)},
      {"P4294967295D", dur(0, 0, 0, 4294967295u, 0, 0, 0)},
      {"PT18446744073709551615S", dur(0, 0, 0, 0, 0, 0, 18446744073709551615ull)},
      {"P", std::nullopt},
      {"PT", std::nullopt},
      {"P1DT", std::nullopt},
      {"P1H", std::nullopt},
      {"P1.5D", std::nullopt},
      {"P-1D", std::nullopt},
      {"-P1D", std::nullopt},
      {"P4294967296D", std::nullopt},
      {"PT18446744073709551616S", std::nullopt},
      {"p14d", std::nullopt},
      {"P14d", std::nullopt},
      {"P 14D", std::nullopt},
      {" P14D", std::nullopt},
      {"P14D ", std::nullopt},
      {"P1D1D", std::nullopt},     // a designator twice
      {"P2D1Y", std::nullopt},     // out of order
      {"PT1S1M", std::nullopt},    // out of order in the time part
      {"P1DT1HT1M", std::nullopt}, // a second T
      {"P1", std::nullopt},        // digits without designator
      {"PD", std::nullopt},        // designator without digits
      {"P1X", std::nullopt},       // unknown designator
      {"PT1D", std::nullopt},      // date designator in the time part
      {"PT1W", std::nullopt},
      {"", std::nullopt},
      {"X14D", std::nullopt},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing whole optionals means an accepted text must match all seven fields, and a rejected
    // one must give nullopt.
    EXPECT_EQ(read_result_duration(c.text), c.expected);
  }
}

// Expected grammar: the separator is T, t or a space. The offset is Z, z or ±hh:mm with a colon
// and an hour below 24. Seconds are required, and a fraction needs at least one digit. Hour 24,
// minute 60 and second 60 are refused, and February 29 only reads in leap years. The year is four
// digits without a sign, the month two digits, and no surrounding whitespace is allowed.
TEST(Rfc3339Reader, AcceptsAndRejects) {
  struct Case {
    const char* text;
    bool reads;
  };
  const Case cases[] = {
      {"2026-03-31T14:30:00Z", true},
      {"2026-03-31t14:30:00z", true},
      {"2026-03-31 14:30:00+05:30", true},
      {"2026-03-31T14:30:00.5Z", true},
      {"2026-03-31T14:30:00.123456789123-05:00", true},
      {"2028-02-29T00:00:00Z", true},
      {"0000-01-01T00:00:00Z", true},
      {"2026-03-31", false},
      {"2026-03-31T14:30:00", false},       // no offset
      {"2026-03-31T14:30Z", false},         // no seconds
      {"2026-03-31T14:30:00.Z", false},     // empty fraction
      {"2026-03-31T24:00:00Z", false},
      {"2026-03-31T23:60:00Z", false},
      {"2026-03-31T23:59:60Z", false},      // no leap second
      {"2026-02-29T00:00:00Z", false},      // not a leap year
      {"2026-03-31T14:30:00+24:00", false},
      {"2026-03-31T14:30:00+0500", false},
      {" 2026-03-31T14:30:00Z", false},
      {"2026-03-31T14:30:00Z ", false},
      {"+2026-03-31T14:30:00Z", false},
      {"2026-3-31T14:30:00Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_rfc3339(c.text).has_value(), c.reads);
  }
}

TEST(Rfc3339Reader, KeepsLocalTimeAndOffset) {
  // The offset is stored in minutes, so +02:00 becomes 120, and formatting writes the same offset
  // back.
  const std::optional<OffsetDateTime> t = read_rfc3339("2026-10-01T00:30:00+02:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->offset_minutes, 120);
  EXPECT_EQ(local_date(*t), std::chrono::year{2026} / 10 / 1);
  EXPECT_EQ(format_rfc3339(*t), "2026-10-01T00:30:00+02:00");
  // local_date gives the wall-clock date at the written offset. A late-evening time at -05:00
  // keeps its written day even though UTC has already reached the next one.
  const std::optional<OffsetDateTime> late = read_rfc3339("2026-03-31T23:30:00-05:00");
  ASSERT_TRUE(late);
  EXPECT_EQ(local_date(*late), std::chrono::year{2026} / 3 / 31);
}

TEST(CalendarDateReader, ExactForm) {
  EXPECT_EQ(read_calendar_date("2026-10-01"), std::chrono::year{2026} / 10 / 1);
  EXPECT_EQ(read_calendar_date("2024-02-29"), std::chrono::year{2024} / 2 / 29);
  // Only the exact YYYY-MM-DD form with a real calendar day reads. A full timestamp, other
  // separators, one-digit fields, a two-digit year, whitespace and empty text all fail.
  for (const char* bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-10-1", "26-10-01",
                          "2026-10-01T00:00:00Z", " 2026-10-01", "2026/10/01", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_calendar_date(bad));
  }
}

// A nullopt valid_until means compute_result_validity must return nothing.
struct ValidityCase {
  const char* instant;
  const char* duration;
  std::optional<std::string> valid_until;
};

// Months are added first and clamp to the month's last day, then weeks count as 7 days each, then
// the time parts. For example, P1W2D adds 9 days, and 5H6M7S on 14:30:00 gives 19:36:07. The
// offset is kept, with Z, z and -00:00 written as +00:00. A result outside years 0000-9999, or a
// component too large to add, gives nullopt instead of wrapping.
TEST(ComputeResultValidity, Table) {
  const ValidityCase cases[] = {
      {"2026-03-31T14:30:00Z", "P14D", "2026-04-14T14:30:00+00:00"},
      {"2026-01-31T10:00:00Z", "P1M", "2026-02-28T10:00:00+00:00"},
      {"2028-01-31T10:00:00Z", "P1M", "2028-02-29T10:00:00+00:00"},
      {"2026-03-31T14:30:00.5Z", "PT36H", "2026-04-02T02:30:00.500+00:00"},
      {"2026-03-31T23:00:00-05:00", "P1D", "2026-04-01T23:00:00-05:00"},
      {"2026-03-01T00:00:00Z", "P1W2D", "2026-03-10T00:00:00+00:00"},
      {"2026-02-28T08:00:00+01:00", "P1Y", "2027-02-28T08:00:00+01:00"},
      {"2024-02-29T08:00:00Z", "P1Y", "2025-02-28T08:00:00+00:00"},
      {"2026-03-31T14:30:00Z", "PT0S", "2026-03-31T14:30:00+00:00"},
      {"2026-03-31T14:30:00z", "P0D", "2026-03-31T14:30:00+00:00"},
      {"2026-03-31T14:30:00-00:00", "P0D", "2026-03-31T14:30:00+00:00"},
      // Fraction digits: whole milliseconds 3, whole microseconds 6, else 9.
      {"2026-03-31T14:30:00.120Z", "P0D", "2026-03-31T14:30:00.120+00:00"},
      {"2026-03-31T14:30:00.000120Z", "P0D", "2026-03-31T14:30:00.000120+00:00"},
      {"2026-03-31T14:30:00.000000120Z", "P0D", "2026-03-31T14:30:00.000000120+00:00"},
      {"2026-03-31T14:30:00.000Z", "P0D", "2026-03-31T14:30:00+00:00"},
      {"2026-03-31T14:30:00.1234567899Z", "P0D", "2026-03-31T14:30:00.123456789+00:00"},
      // Months, then days, then seconds: Jan 31 + 1 month = Feb 28, + 1 day = Mar 1.
      {"2026-01-31T00:00:00Z", "P1M1D", "2026-03-01T00:00:00+00:00"},
      {"2026-01-31T23:59:59+09:45", "P1MT1S", "2026-03-01T00:00:00+09:45"},
      {"2026-03-31T14:30:00+05:30", "P1Y2M3W4DT5H6M7S", "2027-06-25T19:36:07+05:30"},
      // Leaving the range of years 0000-9999.
      {"9999-12-31T23:59:59Z", "PT1S", std::nullopt},
      {"9999-12-31T23:59:58Z", "PT1S", "9999-12-31T23:59:59+00:00"},
      {"9999-12-01T00:00:00Z", "P1M", std::nullopt},
      {"2026-03-31T14:30:00Z", "P4294967295Y", std::nullopt},
      {"2026-03-31T14:30:00Z", "P4294967295M", std::nullopt},
      {"2026-03-31T14:30:00Z", "P4294967295W", std::nullopt},
      {"2026-03-31T14:30:00Z", "P4294967295D", std::nullopt},
      {"2026-03-31T14:30:00Z", "PT18446744073709551615S", std::nullopt},
      {"2026-03-31T14:30:00Z", "PT18446744073709551615H", std::nullopt},
      {"2026-03-31T14:30:00Z", "PT5124095576030431H1S", std::nullopt},
      {"2026-03-31T14:30:00Z", "PT9223372036854775S", std::nullopt},
      // Unreadable duration or instant.
      {"2026-03-31T14:30:00Z", "P4294967296D", std::nullopt},
      {"2026-03-31T14:30:00Z", "p14d", std::nullopt},
      {"2026-03-31T14:30:00Z", "P14d", std::nullopt},
      {"2026-03-31T14:30:00Z", "P 14D", std::nullopt},
      {"2026-03-31T14:30:00Z", "P1.5D", std::nullopt},
      {"2026-03-31", "P14D", std::nullopt},
      {"", "P14D", std::nullopt},
  };
  for (const ValidityCase& c : cases) {
    SCOPED_TRACE(std::string(c.instant) + " + " + c.duration);
    // Only the duration sits in the document. The instant is passed separately as text.
    boost::json::object doc;
    doc["resultValidity"] = c.duration;
    const std::optional<RecordValidity> v = compute_result_validity(doc, c.instant);
    if (!c.valid_until) {
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(v);
    EXPECT_EQ(v->valid_until, *c.valid_until);
    // On success the stored duration is the text exactly as given.
    EXPECT_EQ(v->result_validity, c.duration);
  }
}

// The document must be an object whose "resultValidity" member is a string. A missing member, a
// number, null, an array, a bare string document and a null document all give nullopt.
TEST(ComputeResultValidity, NeedsAStringMember) {
  for (const char* doc : {R"({})", R"({"resultValidity": 14})", R"({"resultValidity": null})",
                          R"([])", R"("P14D")", R"(null)"}) {
    SCOPED_TRACE(doc);
    EXPECT_FALSE(compute_result_validity(boost::json::parse(doc), "2026-03-31T14:30:00Z"));
  }
}

}  // namespace
}  // namespace quorvane::eval
