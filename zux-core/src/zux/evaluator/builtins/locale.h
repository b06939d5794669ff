// Money, field-state, repeat, instance and locale builtins: money, moneyAmount, moneyCurrency,
// moneyAdd, moneySum, moneySumWhere, valid, relevant, readonly, required, prev, next, parent,
// instance, locale, runtimeMeta, pluralCategory, formatNumber, formatDate.
//
// Each body receives the evaluator and the call's unevaluated argument expressions (the dispatcher
// has already checked the argument count against the catalog) and reads its arguments through
// the readers of builtins.h. Registered in the dispatch table of dispatch.cpp.
#pragma once

#include "zux/evaluator/builtins/builtins.h"

namespace zux::builtins {

Value builtin_money(Evaluator& ev, const CallArgs& args);  // money
Value builtin_money_amount(Evaluator& ev, const CallArgs& args);  // moneyAmount
Value builtin_money_currency(Evaluator& ev, const CallArgs& args);  // moneyCurrency
Value builtin_money_add(Evaluator& ev, const CallArgs& args);  // moneyAdd
Value builtin_money_sum(Evaluator& ev, const CallArgs& args);  // moneySum
Value builtin_money_sum_where(Evaluator& ev, const CallArgs& args);  // moneySumWhere
Value builtin_valid(Evaluator& ev, const CallArgs& args);  // valid
Value builtin_relevant(Evaluator& ev, const CallArgs& args);  // relevant
Value builtin_readonly(Evaluator& ev, const CallArgs& args);  // readonly
Value builtin_required(Evaluator& ev, const CallArgs& args);  // required
Value builtin_prev(Evaluator& ev, const CallArgs& args);  // prev
Value builtin_next(Evaluator& ev, const CallArgs& args);  // next
Value builtin_parent(Evaluator& ev, const CallArgs& args);  // parent
Value builtin_instance(Evaluator& ev, const CallArgs& args);  // instance
Value builtin_locale(Evaluator& ev, const CallArgs& args);  // locale
Value builtin_runtime_meta(Evaluator& ev, const CallArgs& args);  // runtimeMeta
Value builtin_plural_category(Evaluator& ev, const CallArgs& args);  // pluralCategory
Value builtin_format_number(Evaluator& ev, const CallArgs& args);  // formatNumber
Value builtin_format_date(Evaluator& ev, const CallArgs& args);  // formatDate

}  // namespace zux::builtins
