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
};

}  // namespace

// parse_registry(registry): convert, parse (a structural failure raises ValueError with its
// message), apply the content rules, and return the summary as a new dict.
PyObject* parse_registry(PyObject*, const Args& args) {
  const std::optional<boost::json::value> registry = argument_to_json(args, kRegistry);
  if (!registry) return nullptr;
  const auto document = parse_registry_document(*registry);
  if (!document) return raise_error(PyExc_ValueError, document.error().message());
  const std::vector<std::string> issues = registry_validation_issues(*document);
  return json_to_py(registry_summary_to_json(*document, issues));
}

}  // namespace quorvane::py::fn
