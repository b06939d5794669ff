// The builtin dispatcher: every function-call node of an evaluation comes here with its name and
// unevaluated argument expressions.
//
// A catalog name is checked for its argument count (an arity error evaluates no argument) and
// routed to its body through the dispatch table, whose rows stand in catalog order. Any other
// name goes to the evaluation's function host (extension functions): its arguments are all
// evaluated first, an unknown name is "undefined function: {}", a null argument makes the result
// null without calling the host, and a failed call is "{}: extension function failed: {}".
// `call_builtin` never fails; every problem is a diagnostic plus null.
//
// Users: the evaluator (core.cpp) for every call node.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zux/evaluator/builtins/builtins.h"

namespace zux {

struct BuiltinRow {
  std::string_view name;
  BuiltinFn body;
  // The steps one call counts before its body runs, besides its node and the work its body
  // counts in proportion to its data (elements, digits, text bytes): the fixed work of a call
  // that takes many node evaluations' time (a locale's rules built and applied, a text
  // written), so that no builtin repeated until the step budget is spent takes longer per step
  // than node evaluations do.
  std::uint32_t steps = 0;
};

// The 74 rows, in catalog order.
std::span<const BuiltinRow> builtin_dispatch_table();

Value call_builtin(Evaluator& ev, std::string_view name, const CallArgs& args);

}  // namespace zux
