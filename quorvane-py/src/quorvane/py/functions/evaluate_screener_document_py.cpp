#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"

namespace quorvane::py::fn {

PyObject* evaluate_screener_document_py(PyObject*, const Args&) { return not_implemented("evaluate_screener_document_py"); }

}  // namespace quorvane::py::fn
