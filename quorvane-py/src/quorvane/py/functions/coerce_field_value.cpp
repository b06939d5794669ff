#include <optional>

#include <boost/json/value.hpp>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/value_coerce.h"

namespace quorvane::py::fn {

// Parameters: item, definition, value, bind (absent when None or left out). Converted in that
// order, so the first argument that fails to convert decides the ValueError.
PyObject* coerce_field_value(PyObject*, const Args& args) {
  const std::optional<boost::json::value> item = py_to_json(args.obj(0));
  if (!item) return nullptr;
  const std::optional<boost::json::value> definition = py_to_json(args.obj(1));
  if (!definition) return nullptr;
  const std::optional<boost::json::value> value = py_to_json(args.obj(2));
  if (!value) return nullptr;
  std::optional<boost::json::value> bind;
  if (args.present(3)) {
    bind = py_to_json(args.obj(3));
    if (!bind) return nullptr;
  }
  return json_to_py(quorvane::coerce_field_value(*item, *definition, *value,
                                                 bind ? *bind : boost::json::value()));
}

}  // namespace quorvane::py::fn
