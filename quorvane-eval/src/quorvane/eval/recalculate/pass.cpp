#include "quorvane/eval/recalculate/pass.h"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "quorvane/eval/bounded_arena.h"
#include "quorvane/eval/interpolation.h"
#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/recalculate/kept_parses.h"
#include "quorvane/eval/recalculate/variables.h"
#include "quorvane/eval/recalculate/row_binding.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"
#include "qv/platform/unicode.h"
#include "zux/evaluator/core.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

const boost::json::value* find_value(const ValuesMap& values, std::string_view path) {
  return values.if_contains(path);
}

// The function host of a pass: forwards to the caller's and notes that an expression consulted
// it, since an extension function may answer differently from one call to the next.
class WatchedFunctions final : public zux::FunctionHost {
 public:
  explicit WatchedFunctions(zux::FunctionHost* inner) : inner_(inner) {}
  std::optional<zux::ExtensionSignature> lookup(std::string_view name) const override {
    consulted = ever_consulted = true;
    return inner_->lookup(name);
  }
  std::expected<zux::Value, std::string> call(std::string_view name,
                                              std::span<const zux::Value> args) override {
    consulted = ever_consulted = true;
    return inner_->call(name, args);
  }
  mutable bool consulted = false;       // since the owner last cleared it
  mutable bool ever_consulted = false;  // at any time in the pass

 private:
  zux::FunctionHost* inner_;
};

// What a calculation's last run in this pass read and what it wrote. Its result stands as long
// as the host answers every one of those reads as it did then (`ContextHost::changed_since`) and
// nobody changed the node's field since the run wrote it: the evaluation would walk the same tree
// with the same answers and give the same value, which the run already stored and wrote to the
// host. A run taken so is not evaluated again and spends only the walk's own work around it
// (`walk_steps`), never its expression's steps a second time: charging those would spend the
// call's steps on work it does not do, and cut runs whose values it already has.
struct CalcMemo {
  zux::HostReads reads;
  std::uint64_t clock = 0;       // the host's change clock when the run began
  std::uint64_t own_stamp = 0;   // the stamp of the node's field once the run wrote it
  std::uint64_t walk_steps = 0;  // what the walk spends around a run taken as it was
  std::uint64_t kept = 0;        // the keep charge of the value the calculation last stored
  bool reusable = false;
  // The node's field holds, as the calculation's own last write, the value of its last complete
  // run (`ExpressionCache::completed_runs`; null when it has none): what a cut run keeps.
  bool holds_kept = false;
};

// The field states of one pass, by slot: what `write_mip_state` last wrote for the slot's path,
// answered to the host's valid(), relevant(), readonly() and required() exactly as a map of the
// written states by path would answer.
class PassStates final : public zux::MipStateSource {
 public:
  static constexpr std::uint32_t kUnwritten = 0xffffffffu;  // no state word has all bits set

  PassStates(const ExpressionCache::StateSlots& slots, zux::ContextHost& host)
      : slots_(slots), host_(host), words_(slots.paths.size(), kUnwritten),
        invalid_(slots.paths.size(), false) {}

  std::optional<zux::MipState> state_of(std::string_view ref) const override {
    consulted_ = true;
    // Outside rows a reference without an index names its item as written: no path to make.
    const bool as_written = !lies_in_row(ref) &&
                            last_bracket_end(at_) == std::string_view::npos && !ref.starts_with('@');
    std::string path;
    if (!as_written) {
      path = row_state_path(ref, at_, [&](std::string_view candidate) {
        return slots_.slot_of(candidate) != TextPositions::kNone;
      });
    }
    const std::uint32_t slot = slots_.slot_of(as_written ? ref : std::string_view(path));
    if (slot == TextPositions::kNone || words_[slot] == kUnwritten) return std::nullopt;
    return zux::MipState::from_word(words_[slot]);
  }
  // The item whose expressions run next (borrowed: the walks' node paths outlive the pass); a
  // state asked for inside a row reads that row's items.
  void at(std::string_view path) { at_ = path; }
  // Whether an expression has asked for a field state.
  bool consulted() const { return consulted_; }
  // Marks the item at `path`, if there is one, as invalid.
  void mark_invalid(std::string_view path) {
    if (const std::uint32_t slot = slots_.slot_of(path); slot != TextPositions::kNone) {
      invalid_[slot] = true;
    }
  }
  // Gives whether the slot's state changed.
  bool write(const ItemNode& node) {
    const std::uint32_t slot = node.state_slot;
    zux::MipState state;
    state.valid = !invalid_[slot];
    state.relevant = node.relevant;
    state.readonly = node.readonly;
    state.required = node.required;
    const std::uint32_t word = state.word();
    if (words_[slot] == word) return false;
    words_[slot] = word;
    host_.note_states_changed();
    return true;
  }

 private:
  const ExpressionCache::StateSlots& slots_;
  zux::ContextHost& host_;
  std::vector<std::uint32_t> words_;
  std::vector<bool> invalid_;
  std::string_view at_;
  mutable bool consulted_ = false;
};

// The keys of the bare names a repeat group's instance scopes may override (a superset), with
// a mask of one bit per key (bit `key % 64`) that answers most "reads none of them" at once.
struct ScopeNames {
  std::vector<std::uint64_t> keys;
  std::uint64_t mask = 0;

  void add(std::uint64_t key) {
    keys.push_back(key);
    mask |= std::uint64_t{1} << (key & 63);
  }
  // Whether `reads` read a repeat frame or any of the names.
  bool read_by(const zux::HostReads& reads) const {
    if (reads.context) return true;
    for (const std::uint64_t key : reads.keys) {
      if ((mask >> (key & 63) & 1) != 0 && std::find(keys.begin(), keys.end(), key) != keys.end()) {
        return true;
      }
    }
    return false;
  }
};

// What a walk of the item tree is for, which decides where it may pass items by without
// entering their rows. Each walk is given its own: nothing of it outlasts the walk.
struct Walk {
  enum class Kind : std::uint8_t {
    // The first walk: each item's state, its default and its calculation's first run.
    States,
    // A calculation walk (`run_calculations`).
    Calculations,
    // The item states evaluated again, which runs no calculation: an item of a repeat instance
    // whose state no expression of its own decides (see `state_needs_instance`) gets it without
    // the walk entering its instance, which would change nothing.
    StatesAgain,
    // The item texts, which always enters the rows (see `Pass::rows_unread`): it is made once,
    // only when item texts are asked for, and reads the host's fields for more than its
    // expressions.
    Texts,
  };
  Kind kind;
  // Whether a calculation walk may pass over repeat instances in which nothing is to run (see
  // `skip_in_rows`): when no item-scoped variables are installed and no item key holds a
  // bracket (so only an instance's own items write values under it).
  bool lazy_rows = false;
};

// What the pass's set-up found in its inputs and item tree that decides how its steps go; it
// does not change while the pass works.
struct PassPlan {
  // Some item key holds a bracket, so a value under a repeat instance may be written by an item
  // outside it: calculation walks enter every instance (no lazy rows).
  bool bracket_keys = false;
  // This pass resolves item texts after its walks: that walk reads the host's fields as the
  // calculation walks left them (group arrays included), so they are kept bound for it.
  bool texts_follow = false;
};

// The state one pass threads through its walks.
struct Pass {
  zux::ContextHost host;
  ValuesMap values;
  const RepeatIndex* repeat_index = nullptr;  // the cache's start index, never written
  // Instance objects and group arrays of `values`, kept in step by `store`.
  InstanceObjects objects;
  zux::FunctionHost* functions = nullptr;
  WatchedFunctions* watched = nullptr;  // `functions` when the caller gave a function host
  StepBudget* budget = nullptr;  // the call's shared steps; null runs each with its own only
  std::size_t max_value_depth = kMaxValueDepth;  // of a stored value (stored_json)
  // The last run of each calculation, by the node's pre-order position (`walk_slot`).
  std::vector<CalcMemo> memos;
  // Calculation walks the pass may still make. The two phases of the first settling make at
  // most kMaxCalculationRuns each; settling again after the item states changed takes what they
  // left, so that calculations that never settle cost no more walks than they would without
  // the state rounds.
  std::size_t calculation_runs_left = 2 * kMaxCalculationRuns;
  // Whether a walk may pass through repeat rows without entering them: the call's steps are
  // spent, so every expression a calculation or state walk runs from here on ends at its first
  // node, reading nothing the row binds, and every calculation keeps the value of its last
  // complete run whether its memo stands or its run is cut (`keep_last_complete`), so no row
  // binding decides anything. The items' own steps still run (each keeps its value and stores
  // its state), so the walk leaves the values, states and budget as entering every row would;
  // entering them would only assemble row objects and bind members that nothing reads, which
  // for the largest repeats is seconds of work per walk after the budget that was meant to end
  // the call. The texts walk always enters them (`Walk::Kind::Texts`).
  bool rows_unread(Walk walk) const {
    return budget && budget->spent() && walk.kind != Walk::Kind::Texts;
  }
  // Set when the last calculation walk began with the call's steps spent and nothing has
  // written a value or changed an item's state since (`stored_at`, `erase`, the state walks
  // clear it). Such a walk left every calculation with the value of its last complete run,
  // which no run completes any more, stored as the items' states have it: another walk would
  // store the same and change nothing. Its runs read nothing, so no calculation's reads changed
  // either.
  bool spent_walk_stands = false;
  // The calculations a lazy calculation walk meets, in walk order, each with the bare-name keys
  // of its instance scope when it is an item of a repeat instance (see `quiet_walk`);
  // `quiet_plan` says whether it is made (0 not yet, 1 made, 2 not possible for this tree).
  struct QuietCheck {
    const ItemNode* node;
    const ScopeNames* names;  // null outside repeat instances
  };
  std::vector<QuietCheck> quiet_checks;
  int quiet_plan = 0;
  // Per repeat group path: the keys of every bare name an instance scope may override.
  std::unordered_map<std::string, ScopeNames> scope_names;
  std::optional<PassStates> states;
  // The `by_scope` map whose visible variables each walk installs node by node; null when the
  // Definition has no item-scoped variables (or for walks that install none).
  const std::unordered_map<std::string, zux::Value>* by_scope = nullptr;
  void set_by_scope(const std::unordered_map<std::string, zux::Value>* scoped) {
    by_scope = scoped;
    if (scope_heads) scope_heads->known = false;
    ++variables_written;
  }
  // Of `by_scope`: the first key of every item scope a variable has ("lines" of
  // "lines.g:total"), and the variables every item sees (those of the whole Definition). An item
  // whose key path starts with no such key sees those only. Made on first use after each
  // `set_by_scope`; what each item was found to be stands while the heads stay the same (the
  // maps of one pass's orderings have the same scopes).
  struct ScopeHeads {
    bool known = false;
    std::unordered_set<std::string, RepeatPathHash, std::equal_to<>> heads;
    std::vector<std::pair<std::string_view, const zux::Value*>> everywhere;
    // By the item's `walk_slot`: 0 not known yet, 1 outside every scope, 2 maybe inside one.
    std::vector<std::uint8_t> scoped;
  };
  std::optional<ScopeHeads> scope_heads;
  // Counts the writes of the host's variables other than `install_visible_variables`'s own; with
  // `installed`, what it installed (or found installed) last, and the count then, it tells that
  // the host holds just those still.
  std::uint64_t variables_written = 0;
  std::uint64_t installed_at = ~std::uint64_t{0};
  std::vector<std::pair<std::string_view, const zux::Value*>> installed;
  // Working room of `install_visible_variables`.
  std::vector<std::pair<std::string_view, const zux::Value*>> visible;
  std::string visible_key_path;
  // The variables scoped to a repeatable group or to an item inside one, in evaluation order:
  // each is evaluated again in the row of every item it is visible to, when the walk installs
  // that item's variables (`evaluate_row_variables`).
  std::vector<RowVariable> row_variables;
  ExpressionCache* parsed = nullptr;
  std::vector<std::string> group_paths;  // repeatable nodes' paths, pre-order
  std::unordered_set<std::string_view> group_path_set;
  // Bit n (n below 63) set when a group path has n bytes, bit 63 for every longer one: a path
  // whose length has no bit is no group path, found without hashing it.
  std::uint64_t group_path_lengths = 0;
  static std::uint64_t length_bit(std::size_t size) {
    return std::uint64_t{1} << (size < 63 ? size : 63);
  }
  bool is_group_path(std::string_view path) const {
    return (group_path_lengths & length_bit(path.size())) != 0 && group_path_set.contains(path);
  }
  // Whether the group arrays may differ from those last bound: set by every change of the values
  // map and by every host write under a group path. Rebinding arrays that cannot have changed
  // gives the same host, so `bind_group_arrays` skips it.
  bool groups_stale = true;
  // The node whose calculation ran last and the entry of `values` it left at its path, until the
  // next store or calculation (only `store_at` adds keys to `values`, which can move entries).
  const ItemNode* ran = nullptr;
  const boost::json::value* ran_stored = nullptr;
  // The fields this pass gave a default, each with what `values` held at its path before
  // (nothing, null or an empty text), until the field stops being relevant and gives it back.
  std::unordered_map<const ItemNode*, std::optional<boost::json::value>> defaulted;
  // The paths at which a number was stored as exact decimal text (RecalcPassResult).
  std::unordered_set<std::string> number_texts;
  // The fields of repeat rows that read as null while they are not relevant (excludedValue
  // "null"), each with the value `values` held at its path, which holds null meanwhile: the
  // row's objects, its group's array and its short names are all made from `values`, so every
  // way of reading the row sees the null (RecalcPassResult::excluded).
  std::unordered_map<std::string, boost::json::value> excluded;
  // Set when a row field's stored value changed for its exclusion, so that the walk publishes
  // its short name to the instance as it does after a calculation.
  bool row_value_changed = false;

  // Notes `path` when `json`, written for `value`, holds a number as text.
  void note_number_text(const std::string& path, const zux::Value& value,
                        const boost::json::value& json) {
    if (json.is_string() && value.if_number()) number_texts.insert(path);
  }

  void set_field(const std::string& path, zux::Value value) {
    if (is_group_path(path)) groups_stale = true;
    host.set_field(path, std::move(value));
  }
  // The same at a node's own path, told a group's path by the node's state slot rather than by
  // looking the path up among every group's (one per row of a nested group).
  void set_field(const ItemNode& node, zux::Value value) {
    if (group_slots[node.state_slot]) groups_stale = true;
    host.set_field(node.path, std::move(value));
  }
  // By state slot: whether a repeatable group's path is the slot's (`is_group_path`).
  std::vector<bool> group_slots;
  // What entering a node's row counts with each run of its calculation (`row_entry_steps`),
  // found once per node: the pass's repeat index and the node's parent path never change.
  std::uint64_t row_steps_of(const ItemNode& node) {
    if (!node.parent_path) return 0;
    std::uint64_t& steps = row_steps[node.walk_slot];
    if (steps == kRowStepsUnknown) steps = row_entry_steps(*repeat_index, *node.parent_path);
    return steps;
  }
  static constexpr std::uint64_t kRowStepsUnknown = ~std::uint64_t{0};
  std::vector<std::uint64_t> row_steps;  // by walk slot
  // The tree walked, for `calculates_below`.
  const std::vector<ItemNode>* tree = nullptr;
  // Whether the walk may pass over `child`, an item of a repeat instance with items below it,
  // without entering it: a calculation walk installing no item-scoped variables (which would be
  // evaluated in each row), where neither it nor any item below it has a calculation. Nothing
  // runs or is written in it, so the walk ends as if it had entered it and left it: a frame only
  // gives the row it leaves the object the cache holds for it, which a write in the walk since
  // the frame was pushed would have changed, and a write under a row comes from the items in it
  // (every item's path lies under the rows around it, whatever its key). The frames of the
  // groups below it, which every walk that enters them pushes anew, would each assemble what a
  // write had dropped before (counted to no steps; anything that reads the cache later assembles
  // the same), give each row back as found, and go at the group's end.
  bool pass_over_rows(const ItemNode& child, Walk walk) {
    return walk.kind == Walk::Kind::Calculations && !by_scope && !child.children.empty() &&
           !calculates_below()[child.walk_slot];
  }
  // By walk slot, whether the node or an item below it has a calculation: found once per
  // evaluation, when a walk first asks.
  const std::vector<bool>& calculates_below() {
    std::vector<bool>& below = parsed->calculates_below;
    if (below.empty()) {
      // Children come after their parent in pre-order: read backwards, each node is reached
      // after every node below it.
      std::vector<const ItemNode*> order;
      order.reserve(memos.size());
      for_each_node(*tree, [&](const ItemNode& node) { order.push_back(&node); });
      below.assign(memos.size(), false);
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const ItemNode& node = **it;
        bool calculates = static_cast<bool>(node.calculate);
        for (const ItemNode& child : node.children) {
          calculates = calculates || below[child.walk_slot];
        }
        below[node.walk_slot] = calculates;
      }
    }
    return below;
  }
  void store(const std::string& path, boost::json::value json) {
    store_at(path, values.if_contains(path), std::move(json));
  }
  // The same, given what `values` holds at `path` now (null when it holds nothing there);
  // gives the entry stored.
  boost::json::value* store_at(const std::string& path, boost::json::value* held,
                               boost::json::value json) {
    boost::json::value& stored = held ? *held : values[path];
    stored = std::move(json);
    stored_at(path, stored);
    return &stored;
  }
  // The bookkeeping of a write that left `stored` at `path` in `values`.
  void stored_at(const std::string& path, const boost::json::value& stored) {
    spent_walk_stands = false;
    ran = nullptr;
    groups_stale = true;
    host.mark_field_changed(path);
    objects.update(*repeat_index, path, values, &stored);
  }
  // Takes the entry at `path` out of `values`, the others keeping their order, and the field
  // out of the host.
  void erase(const std::string& path) {
    values.stable_erase(path);
    spent_walk_stands = false;
    ran = nullptr;
    groups_stale = true;
    host.mark_field_changed(path);
    objects.update(*repeat_index, path, values, nullptr);
    remove_field(path);
  }
  void remove_field(const std::string& path) {
    if (is_group_path(path)) groups_stale = true;
    host.remove_field(path);
  }

  const zux::Expr* tree_of(const ItemNode& node, const std::string& text);

  // The value of a node's expression, or none when it does not parse; with `cut`, whether the
  // call's spent steps ended it.
  std::optional<zux::Value> run(const ItemNode& node, const std::string& text,
                                bool* cut = nullptr) {
    const zux::Expr* tree = tree_of(node, text);
    if (!tree) return std::nullopt;
    zux::EvalOptions options;
    options.function_host = functions;
    const std::uint64_t allowance =
        budget ? budget->allowance(options.max_steps) : options.max_steps;
    const StepBudget::Here here(budget, node.path);
    zux::EvalOutcome outcome = evaluate_within(*tree, host, options, budget);
    if (cut) *cut = budget && budget->spent() && outcome.steps >= allowance;
    return std::move(outcome.value);
  }

  const ScopeNames& scope_name_keys(const std::string& group);

  // Whether a calculation walk may pass over `child`, an item of a repeat instance, without
  // entering its instance: it has no items below it, and either no calculation or one whose last
  // run stands and read nothing an instance scope changes (no bare name any instance overrides,
  // no repeat frame). Entering an instance only changes what expressions read, so when nothing
  // runs in it the walk ends exactly as if it had entered and left it: its own values did not
  // change (only its items write under it), so the frame's copy of its object is already current.
  bool skip_in_rows(const ItemNode& child, const ScopeNames& names) {
    if (!child.children.empty()) return false;
    if (!child.calculate) return true;
    const CalcMemo& memo = memos[child.walk_slot];
    if (!memo.reusable || names.read_by(memo.reads)) return false;
    return reuse(child, memo);
  }

  // Whether a calculation's last run stands (see CalcMemo); when it does, the walk's own work
  // around it is spent. Whatever the budget has left: a rerun would give the same value, and one
  // that the spent steps cut keeps that same value (`keep_last_complete`).
  bool reuse(const ItemNode& node, const CalcMemo& memo) {
    if (!last_run_stands(node, memo)) return false;
    if (budget) budget->spend(memo.walk_steps);
    return true;
  }
  // Whether nothing `node`'s last run (`memo`) read has changed since, nor its own field: what
  // lets `reuse` take that run's result.
  bool last_run_stands(const ItemNode& node, const CalcMemo& memo) const {
    return memo.reusable && host.field_stamp(node.path) == memo.own_stamp &&
           !host.changed_since(memo.reads, memo.clock);
  }

  // A Boolean result, else `fallback` (a parse failure, null, any other kind).
  bool run_bool(const ItemNode& node, const std::string& text, bool fallback) {
    std::optional<zux::Value> value = run(node, text);
    if (!value) return fallback;
    const bool* b = value->if_boolean();
    return b ? *b : fallback;
  }

  // The rows around the item a walk is at (`RowBinding`, with the repeat frames): moved from
  // item to item, left at the end of each group's walk and released after each walk. Declared
  // last, so it puts the host back before anything it borrows ends.
  std::optional<RowBinding> rows;
  RowBinding& row_binding() {
    if (!rows) {
      // The objects count rows by the call's row model, which every pass is given.
      rows.emplace(*repeat_index, *objects.row_model(), host,
                   RowBinding::RowObjects{&objects, &values}, true);
    }
    return *rows;
  }
  void release_rows() {
    if (rows) rows->release();
  }
  // How texts read at `path`: in the rows the walk entered there; a node reached without them
  // entered (a state read alone, or a walk that binds nothing) enters them here for its texts.
  const RowText& row_text(std::string_view path) {
    RowBinding& binding = row_binding();
    if (binding.text().path() != path) binding.enter(path, RowBinding::Fields::later);
    return binding.text();
  }
};

namespace {

// The role of `text` among the node's expressions (its place in ExpressionCache::node_tree_at),
// or kNodeTreeRoles when it is none of them.
std::size_t expression_role(const ItemNode& node, const std::string& text) {
  const std::string* at = &text;
  if (node.calculate && at == &*node.calculate) return 0;
  if (node.relevant_expr && at == &*node.relevant_expr) return 1;
  if (node.required_expr && at == &*node.required_expr) return 2;
  if (node.readonly_expr && at == &*node.readonly_expr) return 3;
  if (node.default_expr && at == &*node.default_expr) return 4;
  return ExpressionCache::kNodeTreeRoles;
}

}  // namespace

// The expression as written for the node's own instance (references into the enclosing repeat
// groups name that instance; a path without an index leaves the text as it is), parsed.
const zux::Expr* Pass::tree_of(const ItemNode& node, const std::string& text) {
  const std::size_t role = expression_role(node, text);
  ExpressionCache::NodeTree* found = nullptr;
  bool inserted = false;
  if (role < ExpressionCache::kNodeTreeRoles &&
      node.walk_slot < parsed->node_tree_at.size() / ExpressionCache::kNodeTreeRoles) {
    std::uint32_t& at =
        parsed->node_tree_at[node.walk_slot * ExpressionCache::kNodeTreeRoles + role];
    if (at == 0) {
      parsed->node_tree_list.emplace_back();
      at = static_cast<std::uint32_t>(parsed->node_tree_list.size());
      inserted = true;
    }
    found = &parsed->node_tree_list[at - 1];
  } else {
    const auto [it, added] = parsed->node_trees.try_emplace(&text);
    found = &it->second;
    inserted = added;
  }
  ExpressionCache::NodeTree& entry = *found;
  if (inserted) {
    if (!lies_in_row(node.path)) {
      // The node's text stays in place for the whole evaluation and has a slot of its own: a
      // short one takes its tree from the kept parses directly, without a copy of the text in
      // the evaluation's own table.
      if (text.size() <= KeptParses::kMaxText && role < ExpressionCache::kNodeTreeRoles) {
        entry.held = parse_kept(text);
        entry.tree = entry.held.get();
      } else {
        entry.tree = parsed->get(text);
      }
    } else {
      const RowText& in_row = row_text(node.path);
      entry.row = parsed->row_templates.find_qualified(text, in_row.path());
      if (!entry.row.tree()) {
        entry.row = {};
        entry.tree = parsed->get(in_row.of(text));
      }
    }
  }
  return entry.row.entry ? entry.row.tree() : entry.tree;
}

const ScopeNames& Pass::scope_name_keys(const std::string& group) {
  const auto [it, inserted] = scope_names.try_emplace(group);
  if (!inserted) return it->second;
  // The names below each instance's "group[n]." in its recorded value paths, up to the next step:
  // a superset of the direct members, inner and plain groups the row binding binds at a row.
  // Each distinct name is keyed once (instances mostly repeat the same names); the keys serve
  // membership tests only, so two names with one key may both stay.
  ScopeNames& keys = it->second;
  const auto found = repeat_index->instances.find(std::string_view(group));
  if (found == repeat_index->instances.end()) return keys;
  std::vector<std::string_view> names;
  TextPositions known;
  const auto name_at = [&](std::uint32_t position) { return names[position]; };
  // The names of the instance before, by position among its paths: an instance whose path at
  // a position names what the one before named there adds nothing, without a lookup.
  std::vector<std::string_view> before;
  for (const auto& [instance, paths] : found->second) {
    for (std::size_t at = 0; at < paths.size(); ++at) {
      const std::string& path = paths[at];
      // The bracket of the instance's index, right after the group.
      const std::optional<Bracket> row = find_bracket(path, group.size());
      if (!row || row->close == std::string::npos || row->close + 1 >= path.size()) continue;
      const std::string_view rest = std::string_view(path).substr(row->close + 2);
      // The name the path at this position named in the instance before (which holds no "."
      // or "["): this one names it too when it starts the rest and a step or the end follows.
      if (at < before.size()) {
        const std::string_view previous = before[at];
        const std::size_t size = previous.size();
        if (rest.size() >= size &&
            (size == rest.size() || next_step(rest, size) == size) &&
            zux::detail::same_text(rest.substr(0, size), previous)) {
          continue;
        }
      }
      const std::string_view name = rest.substr(0, next_step(rest));
      if (at >= before.size()) before.resize(at + 1);
      before[at] = name;
      const std::uint64_t hash = known.hash(name);
      if (known.find(name, hash, name_at) != TextPositions::kNone) continue;
      names.push_back(name);
      known.insert(hash, static_cast<std::uint32_t>(names.size() - 1));
      keys.add(host.field_key(name));
    }
  }
  return keys;
}

// The row-scoped variables visible at `path`, an item of a repeat row whose instance the walk
// has entered: each is evaluated in that row (its references to the row's groups qualified for
// the row as an item's own expressions are), with the variables installed for the item, and
// replaces the value the ordering gave it there. Its bare names read what the row binding bound
// at `path`: the members of the rows around it and of the plain group it lies in (a variable
// scoped to that group reads its children by their short names where a value is stored, and
// anything else as outside the group, as a variable scoped to a group outside rows does).
[[gnu::noinline]] void evaluate_row_variables(Pass& pass, std::string_view path) {
  const std::string key_path = index_free_path(path);
  zux::EvalOptions options;
  options.function_host = pass.functions;
  const RowText& in_row = pass.row_text(path);
  for (std::size_t i = 0; i < pass.row_variables.size(); ++i) {
    const RowVariable& variable = pass.row_variables[i];
    if (!row_variable_visible(pass.row_variables, i, key_path)) continue;
    const zux::Expr* tree = pass.parsed->get(in_row.of(variable.expression));
    if (!tree) continue;
    zux::Value value =
        kept_value(evaluate_within(*tree, pass.host, options, pass.budget).value, pass.budget);
    pass.host.variables().insert_or_assign(variable.name, std::move(value));
    ++pass.variables_written;
  }
}

void install_scoped_variables(Pass& pass, const ItemNode& node) {
  const std::string_view path = node.path;
  if (!pass.scope_heads) pass.scope_heads.emplace();
  if (!pass.scope_heads->known) {
    Pass::ScopeHeads& made = *pass.scope_heads;
    std::unordered_set<std::string, RepeatPathHash, std::equal_to<>> heads;
    made.everywhere.clear();
    // In the map's order, as `visible_variables_into` puts them first.
    for (const auto& [key, value] : *pass.by_scope) {
      if (key.starts_with("#:")) {
        made.everywhere.emplace_back(std::string_view(key).substr(2), &value);
        continue;
      }
      const std::size_t colon = key.find(':');
      if (colon == std::string::npos) continue;
      heads.emplace(std::string_view(key).substr(0, std::min(key.find('.'), colon)));
    }
    if (heads != made.heads) {
      made.heads = std::move(heads);
      made.scoped.clear();
    }
    made.known = true;
  }
  // Whether the item's key path starts with some scope's first key, found once per item.
  std::vector<std::uint8_t>& scoped = pass.scope_heads->scoped;
  if (scoped.size() <= node.walk_slot) scoped.resize(node.walk_slot + std::size_t{1}, 0);
  std::uint8_t& in_scope = scoped[node.walk_slot];
  if (in_scope == 0) {
    index_free_path_into(path, pass.visible_key_path);
    const std::string_view head =
        std::string_view(pass.visible_key_path).substr(0, pass.visible_key_path.find('.'));
    in_scope = pass.scope_heads->heads.contains(head) ? 2 : 1;
  }
  const std::vector<std::pair<std::string_view, const zux::Value*>>* wanted =
      &pass.scope_heads->everywhere;
  if (in_scope == 2) {
    visible_variables_into(*pass.by_scope, path, pass.visible, pass.visible_key_path);
    wanted = &pass.visible;
  }
  zux::ValueMap& variables = pass.host.variables();
  // The items of one scope come one after the other: mostly the host holds just these already
  // (nothing in between bound another), and is left as it is. What was installed last, with no
  // other write since, is known to be held without looking.
  if (pass.installed_at == pass.variables_written && pass.installed == *wanted) return;
  bool same = variables.size() == wanted->size();
  for (std::size_t i = 0; same && i < wanted->size(); ++i) {
    const auto found = variables.find((*wanted)[i].first);
    same = found != variables.end() && zux::Value::identical(found->second, *(*wanted)[i].second);
  }
  if (!same) {
    variables.clear();
    for (const auto& [name, value] : *wanted) variables.emplace(std::string(name), *value);
  }
  pass.installed = *wanted;
  pass.installed_at = pass.variables_written;
}

// Installs in the host the variables `node` sees, when the Definition has item-scoped ones (the
// check stays in the walks' loops; the work is out of line).
inline void install_visible_variables(Pass& pass, const ItemNode& node) {
  if (pass.by_scope) install_scoped_variables(pass, node);
}

void bind_group_arrays(Pass& pass, bool texts_follow) {
  if (!pass.groups_stale) return;
  // After a walk that ran every calculation with the steps spent, no expression of the pass
  // reads the host's fields again (every one ends at its first node) unless item texts follow,
  // and the runs read nothing the arrays would change: binding them would change nothing seen.
  if (pass.spent_walk_stands && !texts_follow) return;
  pass.groups_stale = false;
  pass.objects.bind_group_arrays(*pass.repeat_index, pass.values, pass.group_paths, pass.host);
}

// The first binding of a pass, while the host's fields are still the starting values converted
// (no expression ran yet): instances take their members from those fields instead of converting
// the stored values again.
void bind_first_group_arrays(Pass& pass) {
  pass.groups_stale = false;
  pass.objects.bind_group_arrays(*pass.repeat_index, pass.values, pass.group_paths, pass.host,
                                 nullptr, &pass.host.fields(), &pass.group_path_set);
}

// After `child`, an item of the row bound, ran its calculation or had its value changed: the
// row binding reads its new value under its key for the rest of the row (and puts back what the
// key held when the walk leaves the row).
void publish_row_member(Pass& pass, const ItemNode& child) {
  if (!pass.rows) return;
  // The entry the calculation just stored is at hand; any other change is looked up.
  pass.rows->publish(child.path, pass.ran == &child ? pass.ran_stored
                                                    : find_value(pass.values, child.path));
}

// Whether the state of `node`, an item of a repeat instance, is decided by an expression of its
// own (or its default is), or items below it need the instance: only then does a walk that only
// evaluates states enter the instance for it.
bool state_needs_instance(const ItemNode& node) {
  return !node.children.empty() || node.relevant_expr || node.readonly_expr ||
         node.required_expr || node.default_expr;
}

// Walks `nodes` in document order: for each node its visible variables, its step (which receives
// what the parent handed down and returns what the children get), then its children; the
// children of a repeatable group are walked with the row binding (`Pass::rows`) moved to each row.
template <class Inherit, class Step>
void walk_nodes(Pass& pass, Walk walk, std::vector<ItemNode>& nodes, Inherit inherit, Step& step);

template <class Inherit, class Step>
void walk_children(Pass& pass, Walk walk, ItemNode& node, Inherit inherit, Step& step) {
  if (!node.repeatable || node.children.empty()) {
    walk_nodes(pass, walk, node.children, inherit, step);
    return;
  }
  const ItemNode& first = node.children.front();
  // The group the rows belong to, as the first row's path names it, for the walks that may
  // pass over items.
  const ScopeNames* names = nullptr;
  if (walk.lazy_rows && first.parent_path) {
    if (const auto split = split_instance_path(*first.parent_path)) {
      names = &pass.scope_name_keys(split->first);
    }
  }
  for (ItemNode& child : node.children) {
    // An interrupted call is discarded: the walk stops at once instead of visiting every node
    // left with each evaluation cut short.
    if (qv::platform::interrupt_seen()) break;
    if (pass.pass_over_rows(child, walk)) continue;
    if (names && pass.skip_in_rows(child, *names)) continue;
    if (pass.states) pass.states->at(child.path);
    if (walk.kind == Walk::Kind::StatesAgain && !state_needs_instance(child)) {
      step(child, inherit);
      continue;
    }
    if (pass.rows_unread(walk)) {
      // As below, without binding the row's fields (nor publishing to it): nothing run here
      // reads them; the texts read the row.
      pass.row_binding().enter(child.path, RowBinding::Fields::later);
      install_visible_variables(pass, child);
      if (!pass.row_variables.empty() && pass.by_scope) evaluate_row_variables(pass, child.path);
      Inherit below = step(child, inherit);
      pass.row_value_changed = false;
      walk_children(pass, walk, child, below, step);
      continue;
    }
    pass.row_binding().enter(child.path);
    install_visible_variables(pass, child);
    if (!pass.row_variables.empty() && pass.by_scope) evaluate_row_variables(pass, child.path);
    Inherit below = step(child, inherit);
    if (child.calculate || std::exchange(pass.row_value_changed, false)) {
      publish_row_member(pass, child);
    }
    walk_children(pass, walk, child, below, step);
  }
  // The group's rows end here: what its walk bound below the group's own level goes.
  if (pass.rows) pass.rows->leave(node.path);
}

template <class Inherit, class Step>
void walk_nodes(Pass& pass, Walk walk, std::vector<ItemNode>& nodes, Inherit inherit, Step& step) {
  for (ItemNode& node : nodes) {
    if (qv::platform::interrupt_seen()) return;  // as in `walk_children`
    // An item of a plain group binds the group's level (inside a row, the group's members;
    // anywhere, its inner groups' rows), as every expression at the item sees it.
    const bool in_rows = lies_in_row(node.path);
    const bool bound = (pass.rows || node.path.find('.') != std::string::npos) &&
                       !pass.rows_unread(walk);
    if (bound) pass.row_binding().enter(node.path);
    install_visible_variables(pass, node);
    // An item below a row's item (a group's member in a row) is in that row too.
    if (!pass.row_variables.empty() && pass.by_scope &&
        lies_in_row(node.path)) {
      evaluate_row_variables(pass, node.path);
    }
    if (pass.states) pass.states->at(node.path);
    Inherit below = step(node, inherit);
    if (in_rows && bound && (node.calculate || std::exchange(pass.row_value_changed, false))) {
      publish_row_member(pass, node);
    }
    walk_children(pass, walk, node, below, step);
  }
}

void write_mip_state(Pass& pass, const ItemNode& node) { pass.states->write(node); }

// What storing a calculated value did: whether the stored JSON changed (a missing entry counts
// as a change), and the value's keep charge (0 when the budget cut it).
struct StoredCalculation {
  bool changed = false;
  std::uint64_t size = 0;
};

// Stores `coerced`, the value a run of the node's calculation gives, at its path: in `values` and
// on the host, set aside while the field is excluded, kept by the budget in place of the value it
// replaces. With `completed`, the value as stored (after the budget and the nesting bound had
// their say) is the calculation's last complete one (`ExpressionCache::completed_runs`).
StoredCalculation store_calculated(Pass& pass, ItemNode& node, CalcMemo& memo,
                                   zux::Value coerced, std::optional<zux::Value>* completed) {
  // A field excluded while it is not relevant reads as null however it got its value: its own
  // calculation's result is kept aside as an entered value is (see `exclude_row_value`).
  const bool excluded = !node.relevant && node.excluded_value == ExcludedValue::Null;
  // The value is sized before its JSON copy is made: one that does not fit what the call has
  // left is cut, and one that fits is kept once it is stored, in place of the one it replaces
  // (both are held while it is stored).
  std::uint64_t size = 0;
  if (pass.budget) {
    size = pass.budget->keep_charge(coerced);
    if (size > pass.budget->room()) {
      pass.budget->keep(size);  // spends the call's bytes
      coerced = zux::Value();
      size = 0;
    }
  }
  boost::json::value json = stored_json(coerced, pass.max_value_depth);
  pass.note_number_text(node.path, coerced, json);
  if (completed) *completed = coerced;
  if (excluded) {
    coerced = zux::Value();
    if (lies_in_row(node.path)) {
      // A row's objects, its group's array and its short names are made from `values`.
      pass.excluded.insert_or_assign(node.path, std::move(json));
      json = nullptr;
    }
  }
  // A missing entry counts as a change. While the map has room, one lookup finds the stored
  // value or puts the new one in its place (`emplace` takes `json` only when it adds the entry,
  // and with room it never moves the entries, as looking up alone never does).
  boost::json::value* stored = nullptr;
  bool changed = false;
  if (pass.values.size() < pass.values.capacity()) {
    const auto [entry, added] = pass.values.emplace(node.path, std::move(json));
    stored = &entry->value();
    changed = added || !qv::platform::json_equal(*stored, json);
    if (added) {
      pass.stored_at(node.path, *stored);
    } else if (changed) {
      stored = pass.store_at(node.path, stored, std::move(json));
    }
  } else {
    stored = pass.values.if_contains(node.path);
    changed = !stored || !qv::platform::json_equal(*stored, json);
    if (changed) stored = pass.store_at(node.path, stored, std::move(json));
  }
  if (pass.budget && changed) {
    pass.budget->keep(size);
    pass.budget->release(memo.kept);
    memo.kept = size;
  }
  pass.set_field(node, std::move(coerced));
  memo.own_stamp = pass.host.watch_field(node.path);
  memo.holds_kept = true;
  pass.ran = &node;
  pass.ran_stored = stored;
  return StoredCalculation{changed, size};
}

// After a run that the call's spent steps cut: the calculation keeps the value of its last
// complete run, in this pass or the one before (null when it never completed one), in `values`,
// on the host and for every later walk and pass, instead of the null the cut run gave. Nothing
// is written when its field still holds that value as the calculation's own last write; else
// (another item's write, a default given back, the pass's fresh start) it is stored again.
// Gives whether the stored JSON changed.
bool keep_last_complete(Pass& pass, ItemNode& node, CalcMemo& memo) {
  if (memo.holds_kept && pass.host.field_stamp(node.path) == memo.own_stamp) return false;
  const std::optional<zux::Value>& completed = pass.parsed->completed_runs[node.walk_slot];
  return store_calculated(pass, node, memo, completed ? *completed : zux::Value(), nullptr)
      .changed;
}

// Evaluates the node's calculate and stores the coerced value; returns true when the stored JSON
// changed (a missing entry counts as a change). A text that does not parse changes nothing.
bool recalculate_item(Pass& pass, ItemNode& node) {
  pass.ran = nullptr;
  if (!node.calculate) return false;
  const zux::Expr* tree = pass.tree_of(node, *node.calculate);
  if (!tree) return false;
  CalcMemo& memo = pass.memos[node.walk_slot];
  if (pass.reuse(node, memo)) return false;
  memo.reusable = false;
  memo.reads.clear();
  // Room for the few reads a typical calculation makes, allocated once per memo.
  memo.reads.keys.reserve(8);
  memo.clock = pass.host.change_clock();
  if (pass.watched) pass.watched->consulted = false;
  zux::EvalOptions options;
  options.function_host = pass.functions;
  const std::uint64_t allowance =
      pass.budget ? pass.budget->allowance(options.max_steps) : options.max_steps;
  pass.host.record_reads(&memo.reads);
  const StepBudget::Here here(pass.budget, node.path);
  zux::EvalOutcome outcome = evaluate_within(*tree, pass.host, options, pass.budget);
  pass.host.record_reads(nullptr);
  // Watched before the run's own write, so that a calculation that read its own field sees that
  // write as a change.
  pass.host.watch(memo.reads);
  if (pass.budget && pass.budget->spent() && outcome.steps >= allowance) {
    return keep_last_complete(pass, node, memo);
  }
  const StoredCalculation stored =
      store_calculated(pass, node, memo, coerce_calculated_value(node, std::move(outcome.value)),
                       &pass.parsed->completed_runs[node.walk_slot]);
  if (pass.budget) {
    // The walk's own work for this run: entering the row, storing and publishing the value.
    // Entering its row is counted by the row (`row_entry_steps`), not by what the walk found
    // cached there, so a run taken as it was spends the same (see `reuse`). Such a run neither
    // stores nor compares its value again; in a row the walk still publishes it to the row.
    const std::uint64_t row_steps = pass.row_steps_of(node);
    const std::uint64_t value_steps = stored_value_steps(stored.size);
    pass.budget->spend(kCalculationRunSteps + value_steps + row_steps);
    memo.walk_steps = kCalculationRunSteps + row_steps +
                      (lies_in_row(node.path) ? value_steps : 0);
  }
  memo.reusable = outcome.steps < allowance && !(pass.watched && pass.watched->consulted);
  return stored.changed;
}

bool is_empty_for_default(const boost::json::value* stored) {
  if (!stored || stored->is_null()) return true;
  const boost::json::string* text = stored->if_string();
  return text && text->empty();
}

struct ParentState {
  bool relevant = true;
  bool readonly = false;
};

// The node's relevance from its own expression and the parent's.
bool evaluate_relevance(Pass& pass, const ItemNode& node, ParentState parent) {
  const bool own_relevant =
      !node.relevant_expr || pass.run_bool(node, *node.relevant_expr, true);
  return own_relevant ? parent.relevant : false;
}

bool evaluate_readonly(Pass& pass, const ItemNode& node, ParentState parent) {
  return (node.readonly_expr ? pass.run_bool(node, *node.readonly_expr, false)
                             : node.calculate.has_value()) ||
         parent.readonly;
}

// Required once relevance is decided: false for a non-relevant node, its expression's answer
// when it has one, else as it stands.
void evaluate_required(Pass& pass, ItemNode& node) {
  if (!node.relevant) {
    node.required = false;
  } else if (node.required_expr) {
    node.required = pass.run_bool(node, *node.required_expr, false);
  }
}

// The value of the node's default expression as stored, or none when it does not parse. A run
// that the call's spent steps cut gives the value of the last complete one, in this pass or the
// one before (null when none completed), as a cut calculation keeps its value.
std::optional<zux::Value> default_from_expression(Pass& pass, const ItemNode& node) {
  bool cut = false;
  std::optional<zux::Value> value = pass.run(node, *node.default_expr, &cut);
  if (!value) return std::nullopt;
  std::vector<std::optional<zux::Value>>& completed = pass.parsed->completed_defaults;
  if (completed.empty()) completed.resize(pass.memos.size());
  std::optional<zux::Value>& last = completed[node.walk_slot];
  if (cut) return kept_value(last ? *last : zux::Value(), pass.budget);
  last = kept_value(coerce_calculated_value(node, std::move(*value)), pass.budget);
  return *last;
}

std::optional<std::string> apply_whitespace(Whitespace mode, std::string_view text);

// A text default takes the field's whitespace mode, as an answer or an initial value does.
void default_whitespace(const ItemNode& node, zux::Value& coerced, boost::json::value& json) {
  if (!node.whitespace || !json.is_string()) return;
  if (std::optional<std::string> text = apply_whitespace(*node.whitespace, json.get_string())) {
    json = boost::json::string(*text, json.storage());
    coerced = zux::Value::string(std::move(*text));
  }
}

// Stores a default at the node's path, in `values` and on the host; a row's field is published
// to the row as a calculated one is.
void store_default(Pass& pass, const ItemNode& node, zux::Value coerced,
                   boost::json::value json) {
  default_whitespace(node, coerced, json);
  pass.note_number_text(node.path, coerced, json);
  pass.store(node.path, std::move(json));
  pass.set_field(node, std::move(coerced));
  if (lies_in_row(node.path)) pass.row_value_changed = true;
}

// A relevant field that was not relevant before (the context's previousNonRelevant) and holds
// nothing, null or an empty text gets its default; what its path held is kept for
// `take_back_default`. Gives whether a default was stored.
bool apply_default(Pass& pass, const ItemNode& node) {
  if (!node.relevant || node.was_relevant) return false;
  const boost::json::value* held = find_value(pass.values, node.path);
  if (!is_empty_for_default(held)) return false;
  std::optional<zux::Value> coerced;
  boost::json::value json;
  if (node.default_expr) {
    coerced = default_from_expression(pass, node);
    if (!coerced) return false;
    json = stored_json(*coerced, pass.max_value_depth);
  } else if (node.default_value) {
    coerced = coerce_calculated_value(
        node, json_to_zux_value(*node.default_value,
                                node.data_type ? std::optional<std::string_view>(*node.data_type)
                                               : std::nullopt));
    json = is_date_data_type(node.data_type) ? *node.default_value
                                             : stored_json(*coerced, pass.max_value_depth);
  } else {
    return false;
  }
  pass.defaulted.try_emplace(&node,
                             held ? std::optional<boost::json::value>(*held) : std::nullopt);
  store_default(pass, node, std::move(*coerced), std::move(json));
  return true;
}

// A field of a repeat row (its path holds a "[") that is excluded while not relevant: the stored
// value is set aside and `values` holds null in its place (see Pass::excluded). A calculated
// field's later runs keep setting their results aside there while it stays excluded.
void exclude_row_value(Pass& pass, const ItemNode& node) {
  if (!lies_in_row(node.path)) return;
  boost::json::value* stored = pass.values.if_contains(node.path);
  if (!stored || stored->is_null()) return;
  if (!pass.excluded.try_emplace(node.path, *stored).second) return;
  pass.store_at(node.path, stored, nullptr);
  pass.row_value_changed = true;
}

// The value `exclude_row_value` set aside for `node`, stored again now that it is relevant (the
// host field reads it too). Gives whether there was one.
bool include_row_value(Pass& pass, const ItemNode& node) {
  if (pass.excluded.empty()) return false;
  const auto found = pass.excluded.find(node.path);
  if (found == pass.excluded.end()) return false;
  boost::json::value original = std::move(found->second);
  pass.excluded.erase(found);
  const boost::json::value& stored =
      *pass.store_at(node.path, pass.values.if_contains(node.path), std::move(original));
  pass.set_field(node, json_to_zux_value(stored, data_type_of_path(*pass.repeat_index, node.path)));
  pass.row_value_changed = true;
  return true;
}

ParentState evaluate_item_state(Pass& pass, ItemNode& node, ParentState parent) {
  node.relevant = evaluate_relevance(pass, node, parent);
  apply_default(pass, node);
  if (!node.relevant && node.excluded_value == ExcludedValue::Null) {
    pass.set_field(node, zux::Value());
    exclude_row_value(pass, node);
  }
  node.readonly = evaluate_readonly(pass, node, parent);
  evaluate_required(pass, node);
  recalculate_item(pass, node);
  write_mip_state(pass, node);
  return ParentState{node.relevant, node.readonly};
}

// Gives back the default this pass stored for `node`, if it did: its path holds again what it
// held before (nothing, null or an empty text), in `values` and on the host. Gives whether there
// was one.
bool take_back_default(Pass& pass, const ItemNode& node) {
  const auto found = pass.defaulted.find(&node);
  if (found == pass.defaulted.end()) return false;
  std::optional<boost::json::value> before = std::move(found->second);
  pass.defaulted.erase(found);
  if (before) {
    const boost::json::value& stored = *pass.store_at(
        node.path, pass.values.if_contains(node.path), std::move(*before));
    pass.set_field(node,
                   json_to_zux_value(stored, data_type_of_path(*pass.repeat_index, node.path)));
  } else {
    pass.erase(node.path);
  }
  return true;
}

// A default this pass stored from an expression, evaluated again from the values the
// calculations settled on: the first walk ran it before any calculation, so it may have read
// a calculated field (its own row's too) or a variable over one not yet settled. Gives whether
// the stored value changed.
bool refresh_default(Pass& pass, const ItemNode& node) {
  // A calculated field holds what its calculation gives, whatever its default gave first.
  if (!node.default_expr || !node.relevant || node.calculate) return false;
  if (pass.defaulted.find(&node) == pass.defaulted.end()) return false;
  std::optional<zux::Value> coerced = default_from_expression(pass, node);
  if (!coerced) return false;
  boost::json::value json = stored_json(*coerced, pass.max_value_depth);
  default_whitespace(node, *coerced, json);
  const boost::json::value* held = find_value(pass.values, node.path);
  if (held && *held == json) return false;
  store_default(pass, node, std::move(*coerced), std::move(json));
  return true;
}

// What a walk that evaluates the item states again changed.
struct StateChanges {
  bool fields = false;  // a host field: an excluded value, a default stored or given back
  bool states = false;  // a field state (relevant, readonly or required)
};

// The node's state evaluated again from the values the calculations settled on, with the
// variables its item sees, as `evaluate_item_state` decides it; a change of relevance brings
// what follows from it in that walk: a field that becomes relevant gets its default as it
// would have there and, when excluded while non-relevant, reads its own value again; one that
// stops being relevant gives back a default this pass stored and, when excluded, reads as null
// (a calculated field too: its next run keeps its result aside while it is excluded).
ParentState settle_item_state(Pass& pass, ItemNode& node, ParentState parent,
                              StateChanges& changes) {
  const bool relevant = evaluate_relevance(pass, node, parent);
  if (relevant == node.relevant && refresh_default(pass, node)) changes.fields = true;
  if (relevant != node.relevant) {
    node.relevant = relevant;
    const bool excluded = node.excluded_value == ExcludedValue::Null;
    if (relevant) {
      // An answer set aside while the field was excluded comes back before the default is
      // considered: the default fills only a field that holds nothing of its own.
      const bool restored = excluded && include_row_value(pass, node);
      if (apply_default(pass, node) || restored) {
        changes.fields = true;
      } else if (excluded) {
        const boost::json::value* stored = find_value(pass.values, node.path);
        if (stored) {
          pass.set_field(node, json_to_zux_value(*stored, data_type_of_path(*pass.repeat_index,
                                                                            node.path)));
        } else {
          pass.remove_field(node.path);
        }
        changes.fields = true;
      }
    } else {
      if (take_back_default(pass, node)) changes.fields = true;
      if (excluded) {
        pass.set_field(node, zux::Value());
        exclude_row_value(pass, node);
        changes.fields = true;
      }
    }
  }
  node.readonly = evaluate_readonly(pass, node, parent);
  evaluate_required(pass, node);
  if (pass.states->write(node)) changes.states = true;
  return ParentState{node.relevant, node.readonly};
}

// Lists, in walk order, the calculations a lazy calculation walk meets (`Pass::quiet_checks`),
// or finds that such a walk would enter a repeat instance whatever the memos say (an instance
// item with items below it, a group whose instances name no group). Iterative, any depth.
bool plan_quiet_checks(Pass& pass, const std::vector<ItemNode>& nodes) {
  struct Frame {
    const std::vector<ItemNode>* list;
    std::size_t next;
    const ScopeNames* names;  // set for the items of a repeat group
  };
  std::vector<Frame> stack{Frame{&nodes, 0, nullptr}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.list->size()) {
      stack.pop_back();
      continue;
    }
    const ItemNode& node = (*frame.list)[frame.next++];
    const ScopeNames* names = frame.names;
    if (names) {
      if (!node.children.empty()) return false;
      if (node.calculate) pass.quiet_checks.push_back({&node, names});
      continue;
    }
    if (node.calculate) pass.quiet_checks.push_back({&node, nullptr});
    if (node.children.empty()) continue;
    const ScopeNames* below = nullptr;
    if (node.repeatable) {
      const ItemNode& first = node.children.front();
      const auto split =
          first.parent_path ? split_instance_path(*first.parent_path) : std::nullopt;
      if (!split) return false;
      below = &pass.scope_name_keys(split->first);
    }
    stack.push_back(Frame{&node.children, 0, below});
  }
  return true;
}

// Whether the next lazy calculation walk would run no calculation and enter no repeat instance,
// and then the steps it would spend: every calculation's last run stands (`Pass::reuse` would say
// so for each in turn) and every instance item would be passed over (`skip_in_rows`). Such a walk
// changes nothing but the budget, which pays the walk's work around each run in walk order. It is
// left out only while what remains exceeds their sum, so that the steps never run out inside it
// (a walk in which they do is made, and the call notes where they ran out). None when the walk
// must be made.
std::optional<std::uint64_t> quiet_walk(Pass& pass, Walk walk,
                                        const std::vector<ItemNode>& nodes) {
  if (!walk.lazy_rows) return std::nullopt;
  if (pass.quiet_plan == 0) pass.quiet_plan = plan_quiet_checks(pass, nodes) ? 1 : 2;
  if (pass.quiet_plan != 1) return std::nullopt;
  std::uint64_t steps = 0;
  for (const Pass::QuietCheck& check : pass.quiet_checks) {
    const CalcMemo& memo = pass.memos[check.node->walk_slot];
    if (!memo.reusable) return std::nullopt;
    if (check.names && check.names->read_by(memo.reads)) return std::nullopt;
    if (!pass.last_run_stands(*check.node, memo)) return std::nullopt;
    steps = memo.walk_steps < ~steps ? steps + memo.walk_steps : ~std::uint64_t{0};
  }
  if (pass.budget && pass.budget->remaining() <= steps) return std::nullopt;
  return steps;
}

// One calculation phase: walks until a walk changes no stored value, at most
// kMaxCalculationRuns walks and no more than the pass has left. A walk that would run nothing
// and enter nothing is not made: its steps are spent as it would have spent them, and it ends
// the phase as it would have.
void run_calculations(Pass& pass, std::vector<ItemNode>& nodes, const PassPlan& plan) {
  const Walk walk{Walk::Kind::Calculations, !pass.by_scope && !plan.bracket_keys};
  const std::size_t runs = std::min(kMaxCalculationRuns, pass.calculation_runs_left);
  for (std::size_t run = 0; run < runs; ++run) {
    if (const std::optional<std::uint64_t> steps = quiet_walk(pass, walk, nodes)) {
      if (pass.budget) pass.budget->spend(*steps);
      pass.ran = nullptr;
      break;
    }
    --pass.calculation_runs_left;
    // The walk would store what the last one stored (`spent_walk_stands`): it changes nothing.
    if (pass.spent_walk_stands) break;
    const bool spent_from_start = pass.budget && pass.budget->spent();
    bool changed = false;
    auto step = [&](ItemNode& node, int) {
      if (recalculate_item(pass, node)) changed = true;
      return 0;
    };
    walk_nodes(pass, walk, nodes, 0, step);
    pass.release_rows();
    pass.spent_walk_stands = spent_from_start;
    // An interrupted call (qv/platform/interrupt.h) is discarded: no walk more.
    if (!changed || qv::platform::interrupt_requested_now()) break;
  }
}

// The text transformed by the node's whitespace mode, or none when the mode leaves it alone.
std::optional<std::string> apply_whitespace(Whitespace mode, std::string_view text) {
  switch (mode) {
    case Whitespace::Trim:
      return std::string(qv::platform::trim_white_space(text));
    case Whitespace::Normalize:
      return qv::platform::normalize_white_space(text);
    case Whitespace::Remove:
      return qv::platform::remove_white_space(text);
    case Whitespace::Other:
      break;
  }
  return std::nullopt;
}

// Normalises the text values of `nodes`, the nodes with a whitespace mode in document order;
// returns those whose stored text changed, so the host can be updated for exactly those.
std::vector<const ItemNode*> normalize_whitespace_values(
    Pass& pass, const std::vector<const ItemNode*>& nodes) {
  std::vector<const ItemNode*> changed;
  for (const ItemNode* with_mode : nodes) {
    const ItemNode& node = *with_mode;
    boost::json::value* stored = pass.values.if_contains(node.path);
    if (!stored || !stored->is_string()) continue;
    std::optional<std::string> text = apply_whitespace(*node.whitespace, stored->get_string());
    if (!text) continue;
    const bool differs = *text != std::string_view(stored->get_string());
    if (differs) pass.objects.invalidate(node.path);
    *stored = boost::json::string(*text);
    if (differs) changed.push_back(&node);
  }
  return changed;
}

// Writes only the variables whose value is not identical to the one the host holds, so that a
// later ordering that gives the same values changes nothing the calculations read.
void extend_variables(Pass& pass, const VariableResults& results) {
  // The ordering before it swapped the host's variables out and back.
  ++pass.variables_written;
  for (const auto& [name, value] : results.by_name) {
    const zux::ValueMap& held = pass.host.variable_map();
    const auto it = held.find(std::string_view(name));
    if (it != held.end() && zux::Value::identical(it->second, value)) continue;
    zux::value_map_insert(pass.host.variables(), name, value);
    ++pass.variables_written;
  }
}

// The Definition's variables as a pass orders them.
struct PassVariables {
  const std::vector<VariableDef>& defs;
  const VariablePlan& plan;
  bool scoped = false;  // some variable has an item scope: the walks install visible variables
};

// Whether a later ordering gave some definition (by scope and name) a value not identical to
// the one `earlier` gave it.
bool variables_moved(const VariableResults& earlier, const VariableResults& later) {
  if (earlier.by_scope.size() != later.by_scope.size()) return true;
  for (const auto& [key, value] : later.by_scope) {
    const auto it = earlier.by_scope.find(key);
    if (it == earlier.by_scope.end() || !zux::Value::identical(it->second, value)) return true;
  }
  return false;
}

// Whether the last run of some calculation read a variable (or more than its reads record).
bool calculations_read_variables(const Pass& pass) {
  for (const CalcMemo& memo : pass.memos) {
    if (memo.reads.variables || memo.reads.overflow) return true;
  }
  return false;
}

// Whether something the last run of some calculation read changed on the host after `clock`.
bool calculations_read_changes(const Pass& pass, std::uint64_t clock) {
  for (const CalcMemo& memo : pass.memos) {
    if (pass.host.changed_since(memo.reads, clock)) return true;
  }
  return false;
}

// Brings the calculations to rest from where the walks left them: a calculation phase with the
// item-scoped variables of `before`, the group arrays bound again, the second ordering (into
// `second`), a phase with its variables, the arrays again, and the third ordering (into `third`),
// whose values the host holds by name on return. Gives whether the last arrays or the third
// ordering changed what a calculation read in its last run: the second phase ran with the
// arrays and variables before them, so a chain that passes through more variables or repeat
// rows than the orderings follow (a calculation, a variable, a calculation, a variable, ...;
// a row's calculation, a total over the rows, a row's calculation that reads it, ...) has not
// settled yet.
bool settle_calculations(Pass& pass, std::vector<ItemNode>& nodes, const PassVariables& variables,
                         const PassPlan& plan, const VariableResults& before,
                         VariableResults& second, VariableResults& third) {
  pass.set_by_scope(variables.scoped ? &before.by_scope : nullptr);
  run_calculations(pass, nodes, plan);

  bind_group_arrays(pass, plan.texts_follow);
  pass.set_by_scope(nullptr);
  if (pass.watched) pass.watched->consulted = false;
  zux::HostReads second_reads;
  pass.host.record_reads(&second_reads);
  second = order_variables(variables.defs, variables.plan, pass.host, pass.functions, pass.budget,
                           &pass.parsed->completed_variables);
  pass.host.record_reads(nullptr);
  pass.host.watch(second_reads);
  const bool second_consulted = pass.watched && pass.watched->consulted;
  extend_variables(pass, second);
  const std::uint64_t after_second = pass.host.change_clock();
  pass.set_by_scope(variables.scoped ? &second.by_scope : nullptr);
  run_calculations(pass, nodes, plan);

  const std::uint64_t before_arrays = pass.host.change_clock();
  bind_group_arrays(pass, plan.texts_follow);
  // Only the group arrays changed since: a calculation's reads tell whether it read them.
  const bool arrays_unsettled = pass.host.change_clock() != before_arrays &&
                                calculations_read_changes(pass, before_arrays);
  pass.set_by_scope(nullptr);
  // When nothing the second ordering read changed since it and its writes (item-scoped variables
  // would rebind fields) and no extension function answered it, the third ordering would
  // evaluate the same expressions with the same answers and give the second's results (an
  // evaluation that the spent steps cut gives the same again: the value of its last complete
  // evaluation): those stand, at no charge, as a calculation's standing run does, since nothing
  // is evaluated or kept again, and writing them to the host would change nothing. What was
  // read decides, not only whether the host changed at all, so that walks that only bind the
  // rows again leave the ordering standing as walks left out would (an ordering that read more
  // than its record keeps stands only when nothing changed).
  if (!variables.scoped && !second_consulted &&
      (pass.host.change_clock() == after_second ||
       !pass.host.changed_since(second_reads, after_second))) {
    third = VariableResults{};
    third.by_name = std::move(second.by_name);
    third.refused = std::move(second.refused);
    return arrays_unsettled;
  }
  third = order_variables(variables.defs, variables.plan, pass.host, pass.functions, pass.budget,
                          &pass.parsed->completed_variables);
  extend_variables(pass, third);
  return arrays_unsettled ||
         (variables_moved(second, third) && calculations_read_variables(pass));
}

// One walk of `settle_item_state` over the tree, with the row binding and each item's visible
// variables as the first walk.
StateChanges settle_item_states(Pass& pass, std::vector<ItemNode>& nodes) {
  StateChanges changes;
  auto step = [&](ItemNode& node, ParentState parent) {
    return settle_item_state(pass, node, parent, changes);
  };
  pass.spent_walk_stands = false;
  walk_nodes(pass, Walk{Walk::Kind::StatesAgain}, nodes, ParentState{}, step);
  pass.release_rows();

  return changes;
}

// The locales that `localeStrings` keys name, by item part and property: "name.label@fr" gives
// item part "name", property "label", locale "fr".
LocaleOverrideIndex build_locale_override_index(const LocaleStrings& strings) {
  LocaleOverrideIndex index;
  for (const auto& [key, text] : strings) {
    const std::size_t at = key.find('@');
    if (at == std::string::npos) continue;
    const std::string_view before = std::string_view(key).substr(0, at);
    const std::size_t dot = before.rfind('.');
    if (dot == std::string_view::npos) continue;
    index[std::string(before.substr(0, dot))][std::string(before.substr(dot + 1))].insert(
        key.substr(at + 1));
  }
  return index;
}

ItemTextMap resolve_item_texts(Pass& pass, std::vector<ItemNode>& nodes,
                               const boost::json::value& definition,
                               const LocaleStrings& strings) {
  std::unordered_map<std::string, ItemLabels> labels;
  const boost::json::object* object = definition.if_object();
  const boost::json::value* items = object ? object->if_contains("items") : nullptr;
  if (items && items->is_array()) {
    labels = build_item_label_map(items->get_array(), "$.items", std::nullopt);
  }
  const LocaleOverrideIndex overrides = build_locale_override_index(strings);
  ItemTextMap texts;
  ItemTextInputs text_inputs{labels, overrides, strings, texts};
  auto step = [&](ItemNode& node, int) {
    resolve_item_text(text_inputs, pass.functions, node, pass.row_text(node.path), pass.host,
                      pass.budget);
    return 0;
  };
  walk_nodes(pass, Walk{Walk::Kind::Texts}, nodes, 0, step);
  pass.release_rows();
  return texts;
}

}  // namespace

zux::Value coerce_calculated_value(const ItemNode& node, zux::Value value) {
  if (node.precision) {
    if (const zux::Decimal* number = value.if_number()) {
      value = zux::Value::number(
          number->round(*node.precision, qv::platform::RoundingMode::HalfEven));
    } else if (const zux::MoneyValue* money = value.if_money()) {
      // A money result's amount rounds as a number would, keeping its currency (what
      // `coerce_field_value` does to the same money).
      zux::MoneyValue rounded = *money;
      rounded.amount = money->amount.round(*node.precision, qv::platform::RoundingMode::HalfEven);
      value = zux::Value::money(rounded);
    }
  }
  if (node.data_type && *node.data_type == "money") {
    if (const zux::Decimal* number = value.if_number()) {
      zux::MoneyValue money;
      money.amount = *number;
      std::optional<zux::CurrencyCode> code =
          node.currency ? zux::parse_currency_code(*node.currency) : std::nullopt;
      money.currency = code ? *code : zux::CurrencyCode{'U', 'S', 'D'};
      return zux::Value::money(money);
    }
  }
  return value;
}

const zux::Expr* ExpressionCache::get(std::string_view source) {
  const std::uint64_t hash = parsed_at_.hash(source);
  const std::uint32_t at = parsed_at_.find(
      source, hash, [this](std::uint32_t position) -> const std::string& {
        return parsed_[position].text;
      });
  if (at != TextPositions::kNone) return parsed_[at].tree.get();
  std::shared_ptr<const zux::Expr> tree = parse_kept(source);
  // A failure for want of stack is not the text's: it is not kept (kept_parses.h).
  if (!tree && !parse_failure_is_final()) return nullptr;
  const zux::Expr* out = tree.get();
  parsed_.push_back(Parsed{std::string(source), std::move(tree)});
  parsed_at_.insert(hash, static_cast<std::uint32_t>(parsed_.size() - 1));
  return out;
}

RecalcPassResult recalculate_pass(std::vector<ItemNode>& nodes, const ValuesMap& values,
                                  const boost::json::value& definition,
                                  const std::vector<ValidationResult>* validations,
                                  const EvalInputs& inputs, int pass_index) {
  ExpressionCache cache;
  return recalculate_pass(nodes, values, definition, validations, inputs, pass_index, cache);
}

namespace {

// The host as the pass starts it: the caller's function host watched (an expression that
// consults it may answer differently from one call to the next), the call's shared step budget
// and value nesting bound, the context's clock and the instances. `watched` outlives the pass's
// use of it (the caller declares it next to the pass).
void set_up_host(Pass& pass, const EvalInputs& inputs, ExpressionCache& cache,
                 std::optional<WatchedFunctions>& watched) {
  pass.parsed = &cache;
  if (inputs.function_host) {
    watched.emplace(inputs.function_host);
    pass.watched = &*watched;
  }
  pass.functions = pass.watched;
  pass.budget = inputs.step_budget;
  pass.max_value_depth = inputs.max_value_depth;
  if (inputs.context.now_iso) pass.host.set_now_iso(*inputs.context.now_iso);
  for (const auto& [name, value] : inputs.instances) {
    pass.host.set_instance(name, json_to_zux_untyped(value));
  }
}

// What one scan of the item tree finds for the later steps.
struct TreeScan {
  std::size_t node_count = 0;
  std::vector<const ItemNode*> whitespace_nodes;  // the nodes with a whitespace mode, in order
  bool bracket_keys = false;                      // some item key holds a bracket (PassPlan)
};

// The rows: the pass's own values map, the repeat index every pass starts from (made by the
// first), and the repeatable groups' paths, found in one scan of the tree that also counts the
// nodes and lists those with a whitespace mode.
TreeScan set_up_rows(Pass& pass, std::vector<ItemNode>& nodes, ValuesMap& values,
                     const EvalInputs& inputs, ExpressionCache& cache) {
  take_object(pass.values, std::move(values));  // in the storage it came in
  if (inputs.row_model == nullptr) {
    throw std::logic_error("a recalculation pass reads the rows of the call's row model");
  }
  if (!cache.start_index) {
    cache.start_index = lend_repeat_index(nodes, pass.values, *inputs.row_model);
  }
  pass.repeat_index = &*cache.start_index;
  std::size_t node_count = 0;
  std::vector<const ItemNode*> whitespace_nodes;
  bool bracket_keys = false;
  for_each_node(nodes, [&](const ItemNode& node) {
    ++node_count;
    if (find_any_of(node.key, "[]") != std::string::npos) bracket_keys = true;
    if (node.repeatable) pass.group_paths.push_back(node.path);
    if (node.whitespace) whitespace_nodes.push_back(&node);
  });
  pass.group_path_set.insert(pass.group_paths.begin(), pass.group_paths.end());
  for (const std::string& path : pass.group_paths) {
    pass.group_path_lengths |= Pass::length_bit(path.size());
  }
  // Room for a value per item (what the pass can add beyond the starting keys, apart from keys
  // that item keys with brackets produce), so that adding them never regrows the map.
  pass.values.reserve(pass.values.size() + node_count);
  return TreeScan{node_count, std::move(whitespace_nodes), bracket_keys};
}

// The host's fields start as the values converted and then normalised: the same for every
// pass, so the first pass converts them and the others copy its map; pass 1, the last one
// (`last`), takes it.
void fill_host_fields(Pass& pass, const std::vector<const ItemNode*>& whitespace_nodes,
                      ExpressionCache& cache, bool last) {
  const bool first_fill = !cache.start_fields;
  if (!first_fill && last) {
    pass.host.fields() = std::move(*cache.start_fields);
    cache.start_fields.reset();
  } else if (!first_fill) {
    pass.host.fields() = *cache.start_fields;
  } else {
    // The host holds no field yet and tracks no change, and the keys of the values map are
    // distinct: each goes in with one lookup, as setting it would put it there.
    zux::ValueMap& fields = pass.host.fields();
    fields.reserve(pass.values.size());
    for (const auto& entry : pass.values) {
      // A list stored at a group's path (a calculation may write one there) stands for the
      // group's rows, whose array `bind_group_arrays` below puts in its place before anything
      // reads it: converting the stored list would be thrown away.
      if (const boost::json::array* rows = entry.value().if_array();
          rows && !rows->empty() && pass.is_group_path(entry.key())) {
        continue;
      }
      // A dataType only changes how a text converts: other values skip looking it up.
      const boost::json::value& value = entry.value();
      fields.try_emplace(std::string(entry.key()),
                         json_to_zux_value(value, value.is_string()
                                                      ? data_type_of_path(*pass.repeat_index,
                                                                          entry.key())
                                                      : std::nullopt));
    }
  }
  for (const ItemNode* node : normalize_whitespace_values(pass, whitespace_nodes)) {
    if (!first_fill) continue;
    if (!last) cache.start_rewritten.push_back(node->path);
    pass.host.set_field(node->path,
                        json_to_zux_value(*find_value(pass.values, node->path),
                                          data_type_of_path(*pass.repeat_index, node->path)));
  }
  if (first_fill && !last) cache.start_fields = pass.host.fields();
}

// Numbers the item tree's field-state slots and walk slots, once per evaluation (both passes
// walk the same tree), and makes room for a parsed expression per node and role.
void number_state_slots(std::vector<ItemNode>& nodes, ExpressionCache& cache,
                        std::size_t node_count) {
  if (!cache.state_slots) {
    ExpressionCache::StateSlots& slots = cache.state_slots.emplace();
    slots.paths.reserve(node_count);
    // Twice the room: a lookup that misses (most paths are new) stops at a short probe run.
    slots.by_path.reserve(node_count * 2);
    slots.node_count = node_count;
    std::uint32_t position = 0;
    for_each_node_mut(nodes, [&](ItemNode& node) {
      const std::string_view path = node.path;
      const std::uint64_t hash = slots.by_path.hash(path);
      std::uint32_t slot = slots.by_path.find(
          path, hash, [&](std::uint32_t at) { return slots.paths[at]; });
      if (slot == TextPositions::kNone) {
        slot = static_cast<std::uint32_t>(slots.paths.size());
        slots.paths.push_back(path);
        slots.by_path.insert(hash, slot);
      }
      node.state_slot = slot;
      node.walk_slot = position++;
    });
  }
  if (cache.node_tree_at.empty()) {
    cache.node_tree_at.assign(cache.state_slots->node_count * ExpressionCache::kNodeTreeRoles, 0);
    // Room for an expression per node, so that the list mostly never moves its entries.
    cache.node_tree_list.reserve(cache.state_slots->node_count);
  }
}

// The pass's tables by slot (calculation memos, the groups' slots, the row entry charges) and
// its field states, which the host answers the state builtins from.
void set_up_item_states(Pass& pass, std::vector<ItemNode>& nodes, ExpressionCache& cache) {
  pass.memos.resize(cache.state_slots->node_count);
  if (cache.completed_runs.empty()) cache.completed_runs.resize(cache.state_slots->node_count);
  pass.group_slots.assign(cache.state_slots->paths.size(), false);
  pass.row_steps.assign(cache.state_slots->node_count, Pass::kRowStepsUnknown);
  pass.tree = &nodes;
  for_each_node(nodes, [&](const ItemNode& node) {
    if (node.repeatable) pass.group_slots[node.state_slot] = true;
  });
  pass.states.emplace(*cache.state_slots, pass.host);
  pass.host.set_mip_state_source(&*pass.states);
}

// The instance objects and group arrays of the starting values, assembled by the first pass and
// taken by the last, bound on the host; from here the host stamps every change (what lets a
// calculation's standing run be taken as it was).
void bind_start_objects(Pass& pass, const EvalInputs& inputs, ExpressionCache& cache,
                        bool last) {
  const bool had_objects = cache.start_objects.has_value();
  if (had_objects && last) {
    pass.objects = std::move(*cache.start_objects);
    cache.start_objects.reset();
  } else if (had_objects) {
    pass.objects = *cache.start_objects;
  }
  // The group arrays have the rows of the call's row model.
  pass.objects.count_rows_by(inputs.row_model);
  pass.objects.charge_rebuilds_to(pass.budget);
  bind_first_group_arrays(pass);
  if (!had_objects && !last) cache.start_objects = pass.objects;
  pass.host.track_changes();
}

// The Definition's variables and their plan, read and made once per evaluation, and whether
// one has an item scope (the walks then install each item's visible variables).
PassVariables plan_pass_variables(const boost::json::value& definition, ExpressionCache& cache) {
  if (!cache.variable_plan) {
    cache.variable_defs = read_variables(definition);
    cache.variable_plan = plan_variables(cache.variable_defs);
  }
  const std::vector<VariableDef>& variables = cache.variable_defs;
  bool scoped = false;
  for (const VariableDef& variable : variables) {
    if (variable.scope && *variable.scope != "#") scoped = true;
  }
  return PassVariables{variables, *cache.variable_plan, scoped};
}

// The first variable ordering, from the starting values, written to the host; with item-scoped
// variables and repeat groups, the variables to evaluate again in each row they are visible to.
VariableResults order_first_variables(Pass& pass, const PassVariables& pass_variables) {
  const std::vector<VariableDef>& variables = pass_variables.defs;
  const VariablePlan& plan = pass_variables.plan;
  ExpressionCache& cache = *pass.parsed;
  VariableResults first = order_variables(variables, plan, pass.host, pass.functions, pass.budget,
                                          &cache.completed_variables);
  extend_variables(pass, first);
  if (pass_variables.scoped && !pass.group_paths.empty()) {
    std::unordered_set<std::string> group_keys;
    for (const std::string& group : pass.group_paths) group_keys.insert(index_free_path(group));
    pass.row_variables = find_row_variables(variables, plan, group_keys);
  }
  return first;
}

// valid() reads the items at the paths of the error-severity validations (the empty path
// excluded) as invalid.
void mark_invalid_fields(Pass& pass, const std::vector<ValidationResult>* validations) {
  if (validations) {
    for (const ValidationResult& result : *validations) {
      if (result.severity == ValidationSeverity::Error && !result.path.empty()) {
        pass.states->mark_invalid(result.path);
      }
    }
  }
}

// The first walk, in document order: each item's relevance, default, readonly and required, and
// its calculation's first run, with the variables of the first ordering its item sees.
void evaluate_item_states(Pass& pass, std::vector<ItemNode>& nodes,
                          const PassVariables& variables, const VariableResults& first) {
  pass.set_by_scope(variables.scoped ? &first.by_scope : nullptr);
  auto state_step = [&](ItemNode& node, ParentState parent) {
    return evaluate_item_state(pass, node, parent);
  };
  walk_nodes(pass, Walk{Walk::Kind::States}, nodes, ParentState{}, state_step);
  pass.release_rows();
}

// The item states again, from the values the calculations and variables settled on. When that
// changed anything the calculations or variables read (a field, or a field state once an
// expression has asked for one), or the last ordering changed a variable a calculation read,
// the calculations settle again with the new values, the orderings follow and the states
// after them, up to kMaxStateRounds times; the states of the last walk stand. A form whose
// states and variables the first settling already decided makes one walk here and changes
// nothing. `variables_unsettled` is what the first settling gave.
void settle_state_rounds(Pass& pass, std::vector<ItemNode>& nodes,
                         const PassVariables& pass_variables, const PassPlan& plan,
                         VariableResults& second,
                         VariableResults& third, bool variables_unsettled) {
  const bool scoped = pass_variables.scoped;
  for (std::size_t round = 0;; ++round) {
    pass.set_by_scope(scoped ? &third.by_scope : nullptr);
    const StateChanges changes = settle_item_states(pass, nodes);
    pass.set_by_scope(nullptr);
    const bool read_by_calculations =
        changes.fields || (changes.states && pass.states->consulted()) || variables_unsettled;
    if (!read_by_calculations || round == kMaxStateRounds) break;
    bind_group_arrays(pass, plan.texts_follow);
    const VariableResults before = std::move(third);
    variables_unsettled =
        settle_calculations(pass, nodes, pass_variables, plan, before, second, third);
  }
}

// The item texts of the last pass, resolved with the variables of the second ordering each item
// sees.
ItemTextMap resolve_pass_texts(Pass& pass, std::vector<ItemNode>& nodes,
                               const boost::json::value& definition,
                               const LocaleStrings& strings, const PassVariables& variables,
                               const VariableResults& second) {
  pass.set_by_scope(variables.scoped ? &second.by_scope : nullptr);
  ItemTextMap texts = resolve_item_texts(pass, nodes, definition, strings);
  pass.set_by_scope(nullptr);
  return texts;
}

// What the pass gives: its values, objects and variables as the last ordering left them, the
// variables the stack refused, and what later phases read of the pass.
void take_pass_result(RecalcPassResult& result, Pass& pass, const PassVariables& pass_variables,
                      VariableResults& first, VariableResults& third) {
  const std::vector<VariableDef>& variables = pass_variables.defs;
  result.read_no_state =
      !pass.states->consulted() && !(pass.watched && pass.watched->ever_consulted);
  result.cycle_error = std::move(first.cycle_error);
  take_object(result.values, std::move(pass.values));
  result.objects = std::move(pass.objects);
  result.variables = std::move(third.by_name);
  for (const std::string& name : third.refused) {
    const auto def = std::find_if(variables.begin(), variables.end(),
                                  [&](const VariableDef& v) { return v.name == name; });
    result.refused_variables.emplace_back(name, def != variables.end() ? def->expression : "");
  }
  result.number_texts = std::move(pass.number_texts);
  result.excluded = std::move(pass.excluded);
  result.row_variables = std::move(pass.row_variables);
  if (pass_variables.scoped) result.scoped_values = scoped_values(third.by_scope);
}

}  // namespace

RecalcPassResult recalculate_pass(std::vector<ItemNode>& nodes, ValuesMap values,
                                  const boost::json::value& definition,
                                  const std::vector<ValidationResult>* validations,
                                  const EvalInputs& inputs, int pass_index,
                                  ExpressionCache& cache) {
  Pass pass;
  std::optional<WatchedFunctions> watched;
  set_up_host(pass, inputs, cache, watched);
  const bool last = pass_index == 1;
  const TreeScan scan = set_up_rows(pass, nodes, values, inputs, cache);
  const PassPlan plan{scan.bracket_keys, last && inputs.locale_strings};
  fill_host_fields(pass, scan.whitespace_nodes, cache, last);
  number_state_slots(nodes, cache, scan.node_count);
  set_up_item_states(pass, nodes, cache);
  bind_start_objects(pass, inputs, cache, last);

  const PassVariables variables = plan_pass_variables(definition, cache);
  VariableResults first = order_first_variables(pass, variables);
  mark_invalid_fields(pass, validations);

  evaluate_item_states(pass, nodes, variables, first);
  VariableResults second;
  VariableResults third;
  const bool variables_unsettled =
      settle_calculations(pass, nodes, variables, plan, first, second, third);
  settle_state_rounds(pass, nodes, variables, plan, second, third, variables_unsettled);

  RecalcPassResult result;
  if (plan.texts_follow) {
    result.item_texts =
        resolve_pass_texts(pass, nodes, definition, *inputs.locale_strings, variables, second);
  }
  take_pass_result(result, pass, variables, first, third);
  return result;
}

}  // namespace quorvane::eval
