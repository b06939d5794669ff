#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* extract_deps(PyObject*, const Args&) { return not_implemented("extract_deps"); }

}  // namespace quorvane::py::fn
