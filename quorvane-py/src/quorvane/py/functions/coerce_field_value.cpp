#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* coerce_field_value(PyObject*, const Args&) { return not_implemented("coerce_field_value"); }

}  // namespace quorvane::py::fn
