/*
 * Implements the shared reader and result helpers the builtins use. read_typed evaluates one
 * argument and keeps it only when it has the wanted kind. The text helpers turn the step and alloc
 * budgets into limits and failures. number_result strips the sign from a zero.
 */
#include "zux/evaluator/builtins/typed_args.h"

#include <cstdint>
#include <limits>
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

bool charge_text_work(Evaluator& ev, std::uint64_t bytes) {
  // Integer division, so fewer than four bytes charge nothing and ten bytes charge two steps.
  return ev.charge_steps(bytes / kTextBytesPerStep);
}

Value text_too_long(Evaluator& ev, std::string_view fn_name) {
  ev.push_error(
      fmt::format("{}: result too long", fn_name));
  return Value();
}

std::size_t built_text_limit(const Evaluator& ev, std::size_t input_bytes) {
  if (!ev.alloc_limited()) return text_limit(input_bytes);
  const std::uint64_t room = ev.alloc_room();
  // Clamps the 64-bit room so a narrower size_t cannot truncate it.
  return room > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                         : static_cast<std::size_t>(room);
}

Value built_text_too_long(Evaluator& ev, std::string_view fn_name) {
  if (!ev.alloc_limited()) return text_too_long(ev, fn_name);
  // One byte more than the room: the charge of a text that would not have fit.
  ev.charge_alloc(ev.alloc_room() + 1);
  return Value();
}

Value built_text(Evaluator& ev, std::string text) {
  Value v = Value::string(std::move(text));
  // When the charge fails, the built string is dropped and null is returned.
  return ev.charge_built(v) ? v : Value();
}

// abs() turns a negative zero into plain zero.
Value number_result(const Decimal& d) { return Value::number(d.is_zero() ? d.abs() : d); }

}  // namespace zux::builtins
