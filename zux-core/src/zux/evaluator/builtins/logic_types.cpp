/*
 * Implements the logical builtins and the type tests and conversions. Each body reads its
 * arguments through eval_arg, which evaluates one argument expression when asked, so `if` and
 * `coalesce` evaluate only what they use. A failure pushes an error or a type error on the
 * evaluator and answers null. Conversions that read or write text first charge that work through
 * charge_text_work, and a refused charge also answers null. `empty` and `present` share
 * is_empty_value, so they are always exact opposites, and has_kind backs the four `is` tests.
 */
#include "zux/evaluator/builtins/logic_types.h"

#include <string>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "qv/platform/unicode.h"
#include "zux/evaluator/builtins/typed_args.h"

namespace zux::builtins {
namespace {

// True for null, the empty string and the empty array.
bool is_empty_value(const Value& v) {
  // Only null, "" and [] are empty: zero, false and every date count as present.
  switch (v.kind()) {
    case ValueKind::Null:
      return true;
    case ValueKind::String:
      return v.as_string().empty();
    case ValueKind::Array:
      return v.as_array().empty();
    default:
      return false;
  }
}

// Evaluates argument 0 once and compares its kind, so isNull(null) is true and the other tests
// give false for null.
Value has_kind(Evaluator& ev, const CallArgs& args, ValueKind kind) {
  return Value::boolean(eval_arg(ev, args, 0).kind() == kind);
}

}  // namespace

Value builtin_if(Evaluator& ev, const CallArgs& args) {
  const Value condition = eval_arg(ev, args, 0);
  // A null condition is an error, not false: neither branch is evaluated and the call answers
  // null.
  if (condition.is_null()) {
    ev.push_error("if: condition evaluated to null");
    return Value();
  }
  if (condition.kind() != ValueKind::Boolean) {
    ev.type_error("if", "boolean", condition.type_name());
    return Value();
  }
  const bool taken = condition.as_boolean();
  if (ev.tracing()) ev.record_step(IfBranch{boost::json::value(taken), taken ? "then" : "else"});
  // Only the branch taken is evaluated.
  return eval_arg(ev, args, taken ? 1 : 2);
}

Value builtin_coalesce(Evaluator& ev, const CallArgs& args) {
  // Arguments are evaluated left to right and the loop stops at the first non-null one, so later
  // arguments are never evaluated; with every argument null the answer is null.
  for (std::size_t i = 0; i < args.size(); ++i) {
    Value v = eval_arg(ev, args, i);
    if (!v.is_null()) return v;
  }
  return Value();
}

Value builtin_empty(Evaluator& ev, const CallArgs& args) {
  return Value::boolean(is_empty_value(eval_arg(ev, args, 0)));
}

Value builtin_present(Evaluator& ev, const CallArgs& args) {
  return Value::boolean(!is_empty_value(eval_arg(ev, args, 0)));
}

Value builtin_selected(Evaluator& ev, const CallArgs& args) {
  const Value value = eval_arg(ev, args, 0);
  // A null selection holds nothing: false is answered before the option is evaluated.
  if (value.is_null()) return Value::boolean(false);
  const ValueVec* elements = value.if_array();
  if (!elements) {
    ev.type_error("selected", "array", value.type_name());
    return Value();
  }
  // The option is evaluated once, after the array check, and compared with each element in turn.
  const Value option = eval_arg(ev, args, 1);
  for (const Value& element : *elements) {
    // Each element compared counts its step, as each element `in` compares does.
    if (!ev.charge_steps(kAggregateElementSteps)) return Value();
    const Value same = ev.eval_equality(element, option);
    // eval_equality may answer something other than a boolean; only a boolean true counts as a
    // match.
    if (same.kind() == ValueKind::Boolean && same.as_boolean()) return Value::boolean(true);
  }
  return Value::boolean(false);
}

Value builtin_is_number(Evaluator& ev, const CallArgs& args) {
  return has_kind(ev, args, ValueKind::Number);
}

Value builtin_is_string(Evaluator& ev, const CallArgs& args) {
  return has_kind(ev, args, ValueKind::String);
}

Value builtin_is_date(Evaluator& ev, const CallArgs& args) {
  return has_kind(ev, args, ValueKind::Date);
}

Value builtin_is_null(Evaluator& ev, const CallArgs& args) {
  return has_kind(ev, args, ValueKind::Null);
}

Value builtin_type_of(Evaluator& ev, const CallArgs& args) {
  return Value::string(std::string(eval_arg(ev, args, 0).type_name()));
}

Value builtin_number(Evaluator& ev, const CallArgs& args) {
  const Value v = eval_arg(ev, args, 0);
  switch (v.kind()) {
    case ValueKind::Null:
    case ValueKind::Number:
      return v;
    case ValueKind::Boolean:
      // true reads 1 and false reads 0.
      return Value::number(Decimal::from_i64(v.as_boolean() ? 1 : 0));
    case ValueKind::String: {
      const std::string_view text = v.as_string();
      // Reading the number scans all of the text, as a text builtin does.
      if (!charge_text_work(ev, text.size())) return Value();
      // Surrounding white space is dropped first, so " 12.5 " reads 12.5; the error shows only an
      // excerpt of the text.
      const auto parsed = parse_decimal(qv::platform::trim_white_space(text));
      if (!parsed) {
        ev.push_error(
            fmt::format("number: cannot parse '{}'", qv::platform::message_excerpt(text)));
        return Value();
      }
      return Value::number(*parsed);
    }
    default:
      ev.type_error("number", "number, string, boolean, or null", v.type_name());
      return Value();
  }
}

Value builtin_string(Evaluator& ev, const CallArgs& args) {
  const Value v = eval_arg(ev, args, 0);
  switch (v.kind()) {
    case ValueKind::Null:
      return Value::string(std::string());
    case ValueKind::String:
      return v;
    default: {
      // Writing the text walks the whole value: counted as a text builtin counts what it writes,
      // by the value's charged size (sized no further than the steps left can pay for).
      const std::uint64_t room = ev.step_room();
      // Caps room * kTextBytesPerStep at kUnlimitedBudget: when room is past kUnlimitedBudget /
      // kTextBytesPerStep the product could overflow, so the limit is the budget itself.
      const std::uint64_t limit =
          room > kUnlimitedBudget / kTextBytesPerStep ? kUnlimitedBudget : room * kTextBytesPerStep;
      if (!charge_text_work(ev, Evaluator::value_alloc_size(v, limit))) return Value();
      return built_text(ev, v.fmt());
    }
  }
}

Value builtin_boolean(Evaluator& ev, const CallArgs& args) {
  const Value v = eval_arg(ev, args, 0);
  switch (v.kind()) {
    case ValueKind::Null:
      return Value::boolean(false);
    case ValueKind::Boolean:
      return v;
    case ValueKind::Number:
      // Any non-zero number, negative ones included, is true.
      return Value::boolean(!v.as_number().is_zero());
    case ValueKind::String: {
      const std::string_view text = v.as_string();
      // Only the exact texts "true" and "false" convert; "True", "1" or "" are errors.
      if (text == "true") return Value::boolean(true);
      if (text == "false") return Value::boolean(false);
      ev.push_error(
          fmt::format("boolean: cannot convert '{}'", qv::platform::message_excerpt(text)));
      return Value();
    }
    default:
      ev.type_error("boolean", "boolean, number, string, or null", v.type_name());
      return Value();
  }
}

Value builtin_date(Evaluator& ev, const CallArgs& args) {
  const Value v = eval_arg(ev, args, 0);
  switch (v.kind()) {
    case ValueKind::Null:
    case ValueKind::Date:
      return v;
    case ValueKind::String: {
      // The text is copied and read whole, as a text builtin's is.
      if (!charge_text_work(ev, v.as_string().size())) return Value();
      // The parsers read date literals, which start with "@", so the text is prefixed; the
      // date-only form is tried before the date-with-time form.
      std::string literal = "@";
      literal += v.as_string();
      if (const auto d = parse_date_literal(literal)) return Value::date(*d);
      if (const auto dt = parse_datetime_literal(literal)) return Value::date(*dt);
      ev.push_error(
          fmt::format("date: cannot parse '{}'", qv::platform::message_excerpt(v.as_string())));
      return Value();
    }
    default:
      ev.type_error("date", "date or string", v.type_name());
      return Value();
  }
}

}  // namespace zux::builtins
