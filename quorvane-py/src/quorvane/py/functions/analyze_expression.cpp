#include <cstddef>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/functions.h"
#include "quorvane/zux_analysis.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kExpression,
};

}  // namespace

PyObject* analyze_expression(PyObject*, const Args& args) {
  return json_to_py(analysis_to_json(quorvane::analyze_expression(args.str(kExpression))));
}

}  // namespace quorvane::py::fn
