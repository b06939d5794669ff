#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* apply_migrations_to_response_data(PyObject*, const Args&) { return not_implemented("apply_migrations_to_response_data"); }

}  // namespace quorvane::py::fn
