// The in-place form of `normalize_typed_json` (convert.h): flattens the `$type`-tagged date,
// number and money objects of a JSON value where they stand, with the same result as the copying
// form. Only tagged objects are replaced; every other value stays where it is, uncopied, so a
// result document of many plain values costs one walk and no allocation. Replacements are made
// in the value's own storage. The walk is iterative (any depth is safe) and polls for an
// interrupt of the call (qv/platform/interrupt.h): an interrupted walk stops part way, and the
// call drops the value.
//
// Users: `evaluate_def` (its result document is normalised before conversion to Python), and the
// copying `normalize_typed_json`.
#pragma once

#include <boost/json/value.hpp>

namespace quorvane::py {

void normalize_typed_json_in_place(boost::json::value& value);

}  // namespace quorvane::py
