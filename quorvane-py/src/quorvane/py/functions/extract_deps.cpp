#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "zux/dependencies.h"
#include "zux/parser.h"

namespace quorvane::py::fn {

PyObject* extract_deps(PyObject*, const Args& args) {
  const auto tree = zux::parse(args.str(0));
  if (!tree) return raise_error(PyExc_ValueError, tree.error().display());
  return json_to_py(zux::dependencies_to_json(zux::collect_dependencies(*tree)));
}

}  // namespace quorvane::py::fn
