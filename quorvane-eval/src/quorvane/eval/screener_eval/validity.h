// Screener result validity: how long a screening result stays valid, and the date readers and
// calendar arithmetic behind it.
//
// `compute_result_validity` reads the Screener's `resultValidity` duration strictly (designators
// Y M W D, then T and H M S, each at most once and in that order, unsigned integers only), adds
// it to the evaluation instant in the instant's own UTC offset (calendar months with the day
// clamped to the month's end, then calendar days, then elapsed seconds) and writes the expiry as
// RFC 3339 in that offset. Every problem (unreadable instant, duration outside the grammar, a
// component above its limit, a result outside the supported range) gives no validity; nothing
// here reports an error or throws (beyond std::bad_alloc).
//
// Range: instants and results are date-times of the years 0000 to 9999 in their own offset, the
// years RFC 3339 can write. All arithmetic is 64-bit and checked against that range, so no
// duration text or instant can overflow.
//
// Users: the screener evaluation (availability window: `read_calendar_date`, `read_rfc3339`;
// validity: `compute_result_validity`) and its tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace quorvane::eval {

// A date-time as written with a fixed UTC offset: the local wall-clock second, the nanoseconds
// within it, and the offset. Arithmetic happens on the local time; the offset is carried along.
struct OffsetDateTime {
  std::chrono::local_seconds local{};
  std::uint32_t nanos = 0;          // 0 to 999,999,999
  std::int32_t offset_minutes = 0;  // -1439 to 1439

  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// Exactly "YYYY-MM-DD" naming a real day (leap years included); anything else gives nothing.
std::optional<std::chrono::year_month_day> read_calendar_date(std::string_view text);

// An RFC 3339 date-time: "YYYY-MM-DD", then "T", "t" or a blank, "HH:MM:SS", an optional "."
// with one or more digits (only the first nine count), then "Z", "z" or "+HH:MM" / "-HH:MM".
// Hours 00-23, minutes and seconds 00-59 (no leap second), offset hours 00-23. The whole text
// must match; no surrounding blanks.
std::optional<OffsetDateTime> read_rfc3339(std::string_view text);

// The calendar date of a date-time in its own offset.
std::chrono::year_month_day local_date(const OffsetDateTime& instant);

// "YYYY-MM-DDTHH:MM:SS", the fraction only when the nanoseconds are not 0 (3 digits for whole
// milliseconds, 6 for whole microseconds, else 9), then the offset as "+HH:MM" or "-HH:MM"
// ("+00:00" for UTC). The instant must be inside the supported range.
std::string format_rfc3339(const OffsetDateTime& instant);

// The components of a result-validity duration; an unwritten component is 0.
struct ResultDuration {
  std::uint32_t years = 0;
  std::uint32_t months = 0;
  std::uint32_t weeks = 0;
  std::uint32_t days = 0;
  std::uint64_t hours = 0;
  std::uint64_t minutes = 0;
  std::uint64_t seconds = 0;

  friend bool operator==(const ResultDuration&, const ResultDuration&) = default;
};

// The strict duration grammar: "P", then date components (Y, M, W, D), then optionally "T" and
// time components (H, M, S); each component ASCII digits and its upper-case designator, each
// designator at most once and in that order; date values at most 4294967295, time values at most
// 18446744073709551615; at least one component, and a "T" must be followed by one.
// P1Y2M3W4DT5H6M7S, P14D and PT36H read; P, PT, P1DT, P1H, P1.5D and P-1D do not.
std::optional<ResultDuration> read_result_duration(std::string_view text);

// `instant` plus `duration`: years x 12 + months as calendar months (time of day kept, day of
// month clamped to the target month's last day), then weeks x 7 + days as calendar days, then
// hours x 3600 + minutes x 60 + seconds as elapsed seconds; each step must stay within its limit
// (2147483647 months, 2147483647 days, 9223372036854775 seconds) and within the supported range,
// otherwise nothing.
std::optional<OffsetDateTime> add_result_duration(const OffsetDateTime& instant,
                                                  const ResultDuration& duration);

// The validity of a screening result: the expiry instant and the duration text as the Screener
// gives it.
struct RecordValidity {
  std::string valid_until;
  std::string result_validity;

  friend bool operator==(const RecordValidity&, const RecordValidity&) = default;
};

// The validity for `screener` (its `resultValidity` string) evaluated at `instant` (an RFC 3339
// text; the empty text when the caller has none). Nothing when the screener is no object, has no
// string `resultValidity`, the instant or the duration does not read, or the result leaves the
// supported range.
std::optional<RecordValidity> compute_result_validity(const boost::json::value& screener,
                                                      std::string_view instant);

}  // namespace quorvane::eval
