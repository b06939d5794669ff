#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* eval_zux(PyObject*, const Args&) { return not_implemented("eval_zux"); }

}  // namespace quorvane::py::fn
