#include <cstddef>

#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"
#include "quorvane/registry_client/registry.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kBaseUrl,
};

}  // namespace

// well_known_url(base_url): the registry location of a publisher; only the argument check raises.
PyObject* well_known_url(PyObject*, const Args& args) {
  const std::string url = quorvane::well_known_url(args.str(kBaseUrl));
  return PyUnicode_FromStringAndSize(url.data(), static_cast<Py_ssize_t>(url.size()));
}

}  // namespace quorvane::py::fn
