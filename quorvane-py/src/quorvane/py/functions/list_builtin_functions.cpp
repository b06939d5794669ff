#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* list_builtin_functions(PyObject*) { return not_implemented("list_builtin_functions"); }

}  // namespace quorvane::py::fn
