#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* find_registry_entry(PyObject*, const Args&) { return not_implemented("find_registry_entry"); }

}  // namespace quorvane::py::fn
