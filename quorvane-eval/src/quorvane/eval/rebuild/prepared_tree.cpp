#include "quorvane/eval/rebuild/prepared_tree.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>

#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/kept_tree.h"
#include "quorvane/eval/rebuild/wildcard.h"

namespace quorvane::eval {

PreparedItemTree::PreparedItemTree() = default;
PreparedItemTree::PreparedItemTree(PreparedItemTree&&) noexcept = default;
PreparedItemTree& PreparedItemTree::operator=(PreparedItemTree&&) noexcept = default;
PreparedItemTree::~PreparedItemTree() = default;

const SeedLists& PreparedItemTree::seed_lists() const { return kept ? kept->seeds : own_seeds; }

namespace {

const boost::json::value* definition_member(const boost::json::value& definition,
                                            std::string_view name) {
  const boost::json::object* object = definition.if_object();
  return object ? object->if_contains(name) : nullptr;
}

std::optional<std::string_view> default_currency(const boost::json::value& definition) {
  const boost::json::value* presentation = definition_member(definition, "formPresentation");
  const boost::json::object* object = presentation ? presentation->if_object() : nullptr;
  const boost::json::value* currency = object ? object->if_contains("defaultCurrency") : nullptr;
  if (!currency || !currency->is_string()) return std::nullopt;
  return std::string_view(currency->get_string());
}

// A taken tree's nodes with the state flags as building leaves them.
void reset_state_flags(std::vector<ItemNode>& nodes) {
  for_each_node_mut(nodes, [](ItemNode& node) {
    node.relevant = true;
    node.required = false;
    node.readonly = false;
    node.was_relevant = true;
    node.walk_slot = 0;
    node.state_slot = 0;
  });
}

}  // namespace

SeedLists collect_seed_lists(const std::vector<ItemNode>& nodes) {
  SeedLists lists;
  for_each_node_outside_rows(nodes, [&](const ItemNode& node) {
    // A repeatable group's instance list enters with the data (sent_answers.h).
    if (node.pre_populate_instance && node.pre_populate_path && !node.repeatable) {
      lists.seeds.push_back(
          SeedItem{node.path, *node.pre_populate_instance, *node.pre_populate_path});
    }
    if (node.initial_value) {
      lists.initials.push_back(InitialItem{
          node.path, boost::json::value(*node.initial_value, boost::json::storage_ptr())});
    }
    if (!node.repeatable) return;
    for_each_node(node.children, [&](const ItemNode& inner) {
      lists.row_seeds = lists.row_seeds || inner.initial_value ||
                        (inner.pre_populate_instance && inner.pre_populate_path);
    });
  });
  return lists;
}

PreparedItemTree expand_item_tree(const boost::json::value& definition, ValuesMap& values,
                                   const EvalInputs& inputs) {
  PreparedItemTree out;
  const boost::json::value* items = definition_member(definition, "items");
  const boost::json::value* binds = definition_member(definition, "binds");
  const std::optional<std::string_view> currency = default_currency(definition);

  std::unique_ptr<KeptItemTree> kept = take_kept_tree(items, binds, currency);
  const bool same = kept != nullptr;
  if (same) {
    if (kept->has_tree && expansion_reads_hold(kept->reads, values, inputs.sent_row_lists)) {
      out.nodes = std::move(kept->nodes);
      kept->nodes.clear();
      out.rows = std::move(kept->rows);
      kept->rows = RowModel();
      kept->has_tree = false;
      kept->taken = true;
      reset_state_flags(out.nodes);
      out.diagnostics = kept->diagnostics;
      out.generation = kept->generation;
      if (inputs.step_budget) inputs.step_budget->keep(kept->charge);
      out.sent_repeat_counts = sent_row_counts(kept->reads);
      out.kept = std::move(kept);
      return out;
    }
    // The expansion reads other counts: the kept tree is built again below.
    kept->has_tree = false;
    kept->nodes.clear();
    kept->rows = RowModel();
  }

  const BindIndex bind_index = index_binds(binds);
  std::vector<ItemNode> nodes;
  if (items && items->is_array()) {
    nodes = build_item_tree(items->get_array(), bind_index, std::nullopt, currency, "$.items");
  }
  if (!same) {
    kept = start_kept_tree(items, binds, currency);
    if (kept) kept->seeds = collect_seed_lists(nodes);
  }
  // The lists of a Definition kept already are this same tree's.
  if (!kept) out.own_seeds = collect_seed_lists(nodes);
  std::vector<GroupCountRead> own_reads;
  std::vector<GroupCountRead>* reads = &own_reads;
  if (kept) {
    kept->reads.clear();
    reads = &kept->reads;
  }
  // What the repeat instances hold of their own is charged to the call's memory bound, once
  // (the tree holds one of each, not a kept value's copies): the nodes with their paths, then
  // the expressions rewritten for each instance, which stop where the bound does (the bound is
  // then spent, so no expression of the call runs to read a text left unwritten).
  std::uint64_t node_bytes = 0;
  out.diagnostics = expand_repeats(nodes, values, out.rows, kMaxExpandedNodes, reads, &node_bytes,
                                   inputs.sent_row_lists);
  StepBudget* const budget = inputs.step_budget;
  const std::uint64_t room = budget ? budget->room() : ~std::uint64_t{0};
  const BindRewrites rewrites =
      apply_binds(nodes, bind_index, node_bytes < room ? room - node_bytes : 0);
  const std::uint64_t charge = node_bytes + rewrites.bytes;
  if (budget) budget->keep(rewrites.cut ? ~std::uint64_t{0} : charge);
  // A tree cut short by the bound is not kept: the next call may have more room.
  if (rewrites.cut) kept.reset();
  if (kept) {
    kept->charge = charge;
    kept->taken = false;
    kept->diagnostics = out.diagnostics;
    kept->generation = new_tree_generation();
    out.generation = kept->generation;
  }
  out.sent_repeat_counts = sent_row_counts(*reads);
  out.nodes = std::move(nodes);
  out.kept = std::move(kept);
  return out;
}

void give_back_item_tree(PreparedItemTree& prepared) {
  if (!prepared.kept) return;
  put_back_kept_tree(std::move(prepared.kept), prepared.nodes, prepared.rows);
}

}  // namespace quorvane::eval
