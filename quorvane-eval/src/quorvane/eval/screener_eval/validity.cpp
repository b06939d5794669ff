/*
 * Parses RFC 3339 date-times and "P…" durations, adds a duration to an instant, and formats the
 * end instant back to text. An OffsetDateTime keeps the wall-clock time in `local`, with `nanos`
 * and `offset_minutes` beside it, so the calendar arithmetic works on local dates and carries the
 * offset through unchanged. compute_result_validity ties the steps together: it reads the
 * screener's "resultValidity" text and the start instant, then adds the duration. The duration is
 * applied as months, then days, then elapsed seconds. Any failure along the way makes the whole
 * result empty rather than an error.
 */
#include "quorvane/eval/screener_eval/validity.h"

#include <array>
#include <limits>

#include <boost/json/value.hpp>
#include <fmt/format.h>

namespace quorvane::eval {

namespace {

using std::chrono::days;
using std::chrono::local_days;
using std::chrono::local_seconds;
using std::chrono::seconds;
using std::chrono::year_month_day;

// The supported range: the local date-times of the years 0000 to 9999.
constexpr int kMaxYear = 9999;
// Day count of 9999-12-31 counted from the 1970-01-01 epoch of local_days; the day additions are
// checked against it.
constexpr std::int64_t kMaxLocalDay =
    local_days{std::chrono::year{kMaxYear} / std::chrono::December / 31}.time_since_epoch().count();
constexpr std::int64_t kSecondsPerDay = 86400;
// Count of local seconds at 23:59:59 on the last supported day.
constexpr std::int64_t kMaxLocalSecond = kMaxLocalDay * kSecondsPerDay + kSecondsPerDay - 1;

// Limits of the calendar steps; the seconds limit keeps a count of milliseconds within 64 bits.
constexpr std::uint64_t kMaxCalendarSteps = 2147483647;
// The largest signed 64-bit value divided by 1000, so multiplying this many seconds by 1000 still
// fits in an int64.
constexpr std::uint64_t kMaxElapsedSeconds = 9223372036854775;

// Each date component of a duration (years, months, weeks, days) must fit in 32 bits.
constexpr std::uint32_t kMaxDateComponent = std::numeric_limits<std::uint32_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `count` ASCII digits at `pos` as a number, or nothing when one of them is no digit.
std::optional<int> fixed_digits(std::string_view text, std::size_t pos, std::size_t count) {
  // A short text fails here before any character is read; `count` is at most 4 at the call sites,
  // so `value` cannot overflow an int.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "HH:MM" at `pos` with HH 00-23 and MM 00-59, as minutes.
std::optional<int> hours_minutes(std::string_view text, std::size_t pos) {
  const std::optional<int> h = fixed_digits(text, pos, 2);
  const std::optional<int> m = fixed_digits(text, pos + 3, 2);
  // Both numbers are read before the colon is checked; a successful minute read already proves
  // that `pos + 2` lies inside the text. For example, "05:30" gives 330.
  if (!h || !m || pos + 2 >= text.size() || text[pos + 2] != ':') return std::nullopt;
  if (*h > 23 || *m > 59) return std::nullopt;
  return *h * 60 + *m;
}

std::int64_t day_count(local_days d) { return d.time_since_epoch().count(); }

// One duration component at `pos`: ASCII digits and the upper-case letter after them. Fails with
// no digit, a value above 2^64 - 1, or no letter A-Z after the digits. Advances `pos` past it.
struct DurationComponent {
  std::uint64_t value = 0;
  char designator = 0;
};

std::optional<DurationComponent> read_duration_component(std::string_view text, std::size_t& pos) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::size_t start = pos;
  std::uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    // This rejects the digit whenever value * 10 + digit would exceed 2^64 - 1, before the
    // multiplication happens.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++pos;
  }
  // The designator is one upper-case letter, so "1d" fails. For example, "12M" yields value 12 and
  // designator 'M', and leaves `pos` three characters further on.
  if (pos == start || pos >= text.size() || text[pos] < 'A' || text[pos] > 'Z') return std::nullopt;
  return DurationComponent{value, text[pos++]};
}

// Reads the components of one part of a duration, whose designators must come from `order`,
// each at most once and in that order. `store(index, value)` receives each one and may refuse it.
template <class Store>
bool read_duration_part(std::string_view part, std::string_view order, std::size_t& count,
                        Store&& store) {
  std::size_t pos = 0;
  std::size_t next = 0;  // first designator still allowed
  while (pos < part.size()) {
    const std::optional<DurationComponent> component = read_duration_component(part, pos);
    if (!component) return false;
    // Searching from `next` enforces the order and forbids repeats: "1D1Y" fails because 'Y' lies
    // before the position just after 'D'.
    const std::size_t index = order.find(component->designator, next);
    if (index == std::string_view::npos) return false;
    if (!store(index, component->value)) return false;
    next = index + 1;
    ++count;
  }
  return true;
}

// `instant` plus `count` elapsed seconds, or nothing when the result leaves the range.
std::optional<OffsetDateTime> add_seconds_checked(const OffsetDateTime& instant,
                                                  std::uint64_t count) {
  const std::int64_t now = instant.local.time_since_epoch().count();
  // Only the upper end is checked. `now` may be negative for years before 1970, and the
  // subtraction then grows the allowance.
  if (count > static_cast<std::uint64_t>(kMaxLocalSecond - now)) return std::nullopt;
  OffsetDateTime result = instant;
  result.local = local_seconds{seconds{now + static_cast<std::int64_t>(count)}};
  return result;
}

std::optional<OffsetDateTime> add_months_checked(const OffsetDateTime& instant,
                                                 std::uint64_t count) {
  const local_days day = std::chrono::floor<days>(instant.local);
  const seconds time_of_day = instant.local - day;
  const year_month_day ymd{day};
  // The year and the zero-based month are folded into one month index, and `count` is added to it.
  // Example: 2024-01-31 plus 1 gives index 2024*12+0+1, which is year 2024 and month 2.
  const std::int64_t month_index = static_cast<std::int64_t>(int(ymd.year())) * 12 +
                                   static_cast<std::int64_t>(unsigned(ymd.month())) - 1 +
                                   static_cast<std::int64_t>(count);
  const std::int64_t new_year = month_index / 12;
  if (new_year > kMaxYear) return std::nullopt;
  const std::chrono::year y{static_cast<int>(new_year)};
  const std::chrono::month m{static_cast<unsigned>(month_index % 12 + 1)};
  // The day is clamped to the month's last day, so the example above lands on 2024-02-29 rather
  // than an invalid date. The time of day is restored afterwards.
  const std::chrono::day last = year_month_day{std::chrono::year_month_day_last{y / m / std::chrono::last}}.day();
  const year_month_day target{y, m, ymd.day() < last ? ymd.day() : last};
  OffsetDateTime result = instant;
  result.local = local_days{target} + time_of_day;
  return result;
}

std::optional<OffsetDateTime> add_days_checked(const OffsetDateTime& instant,
                                               std::uint64_t count) {
  const local_days day = std::chrono::floor<days>(instant.local);
  // This is measured from the start of the day, so the time of day cannot push the result past
  // 9999-12-31.
  if (count > static_cast<std::uint64_t>(kMaxLocalDay - day_count(day))) return std::nullopt;
  OffsetDateTime result = instant;
  result.local = instant.local + days{static_cast<std::int64_t>(count)};
  return result;
}

}  // namespace

std::optional<year_month_day> read_calendar_date(std::string_view text) {
  // Only the exact form YYYY-MM-DD is accepted.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::optional<int> y = fixed_digits(text, 0, 4);
  const std::optional<int> m = fixed_digits(text, 5, 2);
  const std::optional<int> d = fixed_digits(text, 8, 2);
  if (!y || !m || !d) return std::nullopt;
  const year_month_day ymd{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                           std::chrono::day{static_cast<unsigned>(*d)}};
  // ok() rejects dates that do not exist, such as 2023-02-30 or month 00.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::optional<OffsetDateTime> read_rfc3339(std::string_view text) {
  // Twenty characters is the shortest valid form, "YYYY-MM-DDTHH:MM:SSZ", which also makes reading
  // text[19] below safe.
  if (text.size() < 20) return std::nullopt;
  const std::optional<year_month_day> date = read_calendar_date(text.substr(0, 10));
  if (!date) return std::nullopt;
  const char separator = text[10];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const std::optional<int> hour = fixed_digits(text, 11, 2);
  const std::optional<int> minute = fixed_digits(text, 14, 2);
  const std::optional<int> second = fixed_digits(text, 17, 2);
  if (!hour || !minute || !second || text[13] != ':' || text[16] != ':') return std::nullopt;
  // A second of 60 is refused, so leap seconds are not accepted.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    // Each digit is weighted by its decimal place. ".5" gives 500000000 and ".123" gives
    // 123000000.
    std::uint32_t scale = 100000000;
    while (pos < text.size() && is_digit(text[pos])) {
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;  // digits past the ninth add 0
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }

  // An offset must follow the seconds or the fraction.
  if (pos >= text.size()) return std::nullopt;
  int offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const std::optional<int> minutes = hours_minutes(text, pos + 1);
    if (!minutes) return std::nullopt;
    offset = text[pos] == '-' ? -*minutes : *minutes;
    // This skips the sign and the five characters "HH:MM".
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Any character after the offset rejects the whole text.
  if (pos != text.size()) return std::nullopt;

  OffsetDateTime result;
  // The wall-clock time is stored as written and is not shifted to UTC; the offset is kept
  // separately.
  result.local = local_days{*date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                 seconds{*second};
  result.nanos = nanos;
  result.offset_minutes = offset;
  return result;
}

// The date is the one seen in the instant's own offset, not in UTC.
year_month_day local_date(const OffsetDateTime& instant) {
  return year_month_day{std::chrono::floor<days>(instant.local)};
}

std::string format_rfc3339(const OffsetDateTime& instant) {
  const local_days day = std::chrono::floor<days>(instant.local);
  const year_month_day ymd{day};
  const std::chrono::hh_mm_ss<seconds> tod{instant.local - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), tod.hours().count(),
                                tod.minutes().count(), tod.seconds().count());
  // The fraction uses the fewest of 3, 6 or 9 digits that loses nothing. 500000000 ns gives ".500"
  // and 120000 ns gives ".000120"; zero prints no fraction.
  if (instant.nanos != 0) {
    if (instant.nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", instant.nanos / 1000000);
    } else if (instant.nanos % 1000 == 0) {
      out += fmt::format(".{:06}", instant.nanos / 1000);
    } else {
      out += fmt::format(".{:09}", instant.nanos);
    }
  }
  const int offset = instant.offset_minutes;
  const int magnitude = offset < 0 ? -offset : offset;
  // The offset is always written numerically, so an input ending in "Z" comes back as "+00:00",
  // and -90 minutes prints "-01:30".
  out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out;
}

std::optional<ResultDuration> read_result_duration(std::string_view text) {
  if (text.size() < 2 || text[0] != 'P') return std::nullopt;
  const std::string_view rest = text.substr(1);
  // The text after 'P' is split at the first 'T'. 'M' therefore means months before the 'T' and
  // minutes after it.
  const std::size_t t = rest.find('T');
  const std::string_view date_part = rest.substr(0, t);
  const std::string_view time_part =
      t == std::string_view::npos ? std::string_view{} : rest.substr(t + 1);
  // A 'T' with nothing after it, as in "P1YT", is rejected.
  if (t != std::string_view::npos && time_part.empty()) return std::nullopt;

  ResultDuration duration;
  // `count` totals the components read from both parts, and at least one component is required.
  std::size_t count = 0;
  const bool date_ok =
      read_duration_part(date_part, "YMWD", count, [&](std::size_t index, std::uint64_t value) {
        if (value > kMaxDateComponent) return false;
        const auto v = static_cast<std::uint32_t>(value);
        // The index into "YMWD" selects the matching field.
        std::array<std::uint32_t*, 4> fields{&duration.years, &duration.months, &duration.weeks,
                                             &duration.days};
        *fields[index] = v;
        return true;
      });
  if (!date_ok) return std::nullopt;
  const bool time_ok =
      read_duration_part(time_part, "HMS", count, [&](std::size_t index, std::uint64_t value) {
        // Time components keep their full 64-bit value; any overflow is caught when they are
        // added.
        std::array<std::uint64_t*, 3> fields{&duration.hours, &duration.minutes,
                                             &duration.seconds};
        *fields[index] = value;
        return true;
      });
  if (!time_ok || count == 0) return std::nullopt;
  return duration;
}

std::optional<OffsetDateTime> add_result_duration(const OffsetDateTime& instant,
                                                  const ResultDuration& duration) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::optional<OffsetDateTime> result = instant;

  // A 32-bit year count times 12 cannot overflow 64 bits.
  const std::uint64_t months =
      static_cast<std::uint64_t>(duration.years) * 12 + static_cast<std::uint64_t>(duration.months);
  if (months > 0) {
    if (months > kMaxCalendarSteps) return std::nullopt;
    result = add_months_checked(*result, months);
    if (!result) return std::nullopt;
  }

  const std::uint64_t day_total =
      static_cast<std::uint64_t>(duration.weeks) * 7 + static_cast<std::uint64_t>(duration.days);
  if (day_total > 0) {
    if (day_total > kMaxCalendarSteps) return std::nullopt;
    result = add_days_checked(*result, day_total);
    if (!result) return std::nullopt;
  }

  // These guards check each multiplication and addition before it happens, so the total of seconds
  // cannot wrap around.
  if (duration.hours > kMax / 3600 || duration.minutes > kMax / 60) return std::nullopt;
  const std::uint64_t from_hours = duration.hours * 3600;
  const std::uint64_t from_minutes = duration.minutes * 60;
  if (from_hours > kMax - from_minutes) return std::nullopt;
  const std::uint64_t hm = from_hours + from_minutes;
  if (hm > kMax - duration.seconds) return std::nullopt;
  const std::uint64_t second_total = hm + duration.seconds;
  // Zero seconds leave the result from the calendar steps unchanged. Example:
  // 2024-01-31T10:00:00+02:00 plus "P1MT1H" becomes 2024-02-29T10:00:00, then 11:00:00+02:00.
  if (second_total > 0) {
    if (second_total > kMaxElapsedSeconds) return std::nullopt;
    // An out-of-range sum leaves `result` empty, and that empty value is what is returned.
    result = add_seconds_checked(*result, second_total);
  }
  return result;
}

// Returns nothing when the screener is not an object, when "resultValidity" is missing or not a
// string, or when the instant or duration does not parse or the end falls past year 9999.
// Otherwise it returns the formatted end instant together with the duration text exactly as given.
std::optional<RecordValidity> compute_result_validity(const boost::json::value& screener,
                                                      std::string_view instant) {
  const boost::json::object* doc = screener.if_object();
  if (!doc) return std::nullopt;
  const boost::json::value* member = doc->if_contains("resultValidity");
  if (!member || !member->is_string()) return std::nullopt;
  const std::optional<OffsetDateTime> start = read_rfc3339(instant);
  if (!start) return std::nullopt;
  const std::string_view text = member->get_string();
  const std::optional<ResultDuration> duration = read_result_duration(text);
  if (!duration) return std::nullopt;
  const std::optional<OffsetDateTime> end = add_result_duration(*start, *duration);
  if (!end) return std::nullopt;
  return RecordValidity{format_rfc3339(*end), std::string(text)};
}

}  // namespace quorvane::eval
