#include "zux/evaluator/builtins/strings.h"

namespace zux::builtins {

Value builtin_length(Evaluator& ev, const CallArgs&) { return not_built(ev, "length"); }
Value builtin_contains(Evaluator& ev, const CallArgs&) { return not_built(ev, "contains"); }
Value builtin_starts_with(Evaluator& ev, const CallArgs&) { return not_built(ev, "startsWith"); }
Value builtin_ends_with(Evaluator& ev, const CallArgs&) { return not_built(ev, "endsWith"); }
Value builtin_substring(Evaluator& ev, const CallArgs&) { return not_built(ev, "substring"); }
Value builtin_replace(Evaluator& ev, const CallArgs&) { return not_built(ev, "replace"); }
Value builtin_upper(Evaluator& ev, const CallArgs&) { return not_built(ev, "upper"); }
Value builtin_lower(Evaluator& ev, const CallArgs&) { return not_built(ev, "lower"); }
Value builtin_trim(Evaluator& ev, const CallArgs&) { return not_built(ev, "trim"); }
Value builtin_matches(Evaluator& ev, const CallArgs&) { return not_built(ev, "matches"); }
Value builtin_format(Evaluator& ev, const CallArgs&) { return not_built(ev, "format"); }
Value builtin_round(Evaluator& ev, const CallArgs&) { return not_built(ev, "round"); }
Value builtin_floor(Evaluator& ev, const CallArgs&) { return not_built(ev, "floor"); }
Value builtin_ceil(Evaluator& ev, const CallArgs&) { return not_built(ev, "ceil"); }
Value builtin_abs(Evaluator& ev, const CallArgs&) { return not_built(ev, "abs"); }
Value builtin_power(Evaluator& ev, const CallArgs&) { return not_built(ev, "power"); }

}  // namespace zux::builtins
