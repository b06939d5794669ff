#include <cstddef>
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/value_coerce.h"
#include "qv/platform/interrupt.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kItem,
  kDefinition,
  kValue,
  kBind,
};

}  // namespace

// Parameters: item, definition, value, bind (absent when None or left out). Converted in that
// order, so the first argument that fails to convert decides the ValueError.
PyObject* coerce_field_value(PyObject*, const Args& args) {
  const std::optional<boost::json::value> item = argument_to_json(args, kItem);
  if (!item) return nullptr;
  const std::optional<boost::json::value> definition = argument_to_json(args, kDefinition);
  if (!definition) return nullptr;
  std::optional<boost::json::value> value = argument_to_json(args, kValue);
  if (!value) return nullptr;
  std::optional<boost::json::value> bind;
  if (args.present(kBind)) {
    bind = argument_to_json(args, kBind);
    if (!bind) return nullptr;
  }
  // The converted value is the call's own: it is coerced in place, not copied (nor is the bind).
  const boost::json::value no_bind;
  const boost::json::value coerced = quorvane::coerce_field_value(*item, *definition, std::move(*value),
                                                                  bind ? *bind : no_bind);
  // An interrupted call drops its result: nothing is built from it.
  if (qv::platform::interrupt_seen()) Py_RETURN_NONE;
  return json_to_py(coerced);
}

}  // namespace quorvane::py::fn
