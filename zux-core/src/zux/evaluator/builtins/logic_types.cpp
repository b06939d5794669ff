#include "zux/evaluator/builtins/logic_types.h"

namespace zux::builtins {

Value builtin_if(Evaluator& ev, const CallArgs&) { return not_built(ev, "if"); }
Value builtin_coalesce(Evaluator& ev, const CallArgs&) { return not_built(ev, "coalesce"); }
Value builtin_empty(Evaluator& ev, const CallArgs&) { return not_built(ev, "empty"); }
Value builtin_present(Evaluator& ev, const CallArgs&) { return not_built(ev, "present"); }
Value builtin_selected(Evaluator& ev, const CallArgs&) { return not_built(ev, "selected"); }
Value builtin_is_number(Evaluator& ev, const CallArgs&) { return not_built(ev, "isNumber"); }
Value builtin_is_string(Evaluator& ev, const CallArgs&) { return not_built(ev, "isString"); }
Value builtin_is_date(Evaluator& ev, const CallArgs&) { return not_built(ev, "isDate"); }
Value builtin_is_null(Evaluator& ev, const CallArgs&) { return not_built(ev, "isNull"); }
Value builtin_type_of(Evaluator& ev, const CallArgs&) { return not_built(ev, "typeOf"); }
Value builtin_number(Evaluator& ev, const CallArgs&) { return not_built(ev, "number"); }
Value builtin_string(Evaluator& ev, const CallArgs&) { return not_built(ev, "string"); }
Value builtin_boolean(Evaluator& ev, const CallArgs&) { return not_built(ev, "boolean"); }
Value builtin_date(Evaluator& ev, const CallArgs&) { return not_built(ev, "date"); }

}  // namespace zux::builtins
