#include "quorvane/eval/recalculate/initial_rows.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "quorvane/eval/recalculate/repeats.h"
#include "quorvane/eval/recalculate/row_binding.h"
#include "quorvane/eval/zux_json.h"
#include "zux/dependencies.h"

namespace quorvane::eval {
namespace {

class BoundRowReads final : public InitialRowReads {
 public:
  BoundRowReads(zux::ContextHost& host, const std::vector<ItemNode>& nodes, const RowModel& rows,
                const SentRowLists* lists, StepBudget* budget)
      : host_(host), nodes_(nodes), rows_(rows), lists_(lists), budget_(budget) {
    for_each_node_outside_rows(nodes_, [&](const ItemNode& node) {
      if (node.repeatable) groups_.push_back(node.path);
    });
  }

  void enter(const ValuesMap& values, std::string_view path, std::string_view text,
             const zux::Expr& tree) override {
    const bool in_row = path.find('[') != std::string_view::npos;
    if (!in_row && binding_) binding_->release();
    const Reads reads = reads_of(text, tree);
    const bool row_read = in_row && reads.rows;
    if (!reads.groups && !row_read) return;
    if (!index_) {
      index_.emplace(enumerate_repeat_instances(nodes_, values, rows_));
      objects_.count_rows_by(&rows_);
      objects_.charge_to(budget_);
    }
    if (reads.groups && groups_stale_) {
      // The binding puts its fields back first: none of them then stands in for a group.
      if (binding_) binding_->release();
      bind_groups(values);
    }
    if (!row_read) return;
    if (!binding_) {
      binding_.emplace(*index_, rows_, host_, RowBinding::RowObjects{&objects_, &values}, true);
    }
    binding_->bind(path);
    if (!binding_->refresh(text)) binding_->bind(path);
  }

  void written(const ValuesMap& values, std::string_view path) override {
    if (!index_) return;
    const boost::json::value* stored = values.if_contains(path);
    objects_.update(*index_, path, values, stored);
    if (path.find('[') != std::string_view::npos) groups_stale_ = true;
    if (binding_) binding_->written(path, stored);
  }

 private:
  // What an expression may read: `groups`, a group outside rows (a field path at, under or
  // around one's path); `rows`, what binding its rows gives (any field, since a bare name may
  // be a member of the row, the item itself, a repeat frame or a neighbour row).
  struct Reads {
    bool groups = false;
    bool rows = false;
  };
  // Read once per text.
  Reads reads_of(std::string_view text, const zux::Expr& tree) {
    const auto known = reads_.find(text);
    if (known != reads_.end()) return known->second;
    const zux::Dependencies deps = zux::collect_dependencies(tree);
    Reads reads;
    reads.rows = !deps.fields.empty() || !deps.mip_deps.empty() || deps.has_self_ref ||
                 deps.uses_prev_next;
    for (const std::string& ref : deps.context_refs) {
      std::string_view name = std::string_view(ref).substr(1);
      name = name.substr(0, name.find_first_of(".("));
      reads.rows = reads.rows || name == "index" || name == "count" || name == "current" ||
                   name == "instance";
    }
    const auto under = [](std::string_view path, std::string_view outer) {
      return path.size() > outer.size() && path.starts_with(outer) &&
             (path[outer.size()] == '.' || path[outer.size()] == '[');
    };
    for (const auto* set : {&deps.fields, &deps.mip_deps}) {
      for (const std::string& field : *set) {
        for (const std::string& group : groups_) {
          reads.groups = reads.groups || field == group || under(field, group) ||
                         under(group, field);
        }
      }
    }
    reads_.emplace(std::string(text), reads);
    return reads;
  }

  // Every group outside rows under its path, its array as the cache holds it (none: unbound).
  void bind_groups(const ValuesMap& values) {
    for (const std::string& path : groups_) {
      if (const std::optional<zux::Value>& array = objects_.group_array(*index_, path, values)) {
        host_.set_field(path, *array);
      } else {
        host_.remove_field(path);
      }
    }
    groups_stale_ = false;
  }

  zux::ContextHost& host_;
  const std::vector<ItemNode>& nodes_;
  const RowModel& rows_;
  const SentRowLists* lists_;
  StepBudget* budget_;
  std::optional<RepeatIndex> index_;
  InstanceObjects objects_;
  std::vector<std::string> groups_;  // their paths, pre-order
  bool groups_stale_ = true;  // no group is bound yet, or a row was written since
  std::unordered_map<std::string, Reads, RepeatPathHash, std::equal_to<>> reads_;
  std::optional<RowBinding> binding_;  // last: puts the host back before the rest goes
};

}  // namespace

std::unique_ptr<InitialRowReads> make_initial_row_reads(zux::ContextHost& host,
                                                        const std::vector<ItemNode>& nodes,
                                                        const RowModel& rows,
                                                        const SentRowLists* lists,
                                                        StepBudget* budget) {
  return std::make_unique<BoundRowReads>(host, nodes, rows, lists, budget);
}

}  // namespace quorvane::eval
