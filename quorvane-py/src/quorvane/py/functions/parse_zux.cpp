#include <cstddef>

#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"
#include "zux/parser.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kExpression,
};

}  // namespace

// True when the expression parses; a parse error is an answer, never an exception.
PyObject* parse_zux(PyObject*, const Args& args) {
  const bool ok = zux::parse(args.str(kExpression)).has_value();
  return PyBool_FromLong(ok ? 1 : 0);
}

}  // namespace quorvane::py::fn
