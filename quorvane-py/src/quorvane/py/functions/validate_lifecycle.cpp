#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* validate_lifecycle(PyObject*, const Args&) { return not_implemented("validate_lifecycle"); }

}  // namespace quorvane::py::fn
