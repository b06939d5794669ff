#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* rewrite_zux_for_assembly(PyObject*, const Args&) { return not_implemented("rewrite_zux_for_assembly"); }

}  // namespace quorvane::py::fn
