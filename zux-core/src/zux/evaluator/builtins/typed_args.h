// Typed argument reading and result building shared by the aggregate, logical, type, string and
// numeric builtins.
//
// `read_typed` is the reading rule of the builtins whose arguments have one expected kind: null
// ends the call with null and no diagnostic; a value of another kind appends the type-mismatch
// diagnostic "{name}: expected {expected}, got {type}" and ends the call with null.
//
// Builtins whose result can outgrow their inputs many times over (replacement, formatting) stop
// building once the result passes `built_text_limit`: under a finite alloc budget that is the
// room the budget has left (the budget diagnostic, and null), and only without one the fixed
// `text_limit` (the `text_too_long` diagnostic, and null). Text results are charged to the
// evaluation's alloc budget through `built_text`. Number results pass through `number_result`,
// which gives zero no sign.
//
// The text builtins count their work on the step budget before doing it (`charge_text_work`):
// one step per `kTextBytesPerStep` bytes they scan or write, besides the read charge of the
// references that gave them their arguments, so a long text searched again and again spends the
// budget as fast as it takes time.
//
// Users: aggregates.cpp, logic_types.cpp, strings.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zux/evaluator/builtins/builtins.h"

namespace zux::builtins {

// Bytes of text a builtin scans or writes per step counted: a search, a case mapping or a copy
// takes at most a few nanoseconds per byte (a search whose candidates keep almost matching, a
// case mapping), so four bytes take about what a node evaluation takes.
inline constexpr std::uint64_t kTextBytesPerStep = 4;

// Counts the work of scanning or writing `bytes` of text (`Evaluator::charge_steps`); false, after
// the budget diagnostic, when that passes the step budget (the builtin then gives null).
bool charge_text_work(Evaluator& ev, std::uint64_t bytes);

// The longest text replacement and formatting build in an evaluation without an alloc budget,
// unless their inputs are longer still: 64 MiB. Under a budget, what it has left bounds them.
inline constexpr std::size_t kMaxBuiltTextBytes = std::size_t{1} << 26;

// The length limit of a built text whose inputs take `input_bytes`: the larger of the two.
inline std::size_t text_limit(std::size_t input_bytes) {
  return input_bytes > kMaxBuiltTextBytes ? input_bytes : kMaxBuiltTextBytes;
}

// The longest text a builtin may build: what the alloc budget has room for when it is finite,
// else `text_limit(input_bytes)`.
std::size_t built_text_limit(const Evaluator& ev, std::size_t input_bytes);

// The failure of a text that would pass `built_text_limit`: "budget exceeded (alloc)" under a
// finite budget (which is then exhausted), else "{fn_name}: result too long". Gives null.
Value built_text_too_long(Evaluator& ev, std::string_view fn_name);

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
