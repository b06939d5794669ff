// Aggregate builtins: sum, count, the predicate forms (countWhere, sumWhere, avgWhere, minWhere,
// maxWhere, every, some), avg, min and max.
//
// Each body receives the evaluator and the call's unevaluated argument expressions (the dispatcher
// has already checked the argument count against the catalog) and reads its arguments through
// the readers of builtins.h. Registered in the dispatch table of dispatch.cpp.
//
// Sums are exact decimal sums; one that leaves the decimal range gives null and
// "{name}: arithmetic overflow (+)".
#pragma once

#include "zux/evaluator/builtins/builtins.h"

namespace zux::builtins {

Value builtin_sum(Evaluator& ev, const CallArgs& args);  // sum
Value builtin_count(Evaluator& ev, const CallArgs& args);  // count
Value builtin_count_where(Evaluator& ev, const CallArgs& args);  // countWhere
Value builtin_sum_where(Evaluator& ev, const CallArgs& args);  // sumWhere
Value builtin_avg_where(Evaluator& ev, const CallArgs& args);  // avgWhere
Value builtin_min_where(Evaluator& ev, const CallArgs& args);  // minWhere
Value builtin_max_where(Evaluator& ev, const CallArgs& args);  // maxWhere
Value builtin_every(Evaluator& ev, const CallArgs& args);  // every
Value builtin_some(Evaluator& ev, const CallArgs& args);  // some
Value builtin_avg(Evaluator& ev, const CallArgs& args);  // avg
Value builtin_min(Evaluator& ev, const CallArgs& args);  // min
Value builtin_max(Evaluator& ev, const CallArgs& args);  // max

}  // namespace zux::builtins
