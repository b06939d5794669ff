#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* prepare_expression(PyObject*, const Args&) { return not_implemented("prepare_expression"); }

}  // namespace quorvane::py::fn
