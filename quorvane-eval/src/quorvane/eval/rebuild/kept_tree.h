// The item trees each thread keeps for its next evaluations whose inputs that decide them are
// exactly the same: the Definition's "items" and "binds" (compared member by member, in order,
// every number by kind and bits), its default currency, and what the expansion read of the values
// map (each group's stored array size, else its count from the bracketed keys). Each thread keeps
// the trees of its last two Definitions. A Definition is kept once it comes again while among the
// last two that were not kept (a fingerprint decides that, never a result), so forms that change
// on every call are not copied. A kept tree is taken out of the thread's slot for a call (a nested
// call on the same thread does not find it and builds its own) and put back after it; everything
// but the state flags the passes write is as built, and those are reset when it is taken; the row
// model the expansion filled is kept and lent with its tree. The kept trees together hold at most
// 16,384 nodes and Definitions of 262,144 JSON values and 4 MiB of text, none nested more than 64
// levels; every JSON value kept lives on the heap, never in a call's memory.
//
// Users: the preparation of a call's item tree (prepared_tree.h), which takes and gives back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/row_model.h"

namespace quorvane::eval {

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

// A thread's kept tree and the inputs it was made from. `nodes` holds the tree only while
// `has_tree`.
struct KeptItemTree {
  std::optional<boost::json::value> items;
  std::optional<boost::json::value> binds;
  std::optional<std::string> currency;
  // Of the tree before expansion.
  SeedLists seeds;
  std::vector<GroupCountRead> reads;
  bool has_tree = false;
  // The tree out for a call is the kept one (its values on the heap, no more than kKeptNodes
  // nodes), not one built for the call.
  bool taken = false;
  std::uint64_t generation = 0;  // of `nodes`, new for every tree built
  std::vector<ItemNode> nodes;
  // The rows the expansion gave the tree (kept and lent with it, as `nodes`).
  RowModel rows;
  std::vector<EvalDiagnostic> diagnostics;
  // What the tree's repeat instances charge each call's memory bound (instance_charge).
  std::uint64_t charge = 0;
  // What it holds against the bounds, which the thread's kept trees share.
  std::size_t node_count = 0;
  std::size_t value_count = 0;
  std::size_t text_bytes = 0;
};

// The kept tree made from these inputs, taken out of the thread's slot (null when none is).
std::unique_ptr<KeptItemTree> take_kept_tree(const boost::json::value* items,
                                             const boost::json::value* binds,
                                             std::optional<std::string_view> currency);

// For a Definition that no kept tree was made from: a new kept tree holding its inputs (on the
// heap) when the Definition is within the bounds and comes again while it is pending; else null,
// and the Definition is pending from now on (one of the last two not kept).
std::unique_ptr<KeptItemTree> start_kept_tree(const boost::json::value* items,
                                              const boost::json::value* binds,
                                              std::optional<std::string_view> currency);

// A number for a tree just built, never given before on this thread.
std::uint64_t new_tree_generation();

// Puts `kept` back into the thread's slot with the call's tree (`nodes` and `rows`, moved in):
// a taken tree as it came; a new one when it has at most 16,384 nodes (its Definition's values
// copied to the heap), else without its tree.
void put_back_kept_tree(std::unique_ptr<KeptItemTree> kept, std::vector<ItemNode>& nodes,
                        RowModel& rows);

}  // namespace quorvane::eval
