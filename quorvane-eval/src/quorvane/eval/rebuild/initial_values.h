// The values map and the phases between reading the inputs and the first recalculation: data
// flattening, seeding from instances and initial values (repeat expansion, which runs between
// them, is expand_repeats.h); and, after validation, the collectors of non-relevant, required
// and readonly state.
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

// Adds "{path}[{i}].{member}" for every member of every element of `value` when it is a list
// of rows (a non-empty list at the path of one of `groups`' repeatable groups), and so on for the
// lists of inner groups among the members.
void flatten_data(ValuesMap& values, std::string_view path, const boost::json::value& value,
                  const ContainerGroups& groups);

// A plain group's object sent inside a row (`{"kids": [{"doctor": {"phone": "1"}}]}`, or
// `{"kids[0].doctor": {...}}`) reads as the flat paths a caller could have sent
// ("kids[0].doctor.phone"), as `open_group_objects` (inputs.h) reads one outside rows: every
// member, nested plain groups' objects opened in turn and a list of rows flattened, is added
// after the object's own entry unless the values map holds its path already (a flat path sent
// beside the object wins). The object's entry stays, as sent. With `opened`, the path of every
// object opened is added to it. Iterative.
void open_row_group_objects(ValuesMap& values, const ContainerGroups& container_groups,
                            const boost::json::value& definition,
                            std::unordered_set<std::string>* opened = nullptr);

// The values map of the data: every member under its own name, then the paths of the members of
// the lists of rows among them (the Definition's repeatable groups, `groups`). A group's object in
// a row that the data also sent by the row's path is one object: the one sent by its path keeps
// its members, the row's adds the others.
// Without groups, no list is opened.
ValuesMap build_values_map(const boost::json::object& data,
                           const ContainerGroups& groups = ContainerGroups());
// The same, taking the data object over (no copy of its members). The map keeps its storage.
ValuesMap build_values_map(boost::json::object&& data,
                           const ContainerGroups& groups = ContainerGroups());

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

// The data as every phase reads it, made once when the evaluation starts.
struct NormalisedData {
  // Member paths only: every list of rows and every group's object (outside rows, inside rows,
  // or sent by a row's path as `"r[0].g": {...}`) is opened into the paths of its members.
  ValuesMap values;
  // Those containers as sent (and as the flattening wrote the inner ones), in order: read by
  // nothing but the result document, which puts each back where it stood.
  ValuesMap set_aside;
  // For each entry of `set_aside`, how many entries of `values` stood before it.
  std::vector<std::size_t> set_aside_at;
  // How many rows each list held (the expansion counts rows sent by them).
  SentRowLists row_lists;
  // The plain groups whose object was sent (answered, whatever the object holds).
  std::unordered_set<std::string> sent_groups;
};

// Reads `data` into `NormalisedData`. Where a member is sent both inside a container and by its
// own path, one rule holds whatever the data's key order: a row's member takes the value of the
// list of rows; a plain group's member (outside rows or inside one) takes its flat path's value.
// Only the Definition's groups are opened, so a field's object or list value (money, a
// multiple choice) stays a value. Iterative; one visit of each member and one copy of each
// opened value.
NormalisedData normalise_sent_data(boost::json::object&& data,
                                   const boost::json::value& definition);

// Pre-population from a named instance for one item: its path, the instance's name and the path
// inside it.
void seed_item_value(std::string_view path, std::string_view instance_name,
                     std::string_view instance_path, ValuesMap& values,
                     const std::unordered_map<std::string, boost::json::value>& instances);

// What an initial value's expression reads of the rows once they exist, kept in step with the
// values as the seeding writes them: every repeatable group outside rows under its path, read
// as a calculation reads it (1-based, rows created up to minRepeat included), and for an item in
// a row what the rows around it give (its row's members under their bare keys, its inner and
// plain groups, the repeat frames). The row binding of the calculation walks serves it
// (recalculate/initial_rows.h); the driver gives it (`EvalInputs::initial_row_reads`).
class InitialRowReads {
 public:
  virtual ~InitialRowReads() = default;
  // Binds what the expression `text` (parsed: `tree`) of the item at `path` reads of the rows
  // of `values`.
  // Gives the host the expression runs in.
  virtual const zux::EvalHost& enter(const ValuesMap& values, std::string_view path,
                                     std::string_view text, const zux::Expr& tree) = 0;
  // After `path` was written in `values`.
  virtual void written(const ValuesMap& values, std::string_view path) = 0;
};

struct InitialValueScratch {
  std::vector<std::string> dirty;
  std::optional<zux::ContextHost> host;
  std::optional<std::string> now_iso;
  std::size_t max_value_depth = kMaxValueDepth;  // of a value an expression gives (stored_json)
  // Once the rows exist: the expanded item tree and its row model (borrowed), whose rows an
  // initial value's expression reads through `row_reads` (made with the host by `make_rows`).
  const std::vector<ItemNode>* nodes = nullptr;
  const RowModel* rows = nullptr;
  MakeInitialRowReads make_rows = nullptr;
  StepBudget* budget = nullptr;
  std::unique_ptr<InitialRowReads> row_reads;  // after `host`, which it binds in
  // The paths at which an initial value's expression gave a number stored as the text of its
  // exact digits (no double holds it).
  std::vector<std::string> number_texts;
};

// An item's initial value stored at its path where the data holds nothing (items are seeded in
// pre-order).
void apply_initial_value(std::string_view path, const boost::json::value& initial,
                         ValuesMap& values, zux::FunctionHost* function_host,
                         InitialValueScratch& scratch, StepBudget* budget = nullptr);

std::vector<std::string> collect_non_relevant(const std::vector<ItemNode>& nodes);

// Path to a JSON boolean, one member per node path in pre-order (where two nodes share a path,
// the later node's flag stands at the first one's position).
struct RequiredReadonly {
  boost::json::object required;
  boost::json::object readonly;
};
// The maps are built in `storage` (the memory of the result document they go into).
RequiredReadonly collect_required_readonly(const std::vector<ItemNode>& nodes,
                                           const boost::json::storage_ptr& storage = {});

std::vector<std::pair<std::string, NonRelevantBehavior>> non_relevant_behavior_list(
    const std::vector<ItemNode>& nodes, std::string_view definition_behavior);

void null_excluded_fields(const std::vector<ItemNode>& nodes, zux::ContextHost& host);

}  // namespace quorvane::eval
