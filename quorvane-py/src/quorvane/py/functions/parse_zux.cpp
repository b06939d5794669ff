#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* parse_zux(PyObject*, const Args&) { return not_implemented("parse_zux"); }

}  // namespace quorvane::py::fn
