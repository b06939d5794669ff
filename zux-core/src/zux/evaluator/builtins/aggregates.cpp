#include "zux/evaluator/builtins/aggregates.h"

namespace zux::builtins {

Value builtin_sum(Evaluator& ev, const CallArgs&) { return not_built(ev, "sum"); }
Value builtin_count(Evaluator& ev, const CallArgs&) { return not_built(ev, "count"); }
Value builtin_count_where(Evaluator& ev, const CallArgs&) { return not_built(ev, "countWhere"); }
Value builtin_sum_where(Evaluator& ev, const CallArgs&) { return not_built(ev, "sumWhere"); }
Value builtin_avg_where(Evaluator& ev, const CallArgs&) { return not_built(ev, "avgWhere"); }
Value builtin_min_where(Evaluator& ev, const CallArgs&) { return not_built(ev, "minWhere"); }
Value builtin_max_where(Evaluator& ev, const CallArgs&) { return not_built(ev, "maxWhere"); }
Value builtin_every(Evaluator& ev, const CallArgs&) { return not_built(ev, "every"); }
Value builtin_some(Evaluator& ev, const CallArgs&) { return not_built(ev, "some"); }
Value builtin_avg(Evaluator& ev, const CallArgs&) { return not_built(ev, "avg"); }
Value builtin_min(Evaluator& ev, const CallArgs&) { return not_built(ev, "min"); }
Value builtin_max(Evaluator& ev, const CallArgs&) { return not_built(ev, "max"); }

}  // namespace zux::builtins
