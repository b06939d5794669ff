#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* parse_registry(PyObject*, const Args&) { return not_implemented("parse_registry"); }

}  // namespace quorvane::py::fn
