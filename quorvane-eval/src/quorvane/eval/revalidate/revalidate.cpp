#include "quorvane/eval/revalidate/revalidate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include <boost/json/object.hpp>

#include "quorvane/eval/interpolation.h"
#include "quorvane/eval/rebuild/initial_values.h"
#include "quorvane/eval/revalidate/fields.h"
#include "quorvane/eval/revalidate/row_scope.h"
#include "quorvane/eval/revalidate/shapes.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
#include "zux/evaluator/builtins/builtins.h"
#include "qv/platform/json.h"

namespace quorvane::eval {
namespace {

using qv::platform::identical_scalar;
using qv::platform::member;
using qv::platform::string_member;

// Sets and maps of borrowed texts. Their hash is one libstdc++ treats as cheap, so a lookup
// hashes once even in a small set (with the standard text hash, a set of up to 20 is searched
// by comparing against every member instead).
using ViewSet = std::unordered_set<std::string_view, zux::TransparentStringHash, std::equal_to<>>;
template <typename T>
using ViewMap =
    std::unordered_map<std::string_view, T, zux::TransparentStringHash, std::equal_to<>>;

ValidationSeverity read_severity(std::string_view text) {
  if (text == "warning") return ValidationSeverity::Warning;
  if (text == "info") return ValidationSeverity::Info;
  return ValidationSeverity::Error;
}

// A non-empty array whose elements are all objects: a repeat group's rows, not a field value.
inline bool is_row_list(const boost::json::value& value) {
  const boost::json::array* array = value.if_array();
  if (!array || array->empty()) return false;
  for (const boost::json::value& element : *array) {
    if (!element.is_object()) return false;
  }
  return true;
}

// The field `converted` already holds for the entry at `position` of the values map, when it is
// provably what converting the entry gives: the entry at the same position of the converted
// values has the same key and the identical scalar, and its field was converted from it.
const zux::Value* reusable_field(const ConvertedFields& converted,
                                 const ViewSet& rewritten,
                                 std::size_t position, const boost::json::key_value_pair& entry) {
  if (position >= converted.values.size()) return nullptr;
  const boost::json::key_value_pair& start = *(converted.values.begin() + position);
  if (start.key() != entry.key() || !identical_scalar(start.value(), entry.value())) {
    return nullptr;
  }
  if (!rewritten.empty() && rewritten.contains(entry.key())) return nullptr;
  const auto it = converted.fields.find(entry.key());
  return it == converted.fields.end() ? nullptr : &it->second;
}

// The lent map of `ConvertedFields` in use as a host's own fields. Every change made through
// `set` is written down, so that `give_back` undoes them newest first and returns the map to its
// lender holding exactly what it held. The keys written down are borrowed from the values map or
// the item tree, which outlive the run; undoing allocates nothing. Without `record` nothing is
// written down, and the map goes back as the host's fields stand.
class LentFields {
 public:
  LentFields(zux::ValueMap& lent, zux::ContextHost& host, bool record)
      : lent_(&lent), host_(host), record_(record) {
    if (record_) changes_.reserve(64);
    std::swap(*lent_, host_.fields());
  }
  LentFields(const LentFields&) = delete;
  LentFields& operator=(const LentFields&) = delete;
  ~LentFields() { give_back(); }

  // Sets the field `key` (borrowed, see above) to `value`, writing down what it held.
  zux::Value& set(std::string_view key, zux::Value value) {
    zux::ValueMap& fields = host_.fields();
    // The change is written down before the map is touched, and the map makes the key's text
    // only when it adds the key (a failing allocation leaves it without the key), so a failure
    // loses nothing: the map then holds the key exactly when it held it before.
    if (record_) changes_.push_back(Change{key, std::nullopt});
    const auto [field, added] = fields.try_emplace(key);
    if (!added && record_) changes_.back().previous = std::move(field->second);
    field->second = std::move(value);
    return field->second;
  }

  // Puts back every change and hands the map back; the host's fields are empty again.
  void give_back() noexcept {
    if (lent_ == nullptr) return;
    zux::ValueMap& fields = host_.fields();
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
      const auto found = fields.find(change->key);
      if (found == fields.end()) continue;
      if (change->previous) {
        found->second = std::move(*change->previous);
      } else {
        fields.erase(found);
      }
    }
    changes_.clear();
    std::swap(*lent_, host_.fields());
    lent_ = nullptr;
  }

 private:
  struct Change {
    std::string_view key;
    std::optional<zux::Value> previous;  // none: the key was added
  };
  zux::ValueMap* lent_;
  zux::ContextHost& host_;
  bool record_;
  std::vector<Change> changes_;
};


// A wildcard instance: the target's prefix before "[*]" and the instance index.
using WildcardInstance = std::optional<std::pair<std::string_view, std::uint64_t>>;

// Item path to the first node with that path in pre-order: what `find_item_by_path` answers,
// looked up in constant time for the paths shapes ask about. Those are the plain targets, known
// before the shapes run, and wildcard instance paths, which all hold a "[". So only the nodes
// whose path holds a "[" (repeat instances) or is one of the plain targets are kept (`wanted`),
// in one flat table of (hash, node) slots probed linearly and at most half full.
//
// Shapes ask only whether the node found is non-relevant. When no wanted node is, every answer
// is "no" whichever node is found, so the run keeps no nodes at all and the table answers
// without hashing the path (`find` gives null, which shapes read the same way).
class NodesByPath {
 public:
  // The plain targets, with a sketch of their lengths and last bytes: a path the sketch does
  // not hold is no target, found without hashing it.
  class Targets {
   public:
    void insert(std::string_view target) {
      sketch_[mark(target)] = true;
      texts_.insert(target);
    }
    bool contains(std::string_view path) const {
      return sketch_[mark(path)] && texts_.contains(path);
    }

   private:
    static std::size_t mark(std::string_view text) {
      const std::size_t last = text.empty() ? 0 : static_cast<unsigned char>(text.back());
      return (text.size() * 131 + last) % kMarks;
    }
    static constexpr std::size_t kMarks = 1024;
    std::array<bool, kMarks> sketch_{};
    ViewSet texts_;
  };

  static bool wanted(const ItemNode& node, const Targets& plain_targets) {
    return node.path.find('[') != std::string::npos || plain_targets.contains(node.path);
  }

  // `nodes` in pre-order: of two with the same path the first is kept.
  explicit NodesByPath(const std::vector<const ItemNode*>& nodes) {
    if (nodes.empty()) return;
    std::size_t size = 8;
    while (size < 2 * nodes.size()) size *= 2;
    slots_.assign(size, Slot{0, nullptr});
    mask_ = size - 1;
    for (const ItemNode* node : nodes) {
      const std::size_t hash = zux::TransparentStringHash{}(node->path);
      for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
        Slot& slot = slots_[at];
        if (slot.node == nullptr) {
          slot = Slot{hash, node};
          break;
        }
        if (slot.hash == hash && slot.node->path == node->path) break;
      }
    }
  }

  // `path` holds a "[" or is one of the plain targets the walk was given.
  const ItemNode* find(std::string_view path) const {
    if (slots_.empty()) return nullptr;
    const std::size_t hash = zux::TransparentStringHash{}(path);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.node == nullptr) return nullptr;
      if (slot.hash == hash && slot.node->path == path) return slot.node;
    }
  }

 private:
  struct Slot {
    std::size_t hash;
    const ItemNode* node;  // null: empty
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

struct ShapeRun {
  const RevalidationEnv& env;
  const NodesByPath& nodes;
  zux::ContextHost& host;
  std::vector<ValidationResult>& validations;
  std::vector<EvalDiagnostic>& diagnostics;
  ShapeTrees trees;
};

// The shape's context map, evaluated only for a failing shape or instance; none without a
// `context` object. A member that does not parse reads as null; context diagnostics are dropped.
std::optional<std::unordered_map<std::string, boost::json::value>> evaluate_shape_context(
    const boost::json::value& shape, const zux::ContextHost& host,
    const WildcardInstance& instance, const RevalidationEnv& env) {
  const boost::json::value* context = member(shape, "context");
  if (!context || !context->is_object()) return std::nullopt;
  std::unordered_map<std::string, boost::json::value> out;
  for (const auto& entry : context->get_object()) {
    if (const boost::json::string* text = entry.value().if_string()) {
      const std::string source =
          instance ? instantiate_wildcard_expression(*text, instance->first, instance->second)
                   : std::string(*text);
      zux::EvalOutcome outcome =
          evaluate_constraint_expression(source, env.function_host, host, env.step_budget);
      zux::Value kept = kept_value(std::move(outcome.value), env.step_budget);
      out.insert_or_assign(std::string(entry.key()), stored_json(kept, env.max_value_depth));
    } else {
      out.insert_or_assign(std::string(entry.key()), entry.value());
    }
  }
  return out;
}

void append_shape_result(ShapeRun& run, const boost::json::value& shape, std::string path,
                         std::string_view severity, std::string_view message,
                         std::optional<std::string> constraint,
                         const WildcardInstance& instance) {
  ValidationResult result;
  result.path = std::move(path);
  result.severity = read_severity(severity);
  result.constraintKind = ConstraintKind::Shape;
  result.code = ValidationCode::from_text(string_member(shape, "code").value_or("SHAPE_FAILED"));
  result.message = interpolate_message(
      message,
      InterpolationContext{std::nullopt, run.host, run.env.function_host, run.env.step_budget});
  result.source = ValidationSource::Shape;
  result.constraint = std::move(constraint);
  if (std::optional<std::string_view> id = string_member(shape, "id")) {
    result.shapeId = std::string(*id);
  }
  result.context = evaluate_shape_context(shape, run.host, instance, run.env);
  run.validations.push_back(std::move(result));
}

void evaluate_plain_shape(ShapeRun& run, const boost::json::value& shape, std::string_view target,
                          std::string_view severity, std::string_view message) {
  const bool whole = target.empty() || target == "#";
  if (!whole) {
    const ItemNode* node = run.nodes.find(target);
    if (node && !node->relevant) return;
  }
  SavedRowScope row;
  if (!whole) row = bind_row_scope(run.env.row_scopes, run.env.repeat_index, run.host, target);
  if (std::optional<std::string_view> active = string_member(shape, "activeWhen")) {
    if (!eval_bool(*active, run.host, run.env.function_host, true, run.env.step_budget,
                   &run.trees)) {
      restore_row_scope(run.host, std::move(row));
      return;
    }
  }
  {
    SelfBinding self(run.host);
    if (!target.empty()) {
      if (const boost::json::value* stored = run.env.values.if_contains(target)) {
        self.bind(stored_field_value(*stored, run.env.repeat_index, target));
      }
    }
    CompositionContext context(run.env.shapes_by_id, run.host, run.diagnostics,
                               run.env.function_host);
    context.step_budget = run.env.step_budget;
    context.trees = &run.trees;
    const ShapeOutcome outcome = evaluate_shape_composition(context, shape, target);
    if (outcome == ShapeOutcome::Fail || outcome == ShapeOutcome::Error) {
      std::optional<std::string> constraint;
      if (std::optional<std::string_view> text = string_member(shape, "constraint")) {
        constraint = std::string(*text);
      }
      append_shape_result(run, shape, std::string(target), severity, message,
                          std::move(constraint), std::nullopt);
    }
  }
  restore_row_scope(run.host, std::move(row));
}

// The number after the first "[" of an instance path, up to the next "]"; 0 when it does not
// read.
std::uint64_t outer_instance_index(std::string_view path) {
  const std::size_t open = path.find('[');
  if (open == std::string_view::npos) return 0;
  std::string_view text = path.substr(open + 1);
  const std::size_t close = text.find(']');
  if (close != std::string_view::npos) text = text.substr(0, close);
  return parse_unsigned_decimal(text).value_or(0);
}

using FramePairs = std::vector<std::pair<std::string, std::uint64_t>>;

// Sets the pair at `used` of `pairs` (reusing the text's room when the pair exists) and counts it.
void put_frame_pair(FramePairs& pairs, std::size_t& used, std::string_view group,
                    std::uint64_t index) {
  if (used < pairs.size()) {
    pairs[used].first.assign(group);
    pairs[used].second = index;
  } else {
    pairs.emplace_back(std::string(group), index);
  }
  ++used;
}

// The (group path, index) pairs of every index segment of a path: a[1].b[2].c gives (a, 1) and
// (a[1].b, 2).
// The pairs of a path made only of keys (no ".", "[" or "]" in them) each followed by indexes
// written as plain digits ("rows[3].qty", "a[1][2].b"), read straight from the text into
// `pairs`: there the text before an index is what formatting the segments before it gives.
// False (with `pairs` left unspecified) for any other path.
bool plain_frame_pairs(std::string_view path, FramePairs& pairs) {
  std::size_t used = 0;
  const std::size_t n = path.size();
  std::size_t i = 0;
  while (true) {
    const std::size_t key_start = i;
    while (i < n && path[i] != '.' && path[i] != '[' && path[i] != ']') ++i;
    if (i == key_start) return false;
    while (i < n && path[i] == '[') {
      const std::size_t open = i;
      const std::size_t close = path.find(']', open + 1);
      if (close == std::string_view::npos) return false;
      const std::optional<std::uint64_t> index =
          read_written_index(path.substr(open + 1, close - open - 1));
      if (!index) return false;
      put_frame_pair(pairs, used, path.substr(0, open), *index);
      i = close + 1;
    }
    if (i == n) {
      pairs.resize(used);
      return true;
    }
    if (path[i] != '.') return false;
    ++i;
  }
}

// The pairs of `path` into `pairs`, whose texts are reused from instance to instance.
void repeat_frame_pairs(std::string_view path, FramePairs& pairs) {
  if (plain_frame_pairs(path, pairs)) return;
  pairs.clear();
  const PathSegments segments = parse_path(path);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].kind != PathSegment::Kind::Index) continue;
    pairs.emplace_back(format_path_segments(std::span<const PathSegment>(segments.data(), i)),
                       segments[i].index);
  }
}

// Moves the host's repeat frames to the instance `path`: keeps the frames whose group paths
// match, moves kept frames to the new indexes, pops the rest and pushes new ones.
void move_repeat_frames(ShapeRun& run, FramePairs& pushed, const FramePairs& wanted) {
  std::size_t common = 0;
  while (common < pushed.size() && common < wanted.size() &&
         pushed[common].first == wanted[common].first) {
    ++common;
  }
  while (pushed.size() > common) {
    run.host.pop_repeat_context();
    pushed.pop_back();
  }
  // Kept frames, innermost first: the innermost host frame belongs to the last pushed pair.
  zux::RepeatContext* frame = run.host.repeat_context();
  for (std::size_t k = common; k-- > 0 && frame;) {
    const std::uint64_t index = wanted[k].second;
    if (pushed[k].second != index && index < frame->collection.size()) {
      frame->current_item = frame->collection[static_cast<std::size_t>(index)];
      frame->index = index + 1;
      pushed[k].second = index;
    }
    frame = frame->parent.get();
  }
  for (std::size_t k = common; k < wanted.size(); ++k) {
    const std::optional<zux::Value>& array = run.env.instance_objects.group_array(
        run.env.repeat_index, wanted[k].first, run.env.values);
    std::vector<zux::Value> rows = array ? array->as_array() : std::vector<zux::Value>();
    if (wanted[k].second >= rows.size()) break;
    zux::Value current = rows[static_cast<std::size_t>(wanted[k].second)];
    const std::uint64_t count = rows.size();
    run.host.push_repeat_context(std::move(current), wanted[k].second + 1, count, std::move(rows));
    pushed.push_back(wanted[k]);
  }
}

// The instance counts of `count_data_instances` for every group at once, for nested wildcards
// that ask for many groups: an array stored under the group gives its length; otherwise, for
// every "[" of every key, the text before it is a group and a decimal number up to the next "]"
// (or the end) an index, and the count is one more than the largest index. Built on first need
// in one pass over the keys, so expanding a nested target stays linear in the values map.
class InstanceCounts {
 public:
  explicit InstanceCounts(const ValuesMap& values) : values_(values) {}

  std::uint64_t count(const std::string& group) {
    if (const boost::json::value* stored = values_.if_contains(group);
        stored && stored->is_array()) {
      return stored->get_array().size();
    }
    if (!from_keys_) build();
    const auto it = from_keys_->find(group);
    return it == from_keys_->end() ? 0 : it->second;
  }

 private:
  void build() {
    from_keys_.emplace();
    for (const auto& entry : values_) {
      const std::string_view key = entry.key();
      for (std::size_t open = key.find('['); open != std::string_view::npos;
           open = key.find('[', open + 1)) {
        const std::size_t close = key.find(']', open + 1);
        const std::string_view inner = key.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
        const std::optional<std::uint64_t> n = parse_unsigned_decimal(inner);
        if (!n) continue;
        const std::uint64_t count =
            *n == std::numeric_limits<std::uint64_t>::max() ? *n : *n + 1;
        std::uint64_t& slot = (*from_keys_)[std::string(key.substr(0, open))];
        slot = std::max(slot, count);
      }
    }
  }

  const ValuesMap& values_;
  std::optional<std::unordered_map<std::string, std::uint64_t>> from_keys_;
};


void evaluate_wildcard_shape(ShapeRun& run, const boost::json::value& shape,
                             std::string_view target, std::string_view severity,
                             std::string_view message) {
  const std::string_view prefix = target.substr(0, target.find("[*]"));
  // The instance paths as `expand_wildcard_target` gives them. With one wildcard they are
  // written one at a time into one text instead of all up front.
  std::string_view rest = target.substr(prefix.size() + 3);
  const bool nested = rest.find("[*]") != std::string_view::npos;
  if (rest.starts_with('.')) rest.remove_prefix(1);
  std::vector<std::string> nested_paths;
  std::uint64_t count = 0;
  if (nested) {
    nested_paths = expand_wildcard_target(target, run.env.values);
    count = nested_paths.size();
  } else {
    count = std::min<std::uint64_t>(
        {InstanceCounts(run.env.values).count(std::string(prefix)), kMaxRepeatInstances,
         static_cast<std::uint64_t>(kMaxExpandedNodes)});
  }
  if (count == 0) return;
  std::string written(prefix);
  written += '[';
  const std::size_t digits_at = written.size();
  std::size_t written_digits = 0;  // how many digits the instance's index takes in `written`
  FramePairs pushed;
  FramePairs wanted;  // the frames of the instance at hand (texts reused)
  // One row scope moved from instance to instance, restored after the last.
  SavedRowScope row;
  const std::optional<std::string_view> active = string_member(shape, "activeWhen");
  const std::optional<std::string_view> constraint = string_member(shape, "constraint");
  const std::optional<std::string_view> id = string_member(shape, "id");
  // What a failing instance reports reads the host only through its message's "{{...}}"
  // segments and its context's expressions (`append_shape_result`): without either, the
  // instance's row scope and frames need not be entered for it.
  const boost::json::value* context_member = member(shape, "context");
  const bool result_reads_scope = message.find("{{") != std::string_view::npos ||
                                  (context_member != nullptr && context_member->is_object());
  // A text that names no instance of the group is the same for every instance: it is read as
  // it stands instead of being rewritten per instance.
  std::string wildcard_ref = "$";
  wildcard_ref.append(prefix).append("[*]");
  const auto per_instance = [&wildcard_ref](const std::optional<std::string_view>& text) {
    return text && text->find(wildcard_ref) != std::string_view::npos;
  };
  const bool active_per_instance = per_instance(active);
  const bool constraint_per_instance = per_instance(constraint);
  std::string instantiated;
  // `$` is bound for each instance in turn. Nothing between two instances reads the field
  // named with the empty text or writes it (the row scope binds member keys, none of them empty
  // unless a values key ends in "."), so one binding serves the whole walk; with such a member
  // it is taken back before each instance's row binding, as the row scope expects.
  const bool shared_self = !run.env.row_scopes.binds_empty_key();
  std::optional<SelfBinding> walk_self;
  if (shared_self) walk_self.emplace(run.host);
  // What the shape's texts read of a row scope and the repeat frames, when they are the same
  // for every instance and parse (none: every instance is entered in full). An instance whose
  // row members and frames they do not read is evaluated without binding them; the bindings of
  // an earlier instance may then stay in place, so their keys count as well.
  // Such texts are parsed once for all instances (the trees are held here).
  std::optional<ScopeReads> reads;
  std::shared_ptr<const zux::Expr> active_tree;
  std::shared_ptr<const zux::Expr> constraint_tree;
  if (shared_self && !active_per_instance && !constraint_per_instance) {
    if (active) active_tree = run.trees.share(*active);
    if (constraint) constraint_tree = run.trees.share(*constraint);
    if ((!active || active_tree) && (!constraint || constraint_tree)) {
      ScopeReads joined;
      for (const zux::Expr* tree : {active_tree.get(), constraint_tree.get()}) {
        if (tree == nullptr) continue;
        ScopeReads one = ScopeReads::of(*tree);
        joined.frames = joined.frames || one.frames;
        joined.self = joined.self || one.self;
        for (std::string& root : one.roots) joined.roots.push_back(std::move(root));
      }
      reads = std::move(joined);
    }
  }
  // Whether the texts read a key of the row binding in place (left by an earlier instance).
  bool bound_read = false;
  // The instances' parents come one after the other in the row-scope index.
  RowScopeIndex::Cursor parents;
  // One frame for every instance: only its path changes.
  ShapeFrame frame{std::string_view(),
                   id ? std::optional<std::string>(std::string(*id)) : std::nullopt,
                   run.env.function_host, run.env.step_budget, &run.trees};
  for (std::uint64_t k = 0; k < count; ++k) {
    if (!nested) {
      char digits[24];
      const auto end = std::to_chars(std::begin(digits), std::end(digits), k).ptr;
      const std::size_t length = static_cast<std::size_t>(end - digits);
      if (length == written_digits) {
        // As many digits as the instance before: only they change.
        std::copy(digits, end, written.begin() + static_cast<std::ptrdiff_t>(digits_at));
      } else {
        written.resize(digits_at);
        written.append(digits, end);
        written += ']';
        if (!rest.empty()) {
          written += '.';
          written += rest;
        }
        written_digits = length;
      }
    }
    const std::string& path = nested ? nested_paths[k] : written;
    if (const ItemNode* node = run.nodes.find(path); node && !node->relevant) {
      continue;
    }
    // Read from the path only for a text rewritten per instance or a failing instance.
    std::optional<std::uint64_t> outer_index;
    const auto index = [&] {
      if (!outer_index) outer_index = outer_instance_index(path);
      return *outer_index;
    };
    const std::span<const RowEntry> members =
        row_entries_of(run.env.row_scopes, path, parents);
    // The row scope and repeat frames of this instance, put in place before anything that
    // may read them is evaluated.
    bool scoped = false;
    const auto enter_scope = [&] {
      if (scoped) return;
      rebind_row_scope(run.env.row_scopes, run.env.repeat_index, run.host, row, path);
      repeat_frame_pairs(path, wanted);
      move_repeat_frames(run, pushed, wanted);
      scoped = true;
      // The row binding now holds exactly the keys of `members`.
      bound_read = !reads || reads->reads_any(members);
    };
    if (!reads || reads->frames || bound_read || reads->reads_any(members)) enter_scope();
    {
      std::optional<SelfBinding> instance_self;
      if (!shared_self) instance_self.emplace(run.host);
      SelfBinding& self = shared_self ? *walk_self : *instance_self;
      // A path with a "." is a values key exactly when its parent's row entries list it, and
      // that entry holds the value converted as below.
      const RowEntry* own = nullptr;
      for (const RowEntry& member : members) {
        if (same_text(member.path, path)) {
          own = &member;
          break;
        }
      }
      const boost::json::value* stored =
          own != nullptr || path.find('.') != std::string::npos
              ? nullptr
              : run.env.values.if_contains(path);
      if (own != nullptr) {
        // The entry's value as `row_entry_value` gives it, converted straight into `$` when the
        // entry holds none yet (a row binding converts it again if one comes).
        self.bind(own->bound ? *own->bound
                             : stored_field_value(*own->value, run.env.repeat_index, own->path));
      } else if (stored != nullptr) {
        self.bind(stored_field_value(*stored, run.env.repeat_index, path));
      } else if (!path.ends_with(']')) {
        self.bind(zux::Value());
      } else {
        // `$` then reads the current instance of the innermost repeat frame.
        self.unbind();
        if (reads && reads->self) enter_scope();
      }
      bool runs = true;
      if (active) {
        std::string_view instance_active = *active;
        if (active_per_instance) {
          instantiated = instantiate_wildcard_expression(*active, prefix, index());
          instance_active = instantiated;
        }
        runs = active_tree ? eval_bool_tree(*active_tree, run.host, run.env.function_host, true,
                                            run.env.step_budget)
                           : eval_bool(instance_active, run.host, run.env.function_host, true,
                                       run.env.step_budget, &run.trees);
      }
      if (runs && constraint) {
        std::string_view instance_constraint = *constraint;
        if (constraint_per_instance) {
          instantiated = instantiate_wildcard_expression(*constraint, prefix, index());
          instance_constraint = instantiated;
        }
        frame.path = path;
        std::optional<zux::Value> value =
            constraint_tree
                ? evaluate_shape_tree(*constraint_tree, instance_constraint, frame, run.host,
                                      run.diagnostics)
                : evaluate_shape_expression(instance_constraint, frame, run.host, run.diagnostics);
        const bool passes = value && (value->is_null() || zux::is_true(*value));
        if (!passes) {
          if (result_reads_scope) enter_scope();
          append_shape_result(run, shape, path, severity, message,
                              std::string(instance_constraint), std::make_pair(prefix, index()));
        }
      }
    }
  }
  walk_self.reset();
  restore_row_scope(run.host, std::move(row));
  while (!pushed.empty()) {
    run.host.pop_repeat_context();
    pushed.pop_back();
  }
}

// `target` is the shape's target member ("" when it has none).
void evaluate_shape(ShapeRun& run, const boost::json::value& shape, std::string_view target) {
  const std::string_view severity = string_member(shape, "severity").value_or("error");
  const std::string_view message =
      string_member(shape, "message").value_or("Shape constraint failed");
  if (target.find("[*]") != std::string_view::npos) {
    evaluate_wildcard_shape(run, shape, target, severity, message);
  } else {
    evaluate_plain_shape(run, shape, target, severity, message);
  }
}

struct DiagnosticKey {
  const EvalDiagnostic* diagnostic;
  friend bool operator==(const DiagnosticKey& a, const DiagnosticKey& b) {
    return *a.diagnostic == *b.diagnostic;
  }
};

struct DiagnosticKeyHash {
  std::size_t operator()(const DiagnosticKey& key) const noexcept {
    const EvalDiagnostic& d = *key.diagnostic;
    std::size_t h = std::hash<std::string>{}(d.path);
    h = h * 31 + std::hash<std::string>{}(d.expression);
    h = h * 31 + std::hash<std::string>{}(d.message);
    h = h * 31 + (d.shapeId ? std::hash<std::string>{}(*d.shapeId) + 1 : 0);
    return h;
  }
};

// Drops every diagnostic equal to an earlier one (path, expression, message and shape id).
void remove_duplicate_diagnostics(std::vector<EvalDiagnostic>& diagnostics) {
  std::vector<EvalDiagnostic> kept;
  kept.reserve(diagnostics.size());
  std::unordered_set<DiagnosticKey, DiagnosticKeyHash> seen;
  for (EvalDiagnostic& diagnostic : diagnostics) {
    if (seen.contains(DiagnosticKey{&diagnostic})) continue;
    seen.insert(DiagnosticKey{&diagnostic});
    kept.push_back(diagnostic);
  }
  diagnostics = std::move(kept);
}

}  // namespace

bool shape_timing_runs(TriggerMode mode, const std::optional<std::string_view>& timing) {
  const std::string_view word = timing.value_or("continuous");
  switch (mode) {
    case TriggerMode::Continuous:
      return word == "continuous";
    case TriggerMode::Submit:
      return word != "demand";
    case TriggerMode::Demand:
      return word == "demand";
    case TriggerMode::Disabled:
      return false;
  }
  return false;
}


std::vector<std::string> expand_wildcard_target(std::string_view target, const ValuesMap& values) {
  std::vector<std::string> out;
  InstanceCounts counts(values);
  // Depth-first with an explicit stack of pending candidates (last pushed is expanded first).
  std::vector<std::string> pending{std::string(target)};
  while (!pending.empty()) {
    std::string candidate = std::move(pending.back());
    pending.pop_back();
    const std::size_t star = candidate.find("[*]");
    if (star == std::string::npos) {
      out.push_back(std::move(candidate));
      if (out.size() >= kMaxExpandedNodes) break;
      continue;
    }
    const std::string prefix = candidate.substr(0, star);
    std::string_view rest = std::string_view(candidate).substr(star + 3);
    if (rest.starts_with('.')) rest.remove_prefix(1);
    const std::uint64_t count = std::min(counts.count(prefix), kMaxRepeatInstances);
    for (std::uint64_t k = count; k-- > 0;) {
      std::string next = prefix;
      next.append("[").append(std::to_string(k)).append("]");
      if (!rest.empty()) {
        next += '.';
        next += rest;
      }
      pending.push_back(std::move(next));
    }
  }
  return out;
}

std::string instantiate_wildcard_expression(std::string_view expression, std::string_view prefix,
                                            std::uint64_t index) {
  std::string needle = "$";
  needle.append(prefix).append("[*]");
  std::string replacement = "$";
  replacement.append(prefix).append("[").append(std::to_string(index)).append("]");
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = expression.find(needle, from);
    if (at == std::string_view::npos) break;
    out.append(expression.substr(from, at - from));
    out += replacement;
    from = at + needle.size();
  }
  out.append(expression.substr(from));
  return out;
}

std::vector<GroupBinding> collect_repeat_group_arrays(const std::vector<ItemNode>& items,
                                                      const RepeatIndex& index,
                                                      const ValuesMap& values,
                                                      InstanceObjects* objects) {
  std::vector<GroupBinding> bindings;
  for_each_node(items, [&](const ItemNode& node) {
    if (!node.repeatable) return;
    if (std::optional<zux::Value> array =
            objects ? objects->group_array(index, node.path, values)
                    : group_instances_value(index, node.path, values)) {
      bindings.push_back(GroupBinding{node.path, std::move(array)});
    }
  });
  return bindings;
}

void swap_repeat_group_bindings(std::vector<GroupBinding>& bindings, zux::ContextHost& host) {
  for (GroupBinding& binding : bindings) {
    std::optional<zux::Value> value = std::move(binding.value);
    binding.value.reset();
    if (value) {
      binding.value = host.remove_field(binding.path);
      host.set_field(binding.path, std::move(*value));
    } else {
      binding.value = host.remove_field(binding.path);
    }
  }
}

RevalidationResults revalidate_definition(
    const std::vector<ItemNode>& items, const ValuesMap& values,
    const std::unordered_map<std::string, zux::Value>& variables,
    const boost::json::value& definition, const EvalInputs& inputs, const RepeatIndex* known_index,
    InstanceObjects* known_objects, const ConvertedFields* converted) {
  RevalidationResults results;
  if (inputs.trigger == TriggerMode::Disabled) return results;

  // A known index is read in place; otherwise the run holds one lent for it.
  const SharedRepeatIndex own_index = known_index ? nullptr : lend_repeat_index(items, values);
  RevalidationEnv env{items, values, known_index ? *known_index : *own_index,
                      {}, {}, {}, {}, nullptr, nullptr};
  if (known_index && known_objects) env.instance_objects = std::move(*known_objects);

  zux::ContextHost host;
  if (inputs.context.nowIso) host.set_now_iso(*inputs.context.nowIso);
  // Fields converted over the same index are reused where their value is the identical scalar
  // (only with the lent index, which the conversions used).
  if (!known_index) converted = nullptr;
  ViewSet rewritten;
  if (converted) rewritten.insert(converted->rewritten.begin(), converted->rewritten.end());
  // A row entry binds what its field converts to, so each field converted here also fills in
  // its row entry instead of converting the value a second time on first binding.
  env.row_scopes = build_row_scope_index(values);
  // Declared after the host: the lent map goes back before the host ends.
  std::optional<LentFields> lent_fields;
  if (converted) {
    // The lent map becomes the host's fields: the entries that kept their identical scalar
    // stay as they are, the others are set and written down. A row list the lent map holds as
    // a field (the pass converts every stored value but the arrays at group paths), or a count
    // that does not add up, sends the run to the copying way below.
    lent_fields.emplace(converted->fields, host, converted->hand_back);
    zux::ValueMap& host_fields = host.fields();
    host_fields.reserve(values.size());
    const ValuesMap& start = converted->values;
    std::size_t expected = 0;
    bool usable = true;
    std::size_t position = 0;
    for (const auto& entry : values) {
      const std::size_t at = position++;
      const std::string_view key = entry.key();
      if (is_row_list(entry.value())) {
        if (host_fields.find(key) != host_fields.end()) {
          usable = false;
          break;
        }
        continue;
      }
      ++expected;
      const RowEntry* row = env.row_scopes.entry_at(at);
      const bool kept = at < start.size() && same_text((start.begin() + at)->key(), key) &&
                        identical_scalar((start.begin() + at)->value(), entry.value()) &&
                        (rewritten.empty() || !rewritten.contains(key));
      // A kept field stays as the lender converted it. Its row entry, if any, converts the
      // value when first bound (to the same value: same scalar, same index), so entries no
      // expression binds cost nothing here.
      if (kept) continue;
      const zux::Value& placed = lent_fields->set(
          key, stored_field_value(entry.value(), env.repeat_index, key));
      if (row != nullptr) row->bound = placed;
    }
    if (!usable || host_fields.size() != expected) {
      lent_fields->give_back();
      lent_fields.reset();
      for (const RowEntry& row : env.row_scopes.all()) row.bound.reset();
      // A map whose changes were not written down no longer holds the starting fields.
      if (!converted->hand_back) converted = nullptr;
    }
  }
  if (!lent_fields) {
    // The host has no field yet and the keys of the values map are distinct: every entry goes
    // in without a lookup first.
    zux::ValueMap& host_fields = host.fields();
    host_fields.reserve(values.size());
    std::size_t position = 0;
    for (const auto& entry : values) {
      const std::size_t at = position++;
      if (is_row_list(entry.value())) continue;
      const zux::Value* field =
          converted ? reusable_field(*converted, rewritten, at, entry) : nullptr;
      const auto placed =
          field ? host_fields.emplace(std::string(entry.key()), *field).first
                : host_fields
                      .emplace(std::string(entry.key()),
                               stored_field_value(entry.value(), env.repeat_index, entry.key()))
                      .first;
      if (const RowEntry* row = env.row_scopes.entry_at(at)) row->bound = placed->second;
    }
  }
  zux::ValueMap& host_variables = host.variables();
  for (const auto& [name, value] : variables) host_variables.insert_or_assign(name, value);
  for (const auto& [name, value] : inputs.instances) {
    host.set_instance(name, zux::json_to_value(value));
  }
  const boost::json::object* object = definition.if_object();
  const boost::json::value* shapes = object ? object->if_contains("shapes") : nullptr;
  if (shapes) env.shapes_by_id = ShapeTable::from_shapes(*shapes);
  for (const LoadedExtension& extension : inputs.loaded_extensions) {
    env.extensions_by_name.insert_or_assign(extension.name, &extension);
  }
  const boost::json::value* version = object ? object->if_contains("$quorvane") : nullptr;
  env.version = version && version->is_string() ? std::string(version->get_string()) : "1.0.0";
  if (inputs.context.repeatCounts) env.repeat_counts = &*inputs.context.repeatCounts;
  env.function_host = inputs.function_host;
  env.step_budget = inputs.step_budget;
  env.max_value_depth = inputs.max_value_depth;

  const bool with_shapes = shapes && shapes->is_array();
  NodesByPath::Targets plain_targets;
  // The shapes that run under the trigger, in order, with their targets.
  std::vector<std::pair<const boost::json::value*, std::string_view>> running;
  if (with_shapes) {
    running.reserve(shapes->get_array().size());
    for (const boost::json::value& shape : shapes->get_array()) {
      if (!shape_timing_runs(inputs.trigger, string_member(shape, "timing"))) continue;
      const std::string_view target = string_member(shape, "target").value_or("");
      if (target.find("[*]") == std::string_view::npos) plain_targets.insert(target);
      running.emplace_back(&shape, target);
    }
  }
  // One walk over the tree: non-relevant fields whose excludedValue is "null" read as null
  // (what `null_excluded_fields` does, written down when the fields are lent, so that the
  // lender gets them back), each repeat group's array of instance objects (what
  // `collect_repeat_group_arrays` gives), and whether a node the shapes look up is
  // non-relevant (only then are those nodes gathered, by a second walk).
  std::vector<GroupBinding> groups;
  bool hidden_shape_node = false;
  for_each_node(items, [&](const ItemNode& node) {
    if (!node.relevant && node.excluded_value == ExcludedValue::Null) {
      if (lent_fields) {
        lent_fields->set(node.path, zux::Value());
      } else {
        host.set_field(node.path, zux::Value());
      }
    }
    if (node.repeatable) {
      if (std::optional<zux::Value> array =
              env.instance_objects.group_array(env.repeat_index, node.path, values)) {
        groups.push_back(GroupBinding{node.path, std::move(array)});
      }
    }
    if (with_shapes && !node.relevant && !hidden_shape_node &&
        NodesByPath::wanted(node, plain_targets)) {
      hidden_shape_node = true;
    }
  });
  std::vector<const ItemNode*> shape_nodes;
  if (hidden_shape_node) {
    for_each_node(items, [&](const ItemNode& node) {
      if (NodesByPath::wanted(node, plain_targets)) shape_nodes.push_back(&node);
    });
  }

  // Field validation sees every repeat group's rows under the group path, as plain shapes do,
  // so references to an instance by index resolve against the rows.
  swap_repeat_group_bindings(groups, host);
  validate_fields(env, items, host, results.validations, results.diagnostics);
  swap_repeat_group_bindings(groups, host);

  if (with_shapes) {
    const NodesByPath nodes(shape_nodes);
    ShapeRun run{env, nodes, host, results.validations, results.diagnostics, {}};
    // Plain shapes see the group arrays, wildcard shapes do not; every shape leaves the host as
    // it found it, so the arrays stay bound across a run of plain shapes.
    bool groups_bound = false;
    for (const auto& [shape, target] : running) {
      const bool plain = target.find("[*]") == std::string_view::npos;
      if (plain != groups_bound) {
        swap_repeat_group_bindings(groups, host);
        groups_bound = plain;
      }
      evaluate_shape(run, *shape, target);
    }
    if (groups_bound) swap_repeat_group_bindings(groups, host);
  }
  remove_duplicate_diagnostics(results.diagnostics);
  return results;
}

}  // namespace quorvane::eval
