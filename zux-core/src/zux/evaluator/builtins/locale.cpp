#include "zux/evaluator/builtins/locale.h"

namespace zux::builtins {

Value builtin_money(Evaluator& ev, const CallArgs&) { return not_built(ev, "money"); }
Value builtin_money_amount(Evaluator& ev, const CallArgs&) { return not_built(ev, "moneyAmount"); }
Value builtin_money_currency(Evaluator& ev, const CallArgs&) { return not_built(ev, "moneyCurrency"); }
Value builtin_money_add(Evaluator& ev, const CallArgs&) { return not_built(ev, "moneyAdd"); }
Value builtin_money_sum(Evaluator& ev, const CallArgs&) { return not_built(ev, "moneySum"); }
Value builtin_money_sum_where(Evaluator& ev, const CallArgs&) { return not_built(ev, "moneySumWhere"); }
Value builtin_valid(Evaluator& ev, const CallArgs&) { return not_built(ev, "valid"); }
Value builtin_relevant(Evaluator& ev, const CallArgs&) { return not_built(ev, "relevant"); }
Value builtin_readonly(Evaluator& ev, const CallArgs&) { return not_built(ev, "readonly"); }
Value builtin_required(Evaluator& ev, const CallArgs&) { return not_built(ev, "required"); }
Value builtin_prev(Evaluator& ev, const CallArgs&) { return not_built(ev, "prev"); }
Value builtin_next(Evaluator& ev, const CallArgs&) { return not_built(ev, "next"); }
Value builtin_parent(Evaluator& ev, const CallArgs&) { return not_built(ev, "parent"); }
Value builtin_instance(Evaluator& ev, const CallArgs&) { return not_built(ev, "instance"); }
Value builtin_locale(Evaluator& ev, const CallArgs&) { return not_built(ev, "locale"); }
Value builtin_runtime_meta(Evaluator& ev, const CallArgs&) { return not_built(ev, "runtimeMeta"); }
Value builtin_plural_category(Evaluator& ev, const CallArgs&) { return not_built(ev, "pluralCategory"); }
Value builtin_format_number(Evaluator& ev, const CallArgs&) { return not_built(ev, "formatNumber"); }
Value builtin_format_date(Evaluator& ev, const CallArgs&) { return not_built(ev, "formatDate"); }

}  // namespace zux::builtins
