#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* execute_mapping_doc(PyObject*, const Args&) { return not_implemented("execute_mapping_doc"); }

}  // namespace quorvane::py::fn
