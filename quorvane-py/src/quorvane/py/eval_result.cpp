#include "quorvane/py/eval_result.h"

#include "quorvane/py/convert.h"
#include "quorvane/py/pyref.h"

namespace quorvane::py {

PyObject* eval_result_dict(PyObject* value, const std::vector<zux::Diagnostic>& diagnostics,
                           const boost::json::value* trace) {
  // The value is built; its dict and the diagnostics join it with the collector still off, so
  // that no collection walks the whole result before the call returns.
  const CollectorPaused paused;
  PyObject* diagnostics_py = value ? json_to_py(zux::diagnostics_to_json(diagnostics)) : nullptr;
  PyObject* trace_py = diagnostics_py && trace ? json_to_py(*trace) : nullptr;
  const bool parts = diagnostics_py && (trace == nullptr || trace_py);
  PyObject* result = parts ? PyDict_New() : nullptr;
  const bool ok = result && PyDict_SetItemString(result, "value", value) == 0 &&
                  PyDict_SetItemString(result, "diagnostics", diagnostics_py) == 0 &&
                  (trace == nullptr || PyDict_SetItemString(result, "trace", trace_py) == 0);
  Py_XDECREF(value);
  Py_XDECREF(diagnostics_py);
  Py_XDECREF(trace_py);
  if (!ok) {
    Py_XDECREF(result);
    return nullptr;
  }
  return result;
}

}  // namespace quorvane::py
