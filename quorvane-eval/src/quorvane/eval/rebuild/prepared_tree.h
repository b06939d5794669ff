// The item tree of one evaluation, from the Definition to the bound and expanded tree: building
// it with its binds, repeat expansion and the per-instance rewriting of wildcard binds, or taking
// the tree this thread kept from an earlier call with the same inputs (kept_tree.h). Seeding and
// initial values still run on every call, from lists taken of the tree before expansion: the
// pre-populations outside rows before the expansion, every other pre-population and every initial
// value after it, so that an initial value reads the rows.
//
// Users: the driver (prepares and gives back), seeding (reads the lists).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/kept_tree.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/values_map.h"

namespace quorvane::eval {

SeedLists collect_seed_lists(const std::vector<ItemNode>& nodes);

struct PreparedItemTree {
  std::vector<ItemNode> nodes;
  // The rows of every group instance of `nodes`, as the expansion gave them (row_model.h).
  RowModel rows;
  // One per repeat group cut by the expansion's limits (initial_values.h).
  std::vector<EvalDiagnostic> diagnostics;
  // What seeding reads of the tree (the kept tree's lists when kept).
  const SeedLists& seed_lists() const;
  SeedLists own_seeds;
  // The rows the data sent, by the path of each repeatable group instance: read by the
  // expansion, before the rows are seeded (what MIN_REPEAT and MAX_REPEAT check, the context's
  // repeatCounts aside).
  std::unordered_map<std::string, std::uint64_t> sent_repeat_counts;
  // The thread's kept state, to be given back; null when this tree is not kept.
  std::unique_ptr<KeptItemTree> kept;
  // Not 0 while `kept`: names this tree on this thread. A later call that takes the same kept
  // tree gets the same number, and no other tree ever gets it (see lend_repeat_index).
  std::uint64_t generation = 0;

  PreparedItemTree();
  PreparedItemTree(PreparedItemTree&&) noexcept;
  PreparedItemTree& operator=(PreparedItemTree&&) noexcept;
  ~PreparedItemTree();

  // Whether `give_back_item_tree` will keep the nodes: the caller must then leave every member
  // of every node but the state flags as it is.
  bool keeps_nodes() const { return kept != nullptr; }
};

// Builds (or takes the kept) item tree of `definition`, expanded by the rows of `values` (the
// entry's, before anything is seeded), with its binds applied and the rows the data sent counted.
// Seeding follows (recalculate/seeding.h).
PreparedItemTree expand_item_tree(const boost::json::value& definition, ValuesMap& values,
                                   const EvalInputs& inputs);

// Puts the tree back into the thread's slot for the next evaluation (when it is kept); the tree is
// not read again by the caller.
void give_back_item_tree(PreparedItemTree& prepared);

}  // namespace quorvane::eval
