// Date, time and duration builtins: today, now, year, month, day, hours, minutes, seconds, time,
// dateDiff, dateAdd, timeDiff, duration; and the proleptic Gregorian calendar arithmetic they
// share with formatDate (day numbers since 1970-01-01 and back, weekdays).
//
// Each body receives the evaluator and the call's unevaluated argument expressions (the dispatcher
// has already checked the argument count against the catalog) and reads its arguments through
// the readers of builtins.h. Registered in the dispatch table of dispatch.cpp. No body reads a
// clock: today and now come from the evaluation host.
//
// The calendar works on std::chrono's calendar types inside one 400-year cycle and carries whole
// cycles (146097 days each) in 64-bit integers, so every signed 32-bit year is exact. Date
// arithmetic is checked: a sum that leaves the 64-bit range, or a result year outside the signed
// 32-bit range, is a diagnostic plus null, never a wrapped value.
#pragma once

#include <cstdint>

#include "zux/evaluator/builtins/builtins.h"

namespace zux {

// Days since 1970-01-01 (0 for that day, negative before it) of a valid calendar date.
std::int64_t days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day) noexcept;

// The calendar date of a day number; the year is 64-bit since day numbers reach past the years
// a DateValue holds.
struct CivilDate {
  std::int64_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
};
CivilDate civil_from_days(std::int64_t days) noexcept;

// The weekday of a day number, 0 for Sunday to 6 for Saturday ((days + 4) modulo 7).
std::uint32_t weekday_from_days(std::int64_t days) noexcept;

}  // namespace zux

namespace zux::builtins {

Value builtin_today(Evaluator& ev, const CallArgs& args);  // today
Value builtin_now(Evaluator& ev, const CallArgs& args);  // now
Value builtin_year(Evaluator& ev, const CallArgs& args);  // year
Value builtin_month(Evaluator& ev, const CallArgs& args);  // month
Value builtin_day(Evaluator& ev, const CallArgs& args);  // day
Value builtin_hours(Evaluator& ev, const CallArgs& args);  // hours
Value builtin_minutes(Evaluator& ev, const CallArgs& args);  // minutes
Value builtin_seconds(Evaluator& ev, const CallArgs& args);  // seconds
Value builtin_time(Evaluator& ev, const CallArgs& args);  // time
Value builtin_date_diff(Evaluator& ev, const CallArgs& args);  // dateDiff
Value builtin_date_add(Evaluator& ev, const CallArgs& args);  // dateAdd
Value builtin_time_diff(Evaluator& ev, const CallArgs& args);  // timeDiff
Value builtin_duration(Evaluator& ev, const CallArgs& args);  // duration

}  // namespace zux::builtins
