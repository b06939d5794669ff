#include "zux/evaluator/builtins/dates.h"

#include <array>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zux/error.h"
#include "zux/iso_duration.h"
#include "qv/platform/text_search.h"
#include "qv/platform/unicode.h"

namespace zux {
namespace {

namespace chr = std::chrono;

// One cycle of the Gregorian calendar: 400 years are exactly 146097 days (20871 weeks).
constexpr std::int64_t kYearsPerCycle = 400;
constexpr std::int64_t kDaysPerCycle = 146097;

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A day number as whole cycles plus a day within the cycle (0 to 146096). Built from the
// remainder, never from cycles * 146097, which leaves 64 bits near the ends of the range.
struct CycleSplit {
  std::int64_t cycles;
  std::int64_t day_in_cycle;
};
constexpr CycleSplit split_cycles(std::int64_t days) {
  CycleSplit s{days / kDaysPerCycle, days % kDaysPerCycle};
  if (s.day_in_cycle < 0) {
    s.day_in_cycle += kDaysPerCycle;
    --s.cycles;
  }
  return s;
}

constexpr bool fits_year(std::int64_t year) {
  return year >= std::numeric_limits<std::int32_t>::min() &&
         year <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::int64_t days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day) noexcept {
  // std::chrono::year holds only -32767..32767: the year is moved by whole cycles into 0..399,
  // converted there, and the cycles are added back as days.
  const std::int64_t cycles = floor_div(year, kYearsPerCycle);
  const int year_in_cycle = static_cast<int>(year - cycles * kYearsPerCycle);
  const chr::year_month_day ymd{chr::year(year_in_cycle), chr::month(month), chr::day(day)};
  return cycles * kDaysPerCycle + chr::sys_days(ymd).time_since_epoch().count();
}

CivilDate civil_from_days(std::int64_t days) noexcept {
  const CycleSplit split = split_cycles(days);
  const chr::year_month_day ymd{chr::sys_days(chr::days(split.day_in_cycle))};
  return CivilDate{static_cast<int>(ymd.year()) + split.cycles * kYearsPerCycle,
                   static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

std::uint32_t weekday_from_days(std::int64_t days) noexcept {
  // A cycle is a whole number of weeks, so the day within the cycle has the same weekday.
  return chr::weekday(chr::sys_days(chr::days(split_cycles(days).day_in_cycle))).c_encoding();
}

namespace builtins {
namespace {

constexpr std::string_view kInvalidTimeStrings = "timeDiff: invalid time strings";
constexpr std::string_view kDurationInvalid = "duration: invalid ISO 8601 duration string";
constexpr std::string_view kDurationRange =
    "duration: duration exceeds representable range (milliseconds)";
constexpr std::string_view kDurationNominal =
    "duration: year/month components use nominal lengths (365d, 30d); use "
    "dateAdd(\"years\"|\"months\", ...) for calendar arithmetic";
// A dateAdd result whose day number or month count leaves 64 bits, or whose year leaves the
// signed 32-bit years a date holds.
constexpr std::string_view kDateAddRange = "dateAdd: result is outside the supported date range";

// The date an ISO text writes, as every date builtin reads one: the text read as "@" + text,
// as a date literal, then as a date-time literal. Nothing when it is neither.
std::optional<DateValue> iso_text_date(std::string_view text) {
  const std::string literal = fmt::format("@{}", text);
  if (std::optional<DateValue> d = parse_date_literal(literal)) return d;
  return parse_datetime_literal(literal);
}

// The date argument of year, month, day, dateDiff and dateAdd: a date as it is, a string as the
// date its ISO text writes. Nothing for null (silently), for a string that reads as no date
// ("{name}: invalid date string") and for any other kind (type mismatch).
std::optional<DateValue> date_arg(Evaluator& ev, const CallArgs& args, std::size_t i,
                                  std::string_view name) {
  const Value v = eval_arg(ev, args, i);
  if (const DateValue* d = v.if_date()) return *d;
  if (const auto s = v.if_string()) {
    if (std::optional<DateValue> d = iso_text_date(*s)) return d;
    ev.push_error(fmt::format("{}: invalid date string", name));
    return std::nullopt;
  }
  if (!v.is_null()) ev.type_error(name, "date or string", v.type_name());
  return std::nullopt;
}

// The integer argument of time and dateAdd: a number truncated toward zero. Anything else gives
// nothing silently; a number outside the signed 64-bit range gives nothing with a diagnostic
// (it is never taken as 0).
std::optional<std::int64_t> integer_arg(Evaluator& ev, const CallArgs& args, std::size_t i,
                                        std::string_view name, std::string_view param) {
  const Value v = eval_arg(ev, args, i);
  const Decimal* d = v.if_number();
  if (!d) return std::nullopt;
  const std::optional<std::int64_t> n = d->trunc_to_i64();
  if (!n) ev.push_error(fmt::format("{}: {} is outside the 64-bit integer range", name, param));
  return n;
}

// A text argument: the string, or nothing (silently) for any other value.
std::optional<std::string> text_arg(Evaluator& ev, const CallArgs& args, std::size_t i) {
  Value v = eval_arg(ev, args, i);
  if (const auto s = v.if_string()) return std::string(*s);
  return std::nullopt;
}

Value number_of(std::int64_t n) { return Value::number(Decimal::from_i64(n)); }

std::int64_t day_number(const DateValue& d) { return days_from_civil(d.year, d.month, d.day); }

Value date_of(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  DateValue d;
  d.kind = DateKind::Date;
  d.year = year;
  d.month = month;
  d.day = day;
  return Value::date(d);
}

// hours, minutes, seconds: field `index` (0 hour, 1 minute, 2 second) of a date-time value or of
// the ISO text of one (as the other date builtins read ISO text: "2025-01-15T10:30:00" is that
// date-time, whose hours are 10, not a time text whose first piece is no number), or else piece
// `index` of an "a:b:c" text read as a decimal, untrimmed. Anything else, a plain date or its
// ISO text (which carries no time) included, is null without a diagnostic. A text of other than
// three pieces is "{name}: invalid time string".
Value time_piece(Evaluator& ev, const CallArgs& args, std::size_t index, std::string_view name) {
  const Value v = eval_arg(ev, args, 0);
  const auto text = v.if_string();
  std::optional<DateValue> date;
  if (const DateValue* d = v.if_date()) {
    date = *d;
  } else if (text) {
    date = iso_text_date(*text);
  }
  if (date) {
    if (date->kind != DateKind::DateTime) return Value();
    const std::array<std::uint32_t, 3> fields = {date->hour, date->minute, date->second};
    return number_of(fields[index]);
  }
  if (!text) return Value();
  const std::vector<std::string_view> pieces = qv::platform::split_text(*text, ":");
  if (pieces.size() != 3) {
    ev.push_error(fmt::format("{}: invalid time string", name));
    return Value();
  }
  const auto n = parse_decimal(pieces[index]);
  return n ? Value::number(*n) : Value();
}

// An optional "+" or "-", then one or more ASCII digits; nothing when it does not fit 64 bits.
std::optional<std::int64_t> read_signed_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Accumulated with the final sign, so the most negative value reads too.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// A time of day "h:m:s" of timeDiff, as seconds since midnight; nothing when it is no such time.
std::optional<std::int64_t> time_of_day_seconds(std::string_view text) {
  const std::vector<std::string_view> pieces = qv::platform::split_text(text, ":");
  if (pieces.size() != 3) return std::nullopt;
  const std::optional<std::int64_t> h = read_signed_integer(pieces[0]);
  const std::optional<std::int64_t> m = read_signed_integer(pieces[1]);
  const std::optional<std::int64_t> s = read_signed_integer(pieces[2]);
  if (!h || !m || !s || *h < 0 || *h > 23 || *m < 0 || *m > 59 || *s < 0 || *s > 59) {
    return std::nullopt;
  }
  return *h * 3600 + *m * 60 + *s;
}

Value clock_answer(Evaluator& ev, std::string_view name,
                   const std::expected<DateValue, TimezoneContextError>& answer) {
  if (answer) return Value::date(*answer);
  ev.push_diagnostic(timezone_context_diagnostic(name, answer.error()));
  return Value();
}

Value date_add_days(Evaluator& ev, const DateValue& d, std::int64_t amount) {
  std::int64_t days = 0;
  if (!__builtin_add_overflow(day_number(d), amount, &days)) {
    const CivilDate c = civil_from_days(days);
    if (fits_year(c.year)) return date_of(static_cast<std::int32_t>(c.year), c.month, c.day);
  }
  ev.push_error(std::string(kDateAddRange));
  return Value();
}

Value date_add_months(Evaluator& ev, const DateValue& d, std::int64_t amount) {
  // 12 * year + (month - 1) cannot overflow for a 32-bit year; adding the amount can.
  const std::int64_t start = std::int64_t{12} * d.year + (d.month - 1);
  std::int64_t t = 0;
  if (!__builtin_add_overflow(start, amount, &t)) {
    const std::int64_t year = floor_div(t, 12);
    if (fits_year(year)) {
      const auto y = static_cast<std::int32_t>(year);
      const auto month = static_cast<std::uint32_t>(t - year * 12 + 1);
      return date_of(y, month, std::min(d.day, days_in_month(y, month)));
    }
  }
  ev.push_error(std::string(kDateAddRange));
  return Value();
}

Value date_add_years(Evaluator& ev, const DateValue& d, std::int64_t amount) {
  std::int64_t year = 0;
  if (!__builtin_add_overflow(std::int64_t{d.year}, amount, &year) && fits_year(year)) {
    const auto y = static_cast<std::int32_t>(year);
    return date_of(y, d.month, std::min(d.day, days_in_month(y, d.month)));
  }
  ev.push_error(std::string(kDateAddRange));
  return Value();
}

}  // namespace

Value builtin_today(Evaluator& ev, const CallArgs&) {
  return clock_answer(ev, "today", ev.host().today());
}

Value builtin_now(Evaluator& ev, const CallArgs&) {
  return clock_answer(ev, "now", ev.host().now());
}

Value builtin_year(Evaluator& ev, const CallArgs& args) {
  const std::optional<DateValue> d = date_arg(ev, args, 0, "year");
  return d ? number_of(d->year) : Value();
}

Value builtin_month(Evaluator& ev, const CallArgs& args) {
  const std::optional<DateValue> d = date_arg(ev, args, 0, "month");
  return d ? number_of(d->month) : Value();
}

Value builtin_day(Evaluator& ev, const CallArgs& args) {
  const std::optional<DateValue> d = date_arg(ev, args, 0, "day");
  return d ? number_of(d->day) : Value();
}

Value builtin_hours(Evaluator& ev, const CallArgs& args) { return time_piece(ev, args, 0, "hours"); }
Value builtin_minutes(Evaluator& ev, const CallArgs& args) {
  return time_piece(ev, args, 1, "minutes");
}
Value builtin_seconds(Evaluator& ev, const CallArgs& args) {
  return time_piece(ev, args, 2, "seconds");
}

Value builtin_time(Evaluator& ev, const CallArgs& args) {
  const std::optional<std::int64_t> h = integer_arg(ev, args, 0, "time", "hours");
  if (!h) return Value();
  const std::optional<std::int64_t> m = integer_arg(ev, args, 1, "time", "minutes");
  if (!m) return Value();
  const std::optional<std::int64_t> s = integer_arg(ev, args, 2, "time", "seconds");
  if (!s) return Value();
  // At least two characters each, zero-padded after any sign: 9 is "09", -1 stays "-1".
  Value text = Value::string(fmt::format("{:02}:{:02}:{:02}", *h, *m, *s));
  return ev.charge_built(text) ? text : Value();
}

Value builtin_date_diff(Evaluator& ev, const CallArgs& args) {
  const std::optional<DateValue> d1 = date_arg(ev, args, 0, "dateDiff");
  if (!d1) return Value();
  const std::optional<DateValue> d2 = date_arg(ev, args, 1, "dateDiff");
  if (!d2) return Value();
  const std::optional<std::string> unit = text_arg(ev, args, 2);
  if (!unit) return Value();
  // Every difference below is of values derived from 32-bit years: none can overflow 64 bits.
  if (*unit == "days") return number_of(day_number(*d1) - day_number(*d2));
  if (*unit == "months") {
    return number_of((std::int64_t{12} * d1->year + d1->month) -
                     (std::int64_t{12} * d2->year + d2->month));
  }
  if (*unit == "years") return number_of(std::int64_t{d1->year} - d2->year);
  ev.push_error(fmt::format("dateDiff: unknown unit '{}'", qv::platform::message_excerpt(*unit)));
  return Value();
}

Value builtin_date_add(Evaluator& ev, const CallArgs& args) {
  const std::optional<DateValue> d = date_arg(ev, args, 0, "dateAdd");
  if (!d) return Value();
  const std::optional<std::int64_t> amount = integer_arg(ev, args, 1, "dateAdd", "amount");
  if (!amount) return Value();
  const std::optional<std::string> unit = text_arg(ev, args, 2);
  if (!unit) return Value();
  if (*unit == "days") return date_add_days(ev, *d, *amount);
  if (*unit == "months") return date_add_months(ev, *d, *amount);
  if (*unit == "years") return date_add_years(ev, *d, *amount);
  ev.push_error(fmt::format("dateAdd: unknown unit '{}'", qv::platform::message_excerpt(*unit)));
  return Value();
}

Value builtin_time_diff(Evaluator& ev, const CallArgs& args) {
  const std::optional<std::string> later = text_arg(ev, args, 0);
  if (!later) return Value();
  const std::optional<std::string> earlier = text_arg(ev, args, 1);
  if (!earlier) return Value();
  const std::optional<std::int64_t> a = time_of_day_seconds(*later);
  const std::optional<std::int64_t> b = time_of_day_seconds(*earlier);
  if (!a || !b) {
    ev.push_error(std::string(kInvalidTimeStrings));
    return Value();
  }
  return number_of(*a - *b);
}

Value builtin_duration(Evaluator& ev, const CallArgs& args) {
  const Value v = eval_arg(ev, args, 0);
  if (v.is_null()) return Value();
  const auto text = v.if_string();
  if (!text) {
    ev.push_error(fmt::format("duration: expected string, got {}", v.type_name()));
    return Value();
  }
  const std::expected<std::int64_t, IsoDurationError> ms = parse_iso_duration_ms(*text);
  if (!ms) {
    ev.push_error(std::string(ms.error() == IsoDurationError::Invalid ? kDurationInvalid
                                                                       : kDurationRange));
    return Value();
  }
  if (iso_duration_uses_nominal_lengths(*text)) {
    Diagnostic warning;
    warning.message = std::string(kDurationNominal);
    warning.severity = Severity::Warning;
    ev.push_diagnostic(std::move(warning));
  }
  return number_of(*ms);
}

}  // namespace builtins
}  // namespace zux
