#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* well_known_url(PyObject*, const Args&) { return not_implemented("well_known_url"); }

}  // namespace quorvane::py::fn
