#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* lint_document(PyObject*, const Args&) { return not_implemented("lint_document"); }

}  // namespace quorvane::py::fn
