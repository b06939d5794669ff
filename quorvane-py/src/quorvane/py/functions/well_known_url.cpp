#include <cstddef>

#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/pyref.h"
#include "quorvane/registry_client/registry.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kBaseUrl,
};

}  // namespace

// well_known_url(base_url): the registry location of a publisher; only the argument check raises.
// The result is the caller's str (cut before its trailing '/', which are one code point each)
// joined to the path by the interpreter: one copy of the base, where building the text in C++
// and decoding it again would take three, none of which can stop for Ctrl-C (a base of hundreds
// of megabytes took most of a second).
PyObject* well_known_url(PyObject*, const Args& args) {
  const std::string_view text = args.str(kBaseUrl);
  const std::string_view base = quorvane::well_known_base(text);
  PyObject* given = args.obj(kBaseUrl);
  Ref head(nullptr);
  if (base.size() == text.size()) {
    Py_INCREF(given);
    head.reset(given);
  } else {
    const Py_ssize_t length = PyUnicode_GetLength(given);
    if (length < 0) return nullptr;
    head.reset(PyUnicode_Substring(
        given, 0, length - static_cast<Py_ssize_t>(text.size() - base.size())));
  }
  if (!head) return nullptr;
  const Ref path(PyUnicode_FromStringAndSize(quorvane::kWellKnownPath.data(),
                                             static_cast<Py_ssize_t>(quorvane::kWellKnownPath.size())));
  if (!path) return nullptr;
  return PyUnicode_Concat(head.get(), path.get());
}

}  // namespace quorvane::py::fn
