#include <cstddef>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/parse_helpers.h"
#include "zux/dependencies.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kExpression,
};

}  // namespace

PyObject* extract_deps(PyObject*, const Args& args) {
  const std::optional<zux::Expr> tree = parse_or_value_error(args.str(kExpression));
  if (!tree) return nullptr;
  return json_to_py(zux::dependencies_to_json(zux::collect_dependency_list(*tree)));
}

}  // namespace quorvane::py::fn
