#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/zux_analysis.h"

namespace quorvane::py::fn {

PyObject* analyze_expression(PyObject*, const Args& args) {
  return json_to_py(analysis_to_json(quorvane::analyze_expression(args.str(0))));
}

}  // namespace quorvane::py::fn
