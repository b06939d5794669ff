#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* detect_type(PyObject*, const Args&) { return not_implemented("detect_type"); }

}  // namespace quorvane::py::fn
