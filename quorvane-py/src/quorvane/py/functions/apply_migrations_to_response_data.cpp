#include <optional>

#include <boost/json/value.hpp>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/response_migration.h"

namespace quorvane::py::fn {

// Parameters: definition, data, from_version, now_iso. The binding has already checked the two
// str parameters, so they win over a document that fails to convert; the definition converts
// before the data.
PyObject* apply_migrations_to_response_data(PyObject*, const Args& args) {
  const std::optional<boost::json::value> definition = py_to_json(args.obj(0));
  if (!definition) return nullptr;
  const std::optional<boost::json::value> data = py_to_json(args.obj(1));
  if (!data) return nullptr;
  return json_to_py(migrate_response_data(*definition, *data, args.str(2), args.str(3)));
}

}  // namespace quorvane::py::fn
