#include "quorvane/eval/recalculate/seeding.h"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/recalculate/row_binding.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "zux/dependencies.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

// The seeding's host, with every value of the map under its path (what was written since the
// last expression set again).
zux::ContextHost& seeding_host(const ValuesMap& values, InitialValueScratch& scratch) {
  if (!scratch.host) {
    scratch.host.emplace();
    if (scratch.now_iso) scratch.host->set_now_iso(*scratch.now_iso);
    for (const boost::json::key_value_pair& entry : values) {
      scratch.host->set_field(std::string(entry.key()), json_to_zux_untyped(entry.value()));
    }
    scratch.dirty.clear();
  } else {
    for (const std::string& written : scratch.dirty) {
      if (const boost::json::value* stored = values.if_contains(written)) {
        scratch.host->set_field(written, json_to_zux_untyped(*stored));
      }
    }
    scratch.dirty.clear();
  }
  return *scratch.host;
}


// What an initial value's expression reads of the rows of an expanded tree (`nodes`, with its
// row model `rows`), in the seeding's host. Nothing is built until an expression reads a row:
// then the repeat index of the tree and the values as they stand, which holds every item path
// of every row, so the seeding's writes (at item paths) never leave it. An item in a row has the
// rows around it entered by the row binding (its text given the row, its fields and frames bound
// when the text reads them, what a write changed bound anew); the groups outside rows read in
// step with the writes (`GroupsInStep`: one row from the objects' cache, a group read whole
// through its array). The cache's work counts to `budget`.
class SeedingRows final : public InitialRowReads {
 public:
  SeedingRows(const std::vector<ItemNode>& nodes, const RowModel& rows, StepBudget* budget)
      : nodes_(nodes), rows_(rows), budget_(budget) {}

  std::string enter(zux::ContextHost& host, const ValuesMap& values, std::string_view path,
                    std::string_view expression, bool in_row) override {
    if (!host_) {
      // Made when an expression first runs: most forms have no initial value that computes.
      host_ = &host;
      values_ = &values;
      for_each_node_outside_rows(nodes_, [&](const ItemNode& node) {
        if (node.repeatable) groups_.push_back(node.path);
      });
      groups_host_.emplace(host, rows_, RowBinding::RowObjects{&objects_, &values}, groups_);
    }
    in_row_ = in_row;
    if (!in_row) {
      if (binding_) binding_->release();
      return std::string(expression);
    }
    // In a row, the rows are entered for the text; their fields and frames are bound when the
    // text reads them (`host_for`), and only then is the repeat index they read built.
    if (!binding_) {
      binding_.emplace(rows_, host, RowBinding::RowObjects{&objects_, &values}, true);
    }
    binding_->enter(path, RowBinding::Fields::later);
    return binding_->text().of(expression);
  }

  const zux::EvalHost& host_for(std::string_view text, const zux::Expr& tree) override {
    const Reads& reads = reads_of(text, tree);
    const bool row_read = in_row_ && reads.rows;
    if (!reads.groups.any && !row_read) return *host_;
    build_index();
    groups_host_->bind_whole(reads.groups);
    if (row_read) {
      binding_->use_index(*index_);
      binding_->bind_fields();
      if (!binding_->refresh(reads.frame)) binding_->enter(binding_->text().path());
    }
    return *groups_host_;
  }

  void written(const ValuesMap& values, std::string_view path) override {
    if (!index_) return;
    const boost::json::value* stored = values.if_contains(path);
    // The cache keeps the row's object in step (or drops what the write changed), which is what
    // the groups outside rows read from next.
    objects_.update(*index_, path, values, stored);
    if (binding_) binding_->written(path, stored);
  }

 private:
  // What an expression may read: `groups`, of the groups outside rows; `rows`, what binding its
  // rows gives (any field, since a bare name may be a member of the row, the item itself, a
  // repeat frame or a neighbour row).
  struct Reads {
    GroupsInStep::Reads groups;
    bool rows = false;
    RowBinding::TextReads frame;  // what a refresh of the rows bound looks at
  };
  // Read once per text.
  const Reads& reads_of(std::string_view text, const zux::Expr& tree) {
    const auto known = reads_.find(text);
    if (known != reads_.end()) return known->second;
    const zux::Dependencies deps = zux::collect_dependencies(tree);
    Reads reads;
    reads.groups = groups_host_->reads_of(tree);
    reads.frame = RowBinding::reads_of(tree);
    reads.rows = !deps.fields.empty() || !deps.mip_deps.empty() || deps.has_self_ref ||
                 deps.uses_prev_next;
    for (const std::string& ref : deps.context_refs) {
      std::string_view name = std::string_view(ref).substr(1);
      name = name.substr(0, name.find_first_of(".("));
      reads.rows = reads.rows || name == "index" || name == "count" || name == "current" ||
                   name == "instance";
    }
    return reads_.emplace(std::string(text), std::move(reads)).first->second;
  }

  // The repeat index and the objects' cache over the values, made when first needed.
  void build_index() {
    if (index_) return;
    index_ = lend_repeat_index(nodes_, *values_, rows_);
    objects_.count_rows_by(&rows_);
    objects_.charge_to(budget_);
    groups_host_->use_index(*index_);
  }

  zux::ContextHost* host_ = nullptr;  // the seeding's, from the first `enter`
  bool in_row_ = false;               // the path entered last lies in a row
  const std::vector<ItemNode>& nodes_;
  const RowModel& rows_;
  StepBudget* budget_;
  const ValuesMap* values_ = nullptr;  // the values the seeding writes
  SharedRepeatIndex index_;  // lent, never copied: the index of a large form is large
  InstanceObjects objects_;
  std::vector<std::string> groups_;  // the repeatable groups outside rows, by path
  std::optional<GroupsInStep> groups_host_;
  std::unordered_map<std::string, Reads, RepeatPathHash, std::equal_to<>> reads_;
  std::optional<RowBinding> binding_;  // last: puts the host back before the rest goes
};

// Pre-order over the nodes inside repeatable groups' rows (the expanded tree's instances), at
// any depth.
template <typename Visit>
void for_each_node_inside_rows(const std::vector<ItemNode>& nodes, Visit&& visit) {
  // Each list's nodes, with whether they lie inside a row, walked in pre-order.
  std::vector<std::tuple<const std::vector<ItemNode>*, std::size_t, bool>> stack{
      {&nodes, 0, false}};
  while (!stack.empty()) {
    auto& [list, next, in_row] = stack.back();
    if (next >= list->size()) {
      stack.pop_back();
      continue;
    }
    const ItemNode& node = (*list)[next++];
    const bool inside = in_row;
    if (inside) visit(node);
    if (!node.children.empty()) stack.emplace_back(&node.children, 0, inside || node.repeatable);
  }
}

}  // namespace

void seed_item_value(std::string_view path, std::string_view instance_name,
                     std::string_view instance_path, ValuesMap& values,
                     const std::unordered_map<std::string, boost::json::value>& instances) {
  if (const boost::json::value* stored = values.if_contains(path); stored && !stored->is_null()) {
    return;
  }
  const boost::json::value* current = instance_value_at(instances, instance_name, instance_path);
  if (!current) return;
  if (!current->is_null()) values[path] = *current;
}

void apply_initial_value(std::string_view path, const boost::json::value& initial,
                         ValuesMap& values, zux::FunctionHost* function_host,
                         InitialValueScratch& scratch, StepBudget* budget, bool in_row) {
  if (values.contains(path)) return;
  const boost::json::string* text = initial.if_string();
  if (text && !text->empty() && (*text)[0] == '=') {
    // In a row, the expression reads its rows as a calculation there does (the row binding
    // enters them): `$lines.qty` is the row's own member, `$lines[*].qty` the column.
    zux::ContextHost& seeding = seeding_host(values, scratch);
    const std::string source =
        scratch.row_reads
            ? scratch.row_reads->enter(seeding, values, path, text->subview(1), in_row)
                          : std::string(text->subview(1));
    std::expected<zux::Expr, zux::ParseError> tree = zux::parse(source);
    if (!tree) return;
    zux::EvalOptions options;
    options.function_host = function_host;
    const zux::EvalHost& host =
        scratch.row_reads ? scratch.row_reads->host_for(source, *tree) : seeding;
    zux::EvalOutcome outcome = evaluate_within(*tree, host, options, budget);
    zux::Value kept = kept_value(std::move(outcome.value), budget);
    boost::json::value& stored = values[path];
    stored = stored_json(kept, scratch.max_value_depth);
    if (stored.is_string() && kept.if_number()) scratch.number_texts.emplace_back(path);
  } else {
    values[path] = initial;
  }
  if (scratch.host) scratch.dirty.emplace_back(path);
  if (scratch.row_reads) scratch.row_reads->written(values, path);
}

std::vector<std::string> seed_values(const PreparedItemTree& tree, ValuesMap& values,
                                     const EvalInputs& inputs) {
  const SeedLists& lists = tree.seed_lists();
  const std::vector<ItemNode>& nodes = tree.nodes;
  for (const SeedItem& seed : lists.seeds) {
    seed_item_value(seed.path, seed.instance, seed.instance_path, values, inputs.instances);
  }
  if (lists.row_seeds) {
    for_each_node_inside_rows(nodes, [&](const ItemNode& node) {
      if (node.pre_populate_instance && node.pre_populate_path) {
        seed_item_value(node.path, *node.pre_populate_instance, *node.pre_populate_path, values,
                        inputs.instances);
      }
    });
  }
  StepBudget* const budget = inputs.step_budget;
  InitialValueScratch scratch;
  scratch.now_iso = inputs.context.now_iso;
  scratch.max_value_depth = inputs.max_value_depth;
  // After the scratch, whose host it binds in: it puts the host's fields back before the host goes.
  SeedingRows rows(nodes, tree.rows, budget);
  scratch.row_reads = &rows;
  for (const InitialItem& initial : lists.initials) {
    apply_initial_value(initial.path, initial.value, values, inputs.function_host, scratch,
                        budget);
  }
  if (lists.row_seeds) {
    // What keeping one copy of each literal value charges, sized once: every row's copy of an
    // item shares the item's value.
    std::unordered_map<const boost::json::value*, std::uint64_t> charges;
    for_each_node_inside_rows(nodes, [&](const ItemNode& node) {
      if (!node.initial_value || values.contains(node.path)) return;
      // Every row holds its own copy of a literal value: each is kept by the call, and one that
      // does not fit what the call has left is not stored (its bytes are then spent).
      const boost::json::value& initial = *node.initial_value;
      const boost::json::string* text = initial.if_string();
      const bool literal = !(text && !text->empty() && (*text)[0] == '=');
      if (literal && budget != nullptr) {
        auto [charge, added] = charges.try_emplace(&initial, 0);
        if (added) charge->second = budget->keep_charge(json_to_zux_untyped(initial));
        if (!budget->keep(charge->second)) return;
      }
      apply_initial_value(node.path, *node.initial_value, values, inputs.function_host, scratch,
                          budget, true);
    });
  }
  return std::move(scratch.number_texts);
}

}  // namespace quorvane::eval
