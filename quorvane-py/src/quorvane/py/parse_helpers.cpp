/*
 * Parses an expression and, on failure, passes the parse error's display text to raise_error as a
 * ValueError and returns nullopt.
 */
#include "quorvane/py/parse_helpers.h"

#include "quorvane/py/boundary.h"

namespace quorvane::py {

std::optional<zux::Expr> parse_or_value_error(std::string_view source) {
  auto tree = zux::parse(source);
  if (!tree) {
    raise_error(PyExc_ValueError, tree.error().display());
    return std::nullopt;
  }
  return std::move(*tree);
}

}  // namespace quorvane::py
