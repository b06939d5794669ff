#include <cstddef>

#include "quorvane/py/boundary.h"
#include "quorvane/py/functions.h"
#include "quorvane/registry_client/registry.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kFromStatus,
  kToStatus,
};

}  // namespace

// validate_lifecycle(from_status, to_status): whether the transition is allowed; the first
// unknown word (from_status first) raises ValueError "unknown status: {}".
PyObject* validate_lifecycle(PyObject*, const Args& args) {
  const auto allowed = quorvane::validate_lifecycle(args.str(kFromStatus), args.str(kToStatus));
  if (!allowed) return raise_error(PyExc_ValueError, allowed.error());
  return PyBool_FromLong(*allowed ? 1 : 0);
}

}  // namespace quorvane::py::fn
