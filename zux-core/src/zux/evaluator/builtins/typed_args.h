// Typed argument reading and result building shared by the aggregate, logical, type, string and
// numeric builtins.
//
// `read_typed` is the reading rule of the builtins whose arguments have one expected kind: null
// ends the call with null and no diagnostic; a value of another kind appends the type-mismatch
// diagnostic "{name}: expected {expected}, got {type}" and ends the call with null.
//
// Builtins whose result can outgrow their inputs many times over (replacement, formatting) stop
// at `text_limit` with the `text_too_long` diagnostic and null. Text results are charged to the
// evaluation's alloc budget through `built_text`. Number results pass through `number_result`,
// which gives zero no sign.
//
// Users: aggregates.cpp, logic_types.cpp, strings.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zux/evaluator/builtins/builtins.h"

namespace zux::builtins {

// The longest text replacement and formatting build, unless their inputs are longer still: 64 MiB.
inline constexpr std::size_t kMaxBuiltTextBytes = std::size_t{1} << 26;

// The length limit of a built text whose inputs take `input_bytes`: the larger of the two.
inline std::size_t text_limit(std::size_t input_bytes) {
  return input_bytes > kMaxBuiltTextBytes ? input_bytes : kMaxBuiltTextBytes;
}

// Argument i when it is of `kind`; nothing when it is null (no diagnostic) or of another kind
// (after the type-mismatch diagnostic of `fn_name` with `expected`).
std::optional<Value> read_typed(Evaluator& ev, const CallArgs& args, std::size_t i,
                                std::string_view fn_name, ValueKind kind,
                                std::string_view expected);

// The diagnostic of a text result that would pass its limit; gives null.
Value text_too_long(Evaluator& ev, std::string_view fn_name);

// `text` as a string value, charged to the alloc budget; null when the budget is exhausted.
Value built_text(Evaluator& ev, std::string text);

// A number value; a zero result carries no sign.
Value number_result(const Decimal& d);

}  // namespace zux::builtins
