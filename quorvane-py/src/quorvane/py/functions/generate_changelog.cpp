#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* generate_changelog(PyObject*, const Args&) { return not_implemented("generate_changelog"); }

}  // namespace quorvane::py::fn
