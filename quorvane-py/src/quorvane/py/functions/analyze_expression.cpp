#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* analyze_expression(PyObject*, const Args&) { return not_implemented("analyze_expression"); }

}  // namespace quorvane::py::fn
