#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>

#include "quorvane/py/boundary.h"
#include "quorvane/py/convert.h"
#include "quorvane/py/convert_value.h"
#include "quorvane/py/eval_result.h"
#include "quorvane/py/parse_helpers.h"
#include "quorvane/py/functions.h"
#include "quorvane/py/normalize.h"
#include "qv/platform/interrupt.h"
#include "zux/error.h"
#include "zux/evaluator/core.h"
#include "zux/host.h"

namespace quorvane::py::fn {
namespace {

// Parameter positions, in the order of the function table.
enum : std::size_t {
  kExpression,
  kFields,
};

// Work of writing one trace step, in the interrupt poll's units (qv/platform/interrupt.h): a
// step's record copies its values, which may be whole arrays (a function's arguments), so the
// clock is read every sixteen steps.
constexpr std::uint64_t kTraceStepWork = qv::platform::kInterruptPollWork / 16;

}  // namespace

// As eval_zux, with a trace: returns {"value", "diagnostics", "trace"}.
PyObject* eval_zux_with_trace(PyObject*, const Args& args) {
  std::optional<zux::Expr> expr = parse_or_value_error(args.str(kExpression));
  if (!expr) return nullptr;
  zux::ObjectMap fields;
  if (args.present(kFields)) {
    std::optional<zux::ObjectMap> converted = fields_dict_to_object(args.obj(kFields));
    if (!converted) return note_argument(args, kFields);
    fields = std::move(*converted);
  }
  const zux::FieldMapHost host(std::move(fields), zux::fixed_eval_now());
  std::vector<zux::TraceStep> steps;
  zux::EvalOptions options;
  options.trace_sink = &steps;
  const zux::EvalOutcome outcome = zux::evaluate(*expr, host, options);

  // Each form of the trace is dropped as soon as the next one is built, so that no more than two
  // copies of the recorded values (and the Python objects) are alive at once: the evaluator
  // charged the trace to its alloc budget at that size.
  // The trace is flattened in place, so no step is copied. Building it polls for an interrupt
  // of the call: an interrupted call drops the trace, so the building stops there. It is built
  // in the call's arena, so that dropping it (millions of steps, each an object of values) frees
  // no value one by one.
  boost::json::value normalized = boost::json::array(call_storage());
  boost::json::array& trace = normalized.get_array();
  trace.reserve(steps.size());
  for (zux::TraceStep& step : steps) {
    if (qv::platform::interrupt_requested(kTraceStepWork)) break;
    trace.emplace_back(zux::trace_step_to_json(step, trace.storage()));
    step = zux::TraceStep{};
  }
  std::vector<zux::TraceStep>().swap(steps);
  normalize_typed_json_in_place(normalized);

  return eval_result_dict(value_to_py(outcome.value), outcome.diagnostics, &normalized);
}

}  // namespace quorvane::py::fn
