// What every builtin family shares: the body signature and the four argument readers.
//
// A builtin body is `Value body(Evaluator& ev, const CallArgs& args)`. It gets the call's argument
// expressions unevaluated (the dispatcher has already checked their count against the catalog)
// and evaluates what it needs, in the order its definition states, through `eval_arg`,
// `expect_array` and `eval_predicate`. It never fails: a problem is a diagnostic on the evaluator
// plus a null result.
//
// Adding or building a builtin:
//   1. Its catalog entry lives in catalog.cpp, in its group, at its catalog position.
//   2. Its body is declared in the family header (aggregates.h, strings.h, dates.h,
//      logic_types.h, locale.h) as `Value builtin_<snake_name>(Evaluator&, const CallArgs&)` and
//      defined in the family's .cpp.
//   3. Its row in the dispatch table (dispatch.cpp) sits at the same position as its catalog
//      entry; the table's size is checked at compile time and its order by the unit tests.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "zux/evaluator/core.h"
#include "zux/parser.h"
#include "zux/types.h"

namespace zux {

using CallArgs = ExprList;
using BuiltinFn = Value (*)(Evaluator& ev, const CallArgs& args);

// Argument i evaluated by the evaluator (through the call-argument cache while a traced call is
// recorded); null when i is not below the number of arguments.
Value eval_arg(Evaluator& ev, const CallArgs& args, std::size_t i);

// The elements of an array value, borrowed from `value`. Null gives nullptr without a diagnostic;
// any other kind appends "{name}: expected array, got {type}" (kind typeMismatch) and gives
// nullptr.
const ValueVec* expect_array(Evaluator& ev, const Value& value, std::string_view builtin_name);

// Evaluates `predicate` with `$` bound to `element` in a scope of its own, removed afterwards.
Value eval_predicate(Evaluator& ev, const Value& element, const Expr& predicate);

// Truthiness: null false; a boolean itself; a number when not zero; a string or an array when not
// empty; a date, an object and money true.
bool is_true(const Value& value);


}  // namespace zux
