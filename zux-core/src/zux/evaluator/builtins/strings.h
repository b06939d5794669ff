// String builtins (length, contains, startsWith, endsWith, substring, replace, upper, lower, trim,
// matches, format) and the numeric builtins beside them (round, floor, ceil, abs, power).
//
// Each body receives the evaluator and the call's unevaluated argument expressions (the dispatcher
// has already checked the argument count against the catalog) and reads its arguments through
// the readers of builtins.h. Registered in the dispatch table of dispatch.cpp.
//
// Texts are counted in characters; `substring` positions and lengths beyond 64 bits saturate (a
// huge start lies past the text, a huge length runs to its end). `replace` and `format` stop at
// the text limit of typed_args.h. `matches` compiles through regex.h (Unicode shorthand classes,
// RE2's memory budget, compiled patterns kept per evaluation). Numbers stay exact decimals except
// on `power`'s double-precision path for negative and enormous exponents; zero results carry no
// sign.
#pragma once

#include "zux/evaluator/builtins/builtins.h"

namespace zux::builtins {

Value builtin_length(Evaluator& ev, const CallArgs& args);  // length
Value builtin_contains(Evaluator& ev, const CallArgs& args);  // contains
Value builtin_starts_with(Evaluator& ev, const CallArgs& args);  // startsWith
Value builtin_ends_with(Evaluator& ev, const CallArgs& args);  // endsWith
Value builtin_substring(Evaluator& ev, const CallArgs& args);  // substring
Value builtin_replace(Evaluator& ev, const CallArgs& args);  // replace
Value builtin_upper(Evaluator& ev, const CallArgs& args);  // upper
Value builtin_lower(Evaluator& ev, const CallArgs& args);  // lower
Value builtin_trim(Evaluator& ev, const CallArgs& args);  // trim
Value builtin_matches(Evaluator& ev, const CallArgs& args);  // matches
Value builtin_format(Evaluator& ev, const CallArgs& args);  // format
Value builtin_round(Evaluator& ev, const CallArgs& args);  // round
Value builtin_floor(Evaluator& ev, const CallArgs& args);  // floor
Value builtin_ceil(Evaluator& ev, const CallArgs& args);  // ceil
Value builtin_abs(Evaluator& ev, const CallArgs& args);  // abs
Value builtin_power(Evaluator& ev, const CallArgs& args);  // power

}  // namespace zux::builtins
