#include "zux/evaluator/builtins/dates.h"

namespace zux::builtins {

Value builtin_today(Evaluator& ev, const CallArgs&) { return not_built(ev, "today"); }
Value builtin_now(Evaluator& ev, const CallArgs&) { return not_built(ev, "now"); }
Value builtin_year(Evaluator& ev, const CallArgs&) { return not_built(ev, "year"); }
Value builtin_month(Evaluator& ev, const CallArgs&) { return not_built(ev, "month"); }
Value builtin_day(Evaluator& ev, const CallArgs&) { return not_built(ev, "day"); }
Value builtin_hours(Evaluator& ev, const CallArgs&) { return not_built(ev, "hours"); }
Value builtin_minutes(Evaluator& ev, const CallArgs&) { return not_built(ev, "minutes"); }
Value builtin_seconds(Evaluator& ev, const CallArgs&) { return not_built(ev, "seconds"); }
Value builtin_time(Evaluator& ev, const CallArgs&) { return not_built(ev, "time"); }
Value builtin_date_diff(Evaluator& ev, const CallArgs&) { return not_built(ev, "dateDiff"); }
Value builtin_date_add(Evaluator& ev, const CallArgs&) { return not_built(ev, "dateAdd"); }
Value builtin_time_diff(Evaluator& ev, const CallArgs&) { return not_built(ev, "timeDiff"); }
Value builtin_duration(Evaluator& ev, const CallArgs&) { return not_built(ev, "duration"); }

}  // namespace zux::builtins
