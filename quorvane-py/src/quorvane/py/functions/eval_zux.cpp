#include <cstddef>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert_value.h"
#include "quorvane/py/parse_helpers.h"
#include "quorvane/py/functions.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kExpression,
  kFields,
};

}  // namespace

// Parse, convert the fields, evaluate against the field-map host with the fixed now, and return
// the value untagged; the diagnostics are dropped (an error shows only as None).
PyObject* eval_zux(PyObject*, const Args& args) {
  std::optional<zux::Expr> expr = parse_or_value_error(args.str(kExpression));
  if (!expr) return nullptr;
  zux::ObjectMap fields;
  if (args.present(kFields)) {
    std::optional<zux::ObjectMap> converted = fields_dict_to_object(args.obj(kFields));
    if (!converted) return note_argument(args, kFields);
    fields = std::move(*converted);
  }
  const zux::FieldMapHost host(std::move(fields), zux::fixed_eval_now());
  const zux::EvalOutcome outcome = zux::evaluate(*expr, host);
  return value_to_py(outcome.value);
}

}  // namespace quorvane::py::fn
