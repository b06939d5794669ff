#include <cstddef>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/registry_client/registry.h"
#include "quorvane/registry_client/wire_json.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kRegistry,
  kName,
  kVersionConstraint,
};

}  // namespace

// find_registry_entry(registry, name, version_constraint): the str parameters are checked by the
// binding; convert and parse the registry (a structural failure raises ValueError with its
// message; content rules are not applied), then return the chosen entry as a dict, or None.
PyObject* find_registry_entry(PyObject*, const Args& args) {
  const std::optional<boost::json::value> registry = argument_to_json(args, kRegistry);
  if (!registry) return nullptr;
  const auto document = parse_registry_document(*registry);
  if (!document) return raise_error(PyExc_ValueError, document.error().message());
  const RegistryEntry* entry =
      quorvane::find_registry_entry(*document, args.str(kName), args.str(kVersionConstraint));
  if (!entry) Py_RETURN_NONE;
  return json_to_py(registry_entry_to_json(*entry));
}

}  // namespace quorvane::py::fn
