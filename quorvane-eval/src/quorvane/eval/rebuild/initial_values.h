// Seeding the values map between reading the inputs and the first recalculation: from instances
// and from initial values (the entry, rebuild/sent_answers.h, and the repeat expansion,
// expand_repeats.h, run before it); and, after validation, the collector of required and
// readonly state.
//
// The values map keeps insertion order (`ValuesMap`), so where two writers land on one path the
// later one in document order wins. Every walk over the tree and the data is iterative.
//
// Users: the driver, the kept item trees, revalidation (null_excluded_fields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/eval/eval_json.h"
#include "quorvane/eval/inputs.h"
#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/types/values_map.h"
#include "zux/host.h"

namespace quorvane::eval {

// Pre-order over the nodes outside every repeatable group's rows: a repeatable group is
// visited, its rows are not. Iterative.
template <typename Visit>
void for_each_node_outside_rows(const std::vector<ItemNode>& nodes, Visit&& visit) {
  std::vector<std::pair<const std::vector<ItemNode>*, std::size_t>> stack{{&nodes, 0}};
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next >= list->size()) {
      stack.pop_back();
      continue;
    }
    const ItemNode& node = (*list)[next++];
    visit(node);
    if (!node.repeatable && !node.children.empty()) stack.emplace_back(&node.children, 0);
  }
}

// Pre-population from a named instance for one item: its path, the instance's name and the path
// inside it.
void seed_item_value(std::string_view path, std::string_view instance_name,
                     std::string_view instance_path, ValuesMap& values,
                     const std::unordered_map<std::string, boost::json::value>& instances);

// What an initial value's expression reads of the rows once they exist, kept in step with the
// values as the seeding writes them: every repeatable group outside rows under its path, read
// as a calculation reads it (1-based, rows created up to minRepeat included), and for an item in
// a row what the rows around it give (its row's members under their bare keys, its inner and
// plain groups, the repeat frames). The seeding (recalculate/seeding.h) gives one, made over the
// row binding of the calculation walks.
class InitialRowReads {
 public:
  virtual ~InitialRowReads() = default;
  // Binds in `host` what the expression `text` (parsed: `tree`) of the item at `path` reads of
  // the rows of `values`, and gives the host the expression runs in.
  virtual const zux::EvalHost& enter(zux::ContextHost& host, const ValuesMap& values,
                                     std::string_view path, std::string_view text,
                                     const zux::Expr& tree) = 0;
  // After `path` was written in `values`.
  virtual void written(const ValuesMap& values, std::string_view path) = 0;
};

struct InitialValueScratch {
  std::vector<std::string> dirty;
  std::optional<zux::ContextHost> host;
  std::optional<std::string> now_iso;
  std::size_t max_value_depth = kMaxValueDepth;  // of a value an expression gives (stored_json)
  // What an expression reads of the rows (borrowed; null: no rows are read).
  InitialRowReads* row_reads = nullptr;
  // The paths at which an initial value's expression gave a number stored as the text of its
  // exact digits (no double holds it).
  std::vector<std::string> number_texts;
};

// An item's initial value stored at its path where the data holds nothing (items are seeded in
// pre-order).
void apply_initial_value(std::string_view path, const boost::json::value& initial,
                         ValuesMap& values, zux::FunctionHost* function_host,
                         InitialValueScratch& scratch, StepBudget* budget = nullptr);

// Path to a JSON boolean, one member per node path in pre-order (where two nodes share a path,
// the later node's flag stands at the first one's position).
struct RequiredReadonly {
  boost::json::object required;
  boost::json::object readonly;
};
// The maps are built in `storage` (the memory of the result document they go into).
RequiredReadonly collect_required_readonly(const std::vector<ItemNode>& nodes,
                                           const boost::json::storage_ptr& storage = {});

}  // namespace quorvane::eval
