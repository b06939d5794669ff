// Logical builtins (if, coalesce, empty, present, selected) and the type tests and conversions
// (isNumber, isString, isDate, isNull, typeOf, number, string, boolean, date).
//
// Each body receives the evaluator and the call's unevaluated argument expressions (the dispatcher
// has already checked the argument count against the catalog) and reads its arguments through
// the readers of builtins.h. Registered in the dispatch table of dispatch.cpp.
#pragma once

#include "zux/evaluator/builtins/builtins.h"

namespace zux::builtins {

Value builtin_if(Evaluator& ev, const CallArgs& args);  // if
Value builtin_coalesce(Evaluator& ev, const CallArgs& args);  // coalesce
Value builtin_empty(Evaluator& ev, const CallArgs& args);  // empty
Value builtin_present(Evaluator& ev, const CallArgs& args);  // present
Value builtin_selected(Evaluator& ev, const CallArgs& args);  // selected
Value builtin_is_number(Evaluator& ev, const CallArgs& args);  // isNumber
Value builtin_is_string(Evaluator& ev, const CallArgs& args);  // isString
Value builtin_is_date(Evaluator& ev, const CallArgs& args);  // isDate
Value builtin_is_null(Evaluator& ev, const CallArgs& args);  // isNull
Value builtin_type_of(Evaluator& ev, const CallArgs& args);  // typeOf
Value builtin_number(Evaluator& ev, const CallArgs& args);  // number
Value builtin_string(Evaluator& ev, const CallArgs& args);  // string
Value builtin_boolean(Evaluator& ev, const CallArgs& args);  // boolean
Value builtin_date(Evaluator& ev, const CallArgs& args);  // date

}  // namespace zux::builtins
