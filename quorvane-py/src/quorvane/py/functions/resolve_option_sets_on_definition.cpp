#include <cstddef>
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/value_coerce.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kDefinition,
};

}  // namespace

// Parameter: definition. The caller's object is never changed: the converted copy is rewritten.
// A Definition whose inlining would copy too much raises ValueError with the service's message.
PyObject* resolve_option_sets_on_definition(PyObject*, const Args& args) {
  std::optional<boost::json::value> definition = argument_to_json(args, kDefinition);
  if (!definition) return nullptr;
  const auto resolved = resolve_option_sets(std::move(*definition));
  if (!resolved) return raise_error(PyExc_ValueError, resolved.error());
  return json_to_py(*resolved);
}

}  // namespace quorvane::py::fn
