// Seeding the values of an expanded tree before the first recalculation: the pre-populations
// from instances, then the initial values, outside rows and in every row, each at its own path
// where the data holds nothing. An initial value's expression reads what a calculation at its
// path reads: in a row, the row entered by the row binding (`RowBinding`, the one way every
// phase enters rows) with its text given the row (the 1-based rewrite), the groups outside rows
// from the objects' cache of the values as seeded so far.
//
// Users: the driver, once the item tree is prepared (rebuild/kept_tree.h).
#pragma once

#include <string>
#include <vector>

#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/kept_tree.h"
#include "quorvane/eval/types/values_map.h"

namespace quorvane::eval {

// Seeds `values` from `tree` (its seed lists and expanded nodes): every pre-population before
// every initial value; outside rows before inside them, each in item order, and an expression
// reads those stored before it. Gives the paths at which an initial value's number was stored
// as the text of its exact digits (no double holds it).
std::vector<std::string> seed_values(const PreparedItemTree& tree, ValuesMap& values,
                                     const EvalInputs& inputs);

}  // namespace quorvane::eval
