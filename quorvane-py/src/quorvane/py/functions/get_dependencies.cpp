#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* get_dependencies(PyObject*, const Args&) { return not_implemented("get_dependencies"); }

}  // namespace quorvane::py::fn
