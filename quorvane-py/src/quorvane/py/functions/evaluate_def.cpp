#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* evaluate_def(PyObject*, const Args&) { return not_implemented("evaluate_def"); }

}  // namespace quorvane::py::fn
