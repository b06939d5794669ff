#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "zux/evaluator/builtins/catalog.h"

namespace quorvane::py::fn {

// One record per catalog entry, in catalog order.
PyObject* list_builtin_functions(PyObject*) { return json_to_py(zux::builtin_catalog_json()); }

}  // namespace quorvane::py::fn
