#include "quorvane/py/boundary.h"
#include "quorvane/py/convert_value.h"
#include "quorvane/py/parse_helpers.h"
#include "quorvane/py/functions.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"

namespace quorvane::py::fn {

// Parse, convert the fields, evaluate against the field-map host with the fixed now, and return
// the value untagged; the diagnostics are dropped (an error shows only as None).
PyObject* eval_zux(PyObject*, const Args& args) {
  std::optional<zux::Expr> expr = parse_or_value_error(args.str(0));
  if (!expr) return nullptr;
  zux::ValueMap fields;
  if (args.present(1)) {
    std::optional<zux::ValueMap> converted = fields_dict_to_map(args.obj(1));
    if (!converted) return nullptr;
    fields = std::move(*converted);
  }
  const zux::FieldMapHost host = zux::field_map_host_with_fixed_now(std::move(fields));
  const zux::EvalOutcome outcome = zux::evaluate(*expr, host);
  return value_to_py(outcome.value);
}

}  // namespace quorvane::py::fn
