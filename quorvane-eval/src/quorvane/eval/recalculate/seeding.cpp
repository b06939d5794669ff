#include "quorvane/eval/recalculate/seeding.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quorvane/eval/recalculate/repeats.h"
#include "quorvane/eval/recalculate/row_binding.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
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


// The host an initial value's expression runs in once rows exist: the seeding's host, with the
// repeatable groups outside rows read from the objects' cache. A row of a group read by its index
// (`$lines[3].qty`, what the 1-based rewrite makes of a row's own `$lines.qty`) is its object
// as the cache holds it now, kept in step with every write, so that reading one row costs the
// row, not the group; the whole group (`count($lines)`, `$lines[*].qty`) is its array, bound in
// the host again only when a write left it behind.
class GroupReadsHost final : public zux::EvalHost {
 public:
  // The group arrays are bound by `bind(group)`; a group not bound (or bound before a write)
  // is read through `row(group, index)` when one row of it is read.
  struct Rows {
    virtual ~Rows() = default;
    // Whether `name` is a repeatable group outside rows.
    virtual bool is_group(std::string_view name) const = 0;
    // Whether the group `name` stands bound in the host as its array is now.
    virtual bool is_bound(std::string_view name) const = 0;
    // Binds the group `name` in the host when it is one and its array is behind the writes.
    virtual void bind(std::string_view name) = 0;
    // The row `index` (0-based) of the group `name`, or null when it has none.
    virtual const zux::Value* row(std::string_view name, std::uint64_t index) = 0;
  };
  GroupReadsHost(zux::ContextHost& base, Rows& rows) : base_(base), rows_(rows) {}

  zux::Value resolve_field(zux::PathSegments segments) const override {
    if (!segments.empty()) {
      const std::string_view first = segments.front();
      const std::size_t open = first.find('[');
      if (open != std::string_view::npos) {
        if (std::optional<zux::Value> read = read_row(segments)) return std::move(*read);
      }
      // Any other read of a group (`$lines`, `$h[1].inc[*].amt`) reads its array, as a
      // calculation does.
      rows_.bind(first.substr(0, open));
    }
    return base_.resolve_field(segments);
  }
  zux::Value resolve_field_part(zux::PathSegments segments, std::uint64_t index,
                                std::optional<std::string_view> member) const override {
    if (segments.size() == 1) rows_.bind(segments.front());
    return base_.resolve_field_part(segments, index, member);
  }
  const zux::Value* lend_field(zux::PathSegments segments) const override {
    if (segments.size() == 1) rows_.bind(segments.front());
    return base_.lend_field(segments);
  }
  const zux::Value* lend_field_part(zux::PathSegments segments, std::uint64_t index,
                                    std::optional<std::string_view> member) const override {
    // One row of a group is read as "{group}[{index}]" (`resolve_field` above) when the host
    // lends null here: the group's array is not made for it, unless it stands bound.
    if (segments.size() == 1 && rows_.is_group(segments.front()) &&
        !rows_.is_bound(segments.front())) {
      return &null_;
    }
    return base_.lend_field_part(segments, index, member);
  }
  zux::Value resolve_context(std::string_view name, std::optional<std::string_view> argument,
                             zux::PathSegments segments) const override {
    return base_.resolve_context(name, argument, segments);
  }
  bool valid(zux::PathSegments segments) const override { return base_.valid(segments); }
  bool relevant(zux::PathSegments segments) const override { return base_.relevant(segments); }
  bool readonly(zux::PathSegments segments) const override { return base_.readonly(segments); }
  bool required(zux::PathSegments segments) const override { return base_.required(segments); }
  zux::Value prev() const override { return base_.prev(); }
  zux::Value next() const override { return base_.next(); }
  zux::Value parent() const override { return base_.parent(); }
  std::expected<zux::DateValue, zux::TimezoneContextError> today() const override {
    return base_.today();
  }
  std::expected<zux::DateValue, zux::TimezoneContextError> now() const override {
    return base_.now();
  }
  std::optional<std::string> locale() const override { return base_.locale(); }
  std::optional<std::string> format_pattern(std::string_view style) const override {
    return base_.format_pattern(style);
  }
  zux::Value runtime_meta(std::string_view key) const override { return base_.runtime_meta(key); }

 private:
  // "{group}[{n}]" (1-based, as expressions count rows) followed by member names, each of which
  // may carry indexes of its own ("s[2]"): the row's object from the cache, then the members.
  // None when the first segment names no row of a group outside rows, or a later one holds
  // anything but a member's name and row numbers (`inc[*]`): the group's array is read then.
  std::optional<zux::Value> read_row(zux::PathSegments segments) const {
    for (std::size_t i = 1; i < segments.size(); ++i) {
      const std::string_view step = segments[i];
      for (std::size_t from = step.find('['); from != std::string_view::npos;
           from = step.find('[', from + 1)) {
        const std::size_t end = step.find(']', from);
        if (end == std::string_view::npos ||
            !parse_unsigned_decimal(step.substr(from + 1, end - from - 1))) {
          return std::nullopt;
        }
      }
    }
    const std::string_view first = segments.front();
    const std::size_t open = first.find('[');
    const std::size_t close = first.find(']', open);
    if (close != first.size() - 1) return std::nullopt;
    const std::optional<std::uint64_t> number =
        parse_unsigned_decimal(first.substr(open + 1, close - open - 1));
    if (!number) return std::nullopt;
    const std::string_view group = first.substr(0, open);
    if (!rows_.is_group(group)) return std::nullopt;
    const zux::Value* at = *number == 0 ? nullptr : rows_.row(group, *number - 1);
    if (!at) return zux::Value();
    for (std::size_t i = 1; i < segments.size() && at; ++i) {
      // A member's name, then the rows its indexes pick ("s[2]", "m[1][3]").
      const std::string_view step = segments[i];
      const std::size_t open_at = step.find('[');
      const zux::ObjectMap* object = at->if_object();
      at = object ? object->get(step.substr(0, open_at)) : nullptr;
      for (std::size_t from = open_at; at && from != std::string_view::npos;
           from = step.find('[', from)) {
        const std::size_t end = step.find(']', from);
        if (end == std::string_view::npos) return zux::Value();
        const std::optional<std::uint64_t> index =
            parse_unsigned_decimal(step.substr(from + 1, end - from - 1));
        const zux::ValueVec* elements = at->if_array();
        at = index && *index >= 1 && elements && *index <= elements->size()
                 ? &(*elements)[static_cast<std::size_t>(*index - 1)]
                 : nullptr;
        from = end;
      }
    }
    return at ? *at : zux::Value();
  }

  zux::ContextHost& base_;
  Rows& rows_;
  const zux::Value null_;
};

// What an initial value's expression reads of the rows of an expanded tree (`nodes`, with its
// row model `rows`), in the seeding's host. Nothing is built until an expression runs: then the
// repeat index of the tree and the values as they stand, which holds every item path of every
// row, so the seeding's writes (at item paths) never leave it. An item in a row has the rows
// around it bound (`RowBinding`, with the repeat frames), what a write changed bound anew when
// the expression may read it; the groups outside rows are read through `GroupReadsHost`. The
// cache's work counts to `budget`.
class BoundRowReads final : public InitialRowReads, public GroupReadsHost::Rows {
 public:
  BoundRowReads(const std::vector<ItemNode>& nodes, const RowModel& rows, StepBudget* budget)
      : nodes_(nodes), rows_(rows), budget_(budget) {}

  std::string enter(zux::ContextHost& host, const ValuesMap& values, std::string_view path,
                    std::string_view expression) override {
    if (!host_) {
      // Made when an expression first runs: most forms have no initial value that computes.
      host_ = &host;
      reads_host_.emplace(host, *this);
      for_each_node_outside_rows(nodes_, [&](const ItemNode& node) {
        if (node.repeatable) groups_.insert(node.path);
      });
    }
    values_ = &values;
    in_row_ = path.find('[') != std::string_view::npos;
    if (!in_row_) {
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
    if (!reads.groups && !row_read) return *host_;
    build_index();
    // A group read through a wildcard (`$h[1].inc[*].amt`, `$h[*].x`) is read from its array,
    // bound before the expression runs.
    for (const std::string& group : reads.whole) bind(group);
    if (row_read) {
      binding_->use_index(*index_);
      binding_->bind_fields();
      if (!binding_->refresh(text)) binding_->enter(binding_->text().path());
    }
    return *reads_host_;
  }

  void written(const ValuesMap& values, std::string_view path) override {
    if (!index_) return;
    const boost::json::value* stored = values.if_contains(path);
    objects_.update(*index_, path, values, stored);
    if (const std::size_t open = path.find('['); open != std::string_view::npos) {
      if (const auto found = current_.find(path.substr(0, open)); found != current_.end()) {
        current_.erase(found);
      }
    }
    if (binding_) binding_->written(path, stored);
  }

  bool is_group(std::string_view name) const override { return groups_.contains(name); }
  bool is_bound(std::string_view name) const override { return current_.contains(name); }

  void bind(std::string_view name) override {
    if (!index_ || !groups_.contains(name) || current_.contains(name)) return;
    // Bound by the one binder of group arrays, as for a calculation (a group that reads null,
    // left out with no rows, reads what the host holds at its path: a value sent there).
    const std::string path(name);
    objects_.bind_group_arrays(*index_, *values_, std::span<const std::string>(&path, 1), *host_);
    current_.insert(path);
  }

  const zux::Value* row(std::string_view name, std::uint64_t index) override {
    if (!index_ || !groups_.contains(name)) return nullptr;
    const std::optional<std::uint64_t> count = rows_.rows(name);
    if (!count || index >= *count) return nullptr;
    return &objects_.object(*index_, name, index, *values_);
  }

 private:
  // What an expression may read: `groups`, a group outside rows (a field path at, under or
  // around one's path); `rows`, what binding its rows gives (any field, since a bare name may
  // be a member of the row, the item itself, a repeat frame or a neighbour row).
  struct Reads {
    bool groups = false;
    bool rows = false;
    std::vector<std::string> whole;  // the groups read through a wildcard
  };
  // Read once per text.
  const Reads& reads_of(std::string_view text, const zux::Expr& tree) {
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
        if (field.find("[*]") == std::string::npos) continue;
        const std::string_view name = std::string_view(field).substr(0, field.find_first_of(".["));
        if (groups_.contains(name) &&
            std::find(reads.whole.begin(), reads.whole.end(), name) == reads.whole.end()) {
          reads.whole.emplace_back(name);
        }
      }
    }
    return reads_.emplace(std::string(text), std::move(reads)).first->second;
  }

  // The repeat index and the objects' cache over the values, made when first needed.
  void build_index() {
    if (index_) return;
    index_ = lend_repeat_index(nodes_, *values_, rows_);
    objects_.count_rows_by(&rows_);
    objects_.charge_to(budget_);
  }

  zux::ContextHost* host_ = nullptr;  // the seeding's, from the first `enter`
  bool in_row_ = false;               // the path entered last lies in a row
  const std::vector<ItemNode>& nodes_;
  const RowModel& rows_;
  StepBudget* budget_;
  const ValuesMap* values_ = nullptr;  // the values of the last `enter`
  SharedRepeatIndex index_;  // lent, never copied: the index of a large form is large
  InstanceObjects objects_;
  // The repeatable groups outside rows, by path, and those bound in the host as they stand.
  std::unordered_set<std::string, RepeatPathHash, std::equal_to<>> groups_;
  std::unordered_set<std::string, RepeatPathHash, std::equal_to<>> current_;
  std::optional<GroupReadsHost> reads_host_;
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
                         InitialValueScratch& scratch, StepBudget* budget) {
  if (values.contains(path)) return;
  const boost::json::string* text = initial.if_string();
  if (text && !text->empty() && (*text)[0] == '=') {
    // In a row, the expression reads its rows as a calculation there does (the row binding
    // enters them): `$lines.qty` is the row's own member, `$lines[*].qty` the column.
    zux::ContextHost& seeding = seeding_host(values, scratch);
    const std::string source =
        scratch.row_reads ? scratch.row_reads->enter(seeding, values, path, text->subview(1))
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
  BoundRowReads rows(nodes, tree.rows, budget);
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
                          budget);
    });
  }
  return std::move(scratch.number_texts);
}

}  // namespace quorvane::eval
