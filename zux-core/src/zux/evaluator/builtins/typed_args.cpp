#include "zux/evaluator/builtins/typed_args.h"

#include <utility>

#include <fmt/format.h>

namespace zux::builtins {

std::optional<Value> read_typed(Evaluator& ev, const CallArgs& args, std::size_t i,
                                std::string_view fn_name, ValueKind kind,
                                std::string_view expected) {
  Value v = eval_arg(ev, args, i);
  if (v.is_null()) return std::nullopt;
  if (v.kind() != kind) {
    ev.type_error(fn_name, expected, v.type_name());
    return std::nullopt;
  }
  return v;
}

Value text_too_long(Evaluator& ev, std::string_view fn_name) {
  ev.push_error(
      fmt::format("{}: result too long", fn_name));
  return Value();
}

Value built_text(Evaluator& ev, std::string text) {
  Value v = Value::string(std::move(text));
  return ev.charge_built(v) ? v : Value();
}

Value number_result(const Decimal& d) { return Value::number(d.is_zero() ? d.abs() : d); }

}  // namespace zux::builtins
