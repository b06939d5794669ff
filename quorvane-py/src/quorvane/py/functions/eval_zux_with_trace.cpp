#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* eval_zux_with_trace(PyObject*, const Args&) { return not_implemented("eval_zux_with_trace"); }

}  // namespace quorvane::py::fn
