/*
 * Implements the argument readers shared by all builtin families. They evaluate an argument,
 * borrow an array's elements, run a predicate with `$` bound to one element, and decide
 * truthiness.
 */
#include "zux/evaluator/builtins/builtins.h"

#include <fmt/format.h>

namespace zux {

Value eval_arg(Evaluator& ev, const CallArgs& args, std::size_t i) {
  return ev.read_call_arg(args, i);
}

const ValueVec* expect_array(Evaluator& ev, const Value& value, std::string_view builtin_name) {
  // The returned pointer borrows from `value`, so the caller must keep that value alive while it
  // uses the elements.
  if (value.kind() == ValueKind::Array) return &value.as_array();
  // Null is tolerated silently so that builtins give null for a null array without a diagnostic.
  if (!value.is_null()) ev.type_error(builtin_name, "array", value.type_name());
  return nullptr;
}

Value eval_predicate(Evaluator& ev, const Value& element, const Expr& predicate) {
  // `$` is bound only for this evaluation; the scope is popped right after it, so the next element
  // or the caller never sees this binding.
  ev.push_scope("$", element);
  Value result = ev.eval(predicate);
  ev.pop_scope();
  return result;
}

bool is_true(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return false;
    case ValueKind::Boolean:
      return value.as_boolean();
    case ValueKind::Number:
      return !value.as_number().is_zero();
    case ValueKind::String:
      return !value.as_string().empty();
    case ValueKind::Array:
      return !value.as_array().empty();
    case ValueKind::Date:
    case ValueKind::Object:
    case ValueKind::Money:
      return true;
  }
  // Reached only for a kind outside the listed enumerators.
  return false;
}

}  // namespace zux
