// The item tree of one evaluation, from the Definition to the bound and expanded tree: building
// it with its binds, seeding the values map from instances and initial values, repeat expansion
// and the per-instance rewriting of wildcard binds.
//
// Each thread keeps the trees of its last two Definitions for the next evaluations whose inputs
// that decide them are exactly the same: the Definition's "items" and "binds" (compared member by
// member, in order, every number by kind and bits), its default currency, and what the
// expansion read of the values map (each group's stored array size, else its count from the
// bracketed keys). A Definition is kept once it comes again while among the last two that were
// not kept (a fingerprint decides that, never a result), so forms that change on every call are
// not copied. Seeding and initial values still run on every call, from lists taken of the tree
// before expansion: the pre-populations outside rows before the expansion, every other
// pre-population and every initial value after it, so that an initial value reads the rows. A kept tree is taken out of the thread's slot for the call (a nested call on
// the same thread does not find it and builds its own) and put back by `give_back_item_tree`;
// everything but the state flags the passes write is as built, and those are reset when it is
// taken; the row model the expansion filled is kept and lent with its tree. The kept trees
// together hold at most 16,384 nodes and Definitions of 262,144 JSON values and 4 MiB of text,
// none nested more than 64 levels; every JSON value kept lives on the heap, never in a call's
// memory.
//
// Users: the driver.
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
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/values_map.h"

namespace quorvane::eval {

struct KeptItemTree;

// What seeding reads of a tree before expansion, in pre-order: the items outside rows with a
// pre-population (a repeatable group's aside: its list enters with the data) and with an initial
// value, and whether some item inside a row has either (the rows are seeded one by one).
struct SeedItem {
  std::string path;
  std::string instance;
  std::string instance_path;
};
struct InitialItem {
  std::string path;
  boost::json::value value;  // on the heap
};
struct SeedLists {
  std::vector<SeedItem> seeds;
  std::vector<InitialItem> initials;
  bool row_seeds = false;
};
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
