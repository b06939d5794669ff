// The result dicts of the expression functions that return more than a value:
// `eval_zux_detailed` gives {"value", "diagnostics"} and `eval_zux_with_trace` gives
// {"value", "diagnostics", "trace"}, the keys in that order.
//
// The parts are made in key order, each only once everything before it was made, so the first
// failure (the interpreter's exception, already set) ends the building and nothing made survives
// it. Users: the bodies of `eval_zux_detailed` and `eval_zux_with_trace`.
#pragma once

#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/py/python.h"
#include "zux/error.h"

namespace quorvane::py {

// A new reference to the dict of `value` (a new reference, taken over; nullptr when making it
// failed, with the exception set), the Python form of `diagnostics` and, when `trace` is given,
// the Python form of the trace; or nullptr with the exception set.
PyObject* eval_result_dict(PyObject* value, const std::vector<zux::Diagnostic>& diagnostics,
                           const boost::json::value* trace = nullptr);

}  // namespace quorvane::py
