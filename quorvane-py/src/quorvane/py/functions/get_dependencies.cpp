#include <cstddef>
#include <string>

#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"
#include "quorvane/zux_analysis.h"
#include "qv/platform/interrupt.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kExpression,
};

}  // namespace

// The referenced field paths as a new list of str, each once, in the order first met.
PyObject* get_dependencies(PyObject*, const Args& args) {
  const zux::TextSet references = dependency_list(args.str(kExpression));
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(references.size()));
  if (list == nullptr) return nullptr;
  Py_ssize_t i = 0;
  for (const std::string& reference : references) {
    // An interrupted call drops the list (its unset items are empty), so it stops here.
    if (qv::platform::interrupt_requested()) {
      Py_DECREF(list);
      return nullptr;
    }
    PyObject* text = PyUnicode_FromStringAndSize(reference.data(), static_cast<Py_ssize_t>(reference.size()));
    if (text == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, i++, text);  // steals the reference to `text`
  }
  return list;
}

}  // namespace quorvane::py::fn
