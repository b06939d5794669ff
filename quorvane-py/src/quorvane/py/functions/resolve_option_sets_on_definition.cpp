#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* resolve_option_sets_on_definition(PyObject*, const Args&) { return not_implemented("resolve_option_sets_on_definition"); }

}  // namespace quorvane::py::fn
