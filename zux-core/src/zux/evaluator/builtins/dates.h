// Date, time and duration builtins: today, now, year, month, day, hours, minutes, seconds, time,
// dateDiff, dateAdd, timeDiff, duration.
//
// Each body receives the evaluator and the call's unevaluated argument expressions (the dispatcher
// has already checked the argument count against the catalog) and reads its arguments through
// the readers of builtins.h. Registered in the dispatch table of dispatch.cpp.
#pragma once

#include "zux/evaluator/builtins/builtins.h"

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
