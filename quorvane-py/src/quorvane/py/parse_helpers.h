// Parsing for the module's expression functions: `parse_or_value_error` gives the syntax tree of
// an expression, or sets the ValueError "parse error: {message}" that the calling function raises
// unchanged (`eval_zux`, `eval_zux_with_trace`, `eval_zux_detailed`, `extract_deps`).
#pragma once

#include <optional>
#include <string_view>

#include "zux/parser.h"

namespace quorvane::py {

// The tree of `source`, or nullopt with a Python ValueError set.
std::optional<zux::Expr> parse_or_value_error(std::string_view source);

}  // namespace quorvane::py
