// How an initial value's expression reads rows (`InitialRowReads`, rebuild/initial_values.h):
// through the row binding the calculation walks use, over a repeat index of the expanded tree
// and the objects' cache of the values the seeding writes.
//
// Users: the driver, which gives `make_initial_row_reads` to the seeding.
#pragma once

#include <memory>
#include <vector>

#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/initial_values.h"

namespace quorvane::eval {

// The reads of the rows of `nodes` (expanded, with their row model `rows`) in `host`. Nothing
// is built until an expression runs: then the repeat index of the tree and the values as they
// stand, which holds every item path of every row, so the seeding's writes (at item paths)
// never leave it. Every group outside rows is bound under its path from the objects' cache,
// again before an expression that names one of their keys when a row was written since; an item
// in a row has the rows around it bound (`RowBinding`, with the repeat frames), what a write
// changed bound anew when the expression may read it. The cache's work counts to `budget`.
std::unique_ptr<InitialRowReads> make_initial_row_reads(zux::ContextHost& host,
                                                        const std::vector<ItemNode>& nodes,
                                                        const RowModel& rows,
                                                        StepBudget* budget);

}  // namespace quorvane::eval
