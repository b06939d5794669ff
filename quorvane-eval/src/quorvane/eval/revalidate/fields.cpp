#include "quorvane/eval/revalidate/fields.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <memory>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "quorvane/eval/interpolation.h"
#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/recalculate/kept_parses.h"
#include "quorvane/eval/recalculate/instance_objects.h"
#include "quorvane/eval/revalidate/data_types.h"
#include "quorvane/eval/revalidate/expression_reads.h"
#include "quorvane/eval/revalidate/shape_run.h"
#include "quorvane/eval/revalidate/shapes.h"
#include "quorvane/eval/row_parse_cache.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/kept_per_thread.h"
#include "quorvane/registry_client/registry.h"
#include "qv/platform/backtracking_regex.h"
#include "qv/platform/unicode.h"
#include "zux/evaluator/builtins/builtins.h"
#include "zux/evaluator/core.h"
#include "zux/parser.h"

namespace quorvane::eval {
namespace {

namespace json = boost::json;

// The evaluator reports an exhausted step, alloc or deadline budget with this message prefix.
constexpr std::string_view kBudgetExceededPrefix = "budget exceeded (";

// Syntax trees of constraint sources: fields and the instances of a repeat group share their
// constraint text unless it names the group. Bounded: when full it starts over. Everything held
// is a function of the texts alone (a tree of its text, a row template of its text and item
// path, what a tree reads of its tree), so one set serves call after call on a thread
// (`KeptConstraints`) while the texts it holds stay small.
class ParsedConstraints {
 public:
  const std::expected<zux::Expr, zux::ParseError>& get(const std::string& source) {
    // Fields that share a text usually come one after the other: the last text is compared
    // before the map is searched.
    if (last_get_ != nullptr && last_get_->first == source) return last_get_->second;
    auto it = trees_.find(source);
    if (it == trees_.end()) {
      if (trees_.size() >= kCapacity) {
        trees_.clear();
        clear_reads();
        last_get_ = nullptr;
      }
      std::expected<zux::Expr, zux::ParseError> parsed = zux::parse(source);
      // A failure for want of stack is not the text's: it is not kept (kept_parses.h).
      if (!parsed && !parse_failure_is_final()) return unkept_.emplace(std::move(parsed));
      text_bytes_ += source.size();
      it = trees_.emplace(source, std::move(parsed)).first;
    }
    last_get_ = &*it;
    return it->second;
  }

  // The bytes of every text parsed or made a template since the set was made (never less than
  // what it holds).
  std::size_t text_bytes() const { return text_bytes_; }

  // What the set holds, in bytes as charged to the thread's kept state: an estimate per tree
  // and template, per byte of text, and the recorded steps.
  std::size_t kept_bytes() const {
    return sizeof(ParsedConstraints) + 256 * (trees_.size() + templates_.size()) +
           128 * text_bytes_ + steps_.capacity() * sizeof(Step) + step_bytes_;
  }

  // Counts the times the answers of `reads_of` were dropped: an answer is valid while this
  // stays as it was when it was given.
  std::uint64_t reads_generation() const { return reads_generation_; }

  // What the tree (one this cache gave out) reads of row scopes, found once per tree.
  const ScopeReads& reads_of(const zux::Expr* tree) {
    // The rows of a group ask for one template's tree one after the other.
    if (tree == last_reads_tree_) return *last_reads_;
    auto it = reads_.find(tree);
    if (it == reads_.end()) it = reads_.emplace(tree, ScopeReads::of(*tree)).first;
    last_reads_tree_ = tree;
    last_reads_ = &it->second;
    return it->second;
  }

  // Starts a walk: row templates are asked for in the order the last walk recorded.
  void begin_walk() { next_step_ = 0; }

  // The shared tree of `constraint` as rewritten for the repeat instance of `item_path`
  // (row_parse_cache.h), or null when the instance's rewritten text is to be parsed as it stands.
  //
  // The instances of a group ask one after the other with paths that differ only in their
  // indexes. The template found for a text depends only on the text with the path's own
  // indexes generalized and on the path with its indexes taken out, so when both equal the
  // last call's, the last template is reused with this path's indexes, skipping the rewriting
  // of the path and the template lookup. A walk over a form seen before takes the answers the
  // last walk recorded (`Step`).
  const zux::Expr* row_tree(const std::string& constraint, std::string_view item_path) {
    if (templates_.size() >= kCapacity) {
      templates_.clear();
      clear_reads();
      last_.reset();
      steps_.clear();
      step_bytes_ = 0;
    }
    // A form validated again asks with the texts and paths of the last walk, in its order.
    if (next_step_ < steps_.size()) {
      const Step& step = steps_[next_step_];
      if (same_text(step.path, item_path) && same_text(step.constraint, constraint)) {
        ++next_step_;
        return RowTemplates::Handle{step.entry, step.indexes}.tree();
      }
    }
    const RowTemplates::Handle handle = find_row_template(constraint, item_path);
    if (handle.entry != nullptr) record_step(constraint, item_path, handle);
    return handle.tree();
  }

 private:
  // `row_tree` without the recorded walk.
  RowTemplates::Handle find_row_template(const std::string& constraint,
                                         std::string_view item_path) {
    // The usual case first: the next instance of the last item, read in one pass over the two
    // paths (what `row_indexes_of` and `same_but_indexes` find).
    if (last_) {
      RowIndexes next;
      if (same_path_reading_indexes(last_->path, item_path, next) && next.count > 0 &&
          !holds_placeholder_digits(constraint) &&
          generalizes_to(constraint, next, last_->general)) {
        return RowTemplates::Handle{last_->entry, next};
      }
    }
    if (!lies_in_row(item_path)) return {};
    const std::optional<RowIndexes> indexes = row_indexes_of(item_path);
    if (!indexes || indexes->count == 0 || holds_placeholder_digits(constraint)) return {};
    if (last_ && same_but_indexes(last_->path, item_path) &&
        generalizes_to(constraint, *indexes, last_->general)) {
      return RowTemplates::Handle{last_->entry, *indexes};
    }
    std::size_t replaced = 0;
    std::string general = generalize_row_text(constraint, *indexes, replaced);
    text_bytes_ += constraint.size() + item_path.size();
    const RowTemplates::Handle handle = templates_.find_qualified(constraint, item_path);
    last_ = Last{std::move(general), std::string(item_path), handle.entry};
    return handle;
  }

  // Writes down the template found for the walk's next row (over what the last walk had
  // there), while the record stays within kMaxSteps and kMaxStepBytes.
  void record_step(const std::string& constraint, std::string_view item_path,
                   const RowTemplates::Handle& handle) {
    if (next_step_ < steps_.size()) {
      Step& step = steps_[next_step_];
      step_bytes_ -= step.constraint.size() + step.path.size();
      step_bytes_ += constraint.size() + item_path.size();
      step.constraint.assign(constraint);
      step.path.assign(item_path);
      step.entry = handle.entry;
      step.indexes = handle.indexes;
      ++next_step_;
      return;
    }
    const std::size_t bytes = constraint.size() + item_path.size();
    if (steps_.size() >= kMaxSteps || step_bytes_ + bytes > kMaxStepBytes) return;
    steps_.push_back(Step{constraint, std::string(item_path), handle.entry, handle.indexes});
    step_bytes_ += bytes;
    ++next_step_;
  }

  struct Last {
    std::string general;
    std::string path;
    RowTemplates::Template* entry;
  };

  static constexpr std::size_t kCapacity = 256;
  std::unordered_map<std::string, std::expected<zux::Expr, zux::ParseError>> trees_;
  // The last failure that was not kept (parse_failure_is_final), valid until the next `get`.
  std::optional<std::expected<zux::Expr, zux::ParseError>> unkept_;
  // The entry `get` gave last (entries stay in place until the map is cleared).
  const std::pair<const std::string, std::expected<zux::Expr, zux::ParseError>>* last_get_ =
      nullptr;
  RowTemplates templates_;
  std::optional<Last> last_;
  // By the address of a tree in `trees_` or `templates_`; dropped whenever either starts over.
  std::unordered_map<const zux::Expr*, ScopeReads> reads_;
  // The tree `reads_of` answered last and its answer (an element of `reads_`), or null.
  const zux::Expr* last_reads_tree_ = nullptr;
  const ScopeReads* last_reads_ = nullptr;
  void clear_reads() {
    reads_.clear();
    last_reads_tree_ = nullptr;
    last_reads_ = nullptr;
    ++reads_generation_;
  }
  std::uint64_t reads_generation_ = 0;
  std::size_t text_bytes_ = 0;
  // The row templates found, in the order a walk asked for them: each row's constraint text and
  // item path with the template and indexes they gave (a function of the two). The next walk
  // over the same form asks with the same texts in the same order and takes each answer after
  // comparing the two texts; a walk that asks otherwise writes its own answers over them.
  // Entries point into `templates_` and go with it.
  struct Step {
    std::string constraint;
    std::string path;
    RowTemplates::Template* entry;
    RowIndexes indexes;
  };
  static constexpr std::size_t kMaxSteps = 2048;
  static constexpr std::size_t kMaxStepBytes = std::size_t{64} << 10;
  std::vector<Step> steps_;
  std::size_t step_bytes_ = 0;  // the texts of `steps_`
  std::size_t next_step_ = 0;
};

// The parsed constraints of the last `validate_fields` call that ended on this thread, for the
// next one: forms are validated again and again with the same texts. A call takes them (a call
// made during a call, by an extension function, finds none and makes its own, so no tree is
// written by two walks at once) and leaves them when it ends, unless its texts came to more
// than kKeptTextBytes; of two calls that end, the later one's are kept.
constexpr std::size_t kKeptTextBytes = std::size_t{64} << 10;

using KeptConstraints = qv::platform::KeptPerThread<ParsedConstraints>;

// The kept set, or a new one.
std::unique_ptr<ParsedConstraints> take_kept_constraints() {
  if (std::unique_ptr<ParsedConstraints> kept = KeptConstraints::take()) return kept;
  return std::make_unique<ParsedConstraints>();
}

// Keeps `trees` for the next call when their texts are small (else they are freed).
void keep_constraints(std::unique_ptr<ParsedConstraints> trees) {
  if (trees->text_bytes() > kKeptTextBytes) return;
  const std::size_t bytes = trees->kept_bytes();
  KeptConstraints::keep(std::move(trees), bytes);
}

// The two values-map positions `field_value` tries before searching the map.
struct ValueCursor {
  std::size_t next = 0;
  std::size_t other = 0;
};

// One open node of the iterative walk: the node and its next child.
struct Frame {
  const ItemNode* node;
  std::size_t next_child = 0;
};

// `$` is held bound across every constraint of one walk (`SelfBinding`): nothing between two
// constraints reads that field or writes it (the row binding binds member keys, none of them
// empty unless a values key ends in "."), so each constraint writes its own value into it and the
// field is put back as it was when the walk ends.
// What one call of `validate_fields` shares across its nodes.
struct FieldWalk {
  const RevalidationEnv& env;
  zux::ContextHost& host;
  std::vector<ValidationResult>& validations;
  DiagnosticLog& diagnostics;
  qv::platform::BacktrackingRegexCache patterns;
  ParsedConstraints& trees;
  SelfBinding& self;            // `$`, bound for each constraint in turn
  ValueCursor cursor;           // the values-map positions `field_value` tries first
  std::vector<Frame> frames;    // the open nodes, outermost first
  // The rows around the node whose constraint runs, with the repeat frames (`RowBinding`):
  // moved from node to node as constraints and messages read them, and released when the walk
  // ends. Between two moves it may still hold an earlier node's rows, which only an expression
  // that reads no frame and no name any row binds (and so is not given them) runs beside.
  RowBinding rows;
  // Every name a row binding may bind in this form (`row_bound_names`), found when a constraint
  // in a row first asks.
  std::optional<std::unordered_set<std::string_view>> row_names{};
};

// Every name that binding some row of the form may bind: the key of each item inside a row (its
// members, plain and inner groups, and their members), and the first name after each row index
// of every path the values hold (a member the data sends in a row that the form does not declare
// is bound under its name too). Views of the items' keys and the values' paths.
std::unordered_set<std::string_view> row_bound_names(const std::vector<ItemNode>& items,
                                                     const ValuesMap& values) {
  std::unordered_set<std::string_view> names;
  for_each_node(items, [&](const ItemNode& node) {
    if (lies_in_row(node.path)) names.insert(node.key);
  });
  for (const auto& member : values) {
    const std::string_view path = member.key();
    for (std::size_t end = next_row_end(path); end != std::string_view::npos;
         end = next_row_end(path, end)) {
      const std::string_view rest = path.substr(end + 1);
      names.insert(rest.substr(0, next_step(rest)));
    }
  }
  return names;
}

void add_finding(FieldWalk& walk, const ItemNode& node, ValidationSeverity severity,
                 ConstraintKind kind, FixedCode code, std::string message, ValidationSource source,
                 std::optional<std::string> constraint = std::nullopt) {
  ValidationResult result;
  result.path = node.path;
  result.severity = severity;
  result.constraint_kind = kind;
  result.code = code;
  result.message = std::move(message);
  result.source = source;
  result.constraint = std::move(constraint);
  walk.validations.push_back(std::move(result));
}

// The field value: the values map entry under the item's path, else null. The map holds member
// paths only (the driver opened every container the data sent), so a field's answer is its
// own entry whichever way it was sent.
//
// `cursor` holds where the entry after the last one found is expected, and where the one after
// the one found before it is: the walk visits items mostly in the order their values were added
// (the values a pass added to each row come at the end of the map), so those two entries are
// tried before the map is searched. Keys are unique, so a match there is the entry a lookup
// would find.
const json::value& field_value(const ValuesMap& values, const std::string& path,
                               ValueCursor& cursor) {
  static const json::value kNull;
  const auto at = [&](std::size_t position) {
    return position < values.size() && same_text((values.begin() + position)->key(), path);
  };
  std::size_t found = 0;
  if (at(cursor.next)) {
    found = cursor.next;
  } else if (at(cursor.other)) {
    found = cursor.other;
    cursor.other = cursor.next;
  } else if (const auto direct = values.find(path); direct != values.end()) {
    found = static_cast<std::size_t>(direct - values.begin());
    cursor.other = cursor.next;
  } else {
    found = values.size();
  }
  if (found < values.size()) {
    cursor.next = found + 1;
    return (values.begin() + found)->value();
  }
  return kNull;
}

// Null, a text of nothing but white space, an empty array.
bool is_empty_for_required(const json::value& value) {
  if (value.is_null()) return true;
  if (const json::string* text = value.if_string()) {
    return qv::platform::trim_white_space(std::string_view(*text)).empty();
  }
  if (const json::array* array = value.if_array()) return array->empty();
  return false;
}

// Null, the empty text, an empty array: the type check, the constraint and the registry
// constraints skip these.
bool is_blank(const json::value& value) {
  if (value.is_null()) return true;
  if (const json::string* text = value.if_string()) return text->empty();
  if (const json::array* array = value.if_array()) return array->empty();
  return false;
}

// The tree of the node's constraint as it reads in the rows the walk entered at the node, or
// the parse error text that makes it unusable. Valid until the next lookup in the walk's trees.
std::expected<const zux::Expr*, std::string> constraint_tree(FieldWalk& walk, const ItemNode& node,
                                                             const std::string& constraint) {
  // Outside a repeat instance (no "[" in the path) there is no row template, and the
  // constraint reads as written.
  const bool in_instance = lies_in_row(node.path);
  const RowText& in_row = walk.rows.text();
  if (in_instance) {
    if (const zux::Expr* expr = walk.trees.row_tree(constraint, in_row.path())) return expr;
  }
  const std::expected<zux::Expr, zux::ParseError>& tree =
      in_instance ? walk.trees.get(in_row.of(constraint)) : walk.trees.get(constraint);
  if (!tree) return std::unexpected(tree.error().display());
  return &*tree;
}

// The constraint's value, or the error text that makes it unusable.
std::expected<zux::Value, std::string> run_constraint(FieldWalk& walk, const ItemNode& node,
                                                      const std::string& constraint,
                                                      const zux::Expr* expr) {
  zux::EvalOptions options;
  options.function_host = walk.env.function_host;
  options.max_steps = zux::kDefaultMaxSteps;
  options.max_alloc = zux::kDefaultMaxAlloc;
  zux::EvalOutcome outcome = evaluate_within(*expr, walk.host, options, walk.env.step_budget);
  // The usual outcome: a value and nothing to record.
  if (outcome.diagnostics.empty()) return std::move(outcome.value);
  // A constraint that did not finish must not pass as if it had yielded null. (The outcomes are
  // returned directly, not through a local std::expected, which GCC 12 wrongly reports as maybe
  // used uninitialised.)
  const auto exhausted = std::find_if(
      outcome.diagnostics.begin(), outcome.diagnostics.end(), [](const zux::Diagnostic& d) {
        return d.severity == zux::Severity::Error && d.message.starts_with(kBudgetExceededPrefix);
      });
  if (exhausted == outcome.diagnostics.end()) {
    return record_expression_diagnostics(outcome, node.path, std::nullopt, constraint,
                                         walk.diagnostics);
  }
  const bool usable = record_expression_diagnostics(outcome, node.path, std::nullopt, constraint,
                                                    walk.diagnostics)
                          .has_value();
  if (usable) return std::unexpected(exhausted->message);
  // An undefined function makes it unusable with its own message; the diagnostics are already
  // recorded above, so this reading records into a list that is dropped.
  std::vector<EvalDiagnostic> ignored;
  DiagnosticLog ignored_log(ignored);
  return record_expression_diagnostics(outcome, node.path, std::nullopt, constraint, ignored_log);
}

// Whether an expression that reads `reads` can see the row binding: it reads a repeat frame or a
// field whose first name some row of the form may bind (the rows around the node may bind it,
// and a name still bound for an earlier node's rows must not stand in for what it names here).
// One that reads only other names ("$rows[2].qty", a top-level field) reads the same wherever
// the binding stands.
bool reads_bound_names(FieldWalk& walk, const ScopeReads& reads) {
  if (reads.frames) return true;
  if (reads.roots.empty()) return false;
  if (!walk.row_names) walk.row_names.emplace(row_bound_names(walk.env.items, walk.env.values));
  return std::any_of(reads.roots.begin(), reads.roots.end(), [&](const std::string& root) {
    return walk.row_names->contains(root);
  });
}

// Runs the node's constraint with `$` reading `self` (the field's value, or a group's rows or
// object).
void check_constraint(FieldWalk& walk, const ItemNode& node, zux::Value self) {
  const std::string& constraint = *node.constraint;
  // A finding shows the constraint as written, not as rewritten for the node's row.
  const std::string& written =
      node.constraint_as_written ? *node.constraint_as_written : constraint;
  zux::ContextHost& host = walk.host;
  const StepBudget::Here here(walk.env.step_budget, node.path);
  if (walk.env.states) walk.env.states->at(node.path);
  // The rows around the node as every expression in a row sees them (`RowBinding`): the
  // constraint's text reads them at once; their fields and frames are bound when the constraint
  // reads a field or a repeat frame (or `$` is a member key the rows may bind): a constraint
  // that reads neither gives the same value wherever the binding stands, and its message, which
  // may read them, binds them then.
  walk.rows.enter(node.path, RowBinding::Fields::later);
  const std::expected<const zux::Expr*, std::string> tree = constraint_tree(walk, node, constraint);
  const bool row_variables = RowVariableBinding::wanted(walk.env, node.path);
  const bool row_read = row_variables ||
                        (tree && reads_bound_names(walk, walk.trees.reads_of(*tree)));
  if (row_read) walk.rows.bind_fields();
  ScopedVariableBinding scoped_variables(walk.env, host);
  if (ScopedVariableBinding::wanted(walk.env)) scoped_variables.bind(node.path);
  RowVariableBinding variables(walk.env, host);
  if (row_variables) variables.bind(node.path);
  // `$` is the field named with the empty text (no row binds it): bound for the constraint and
  // its message, and put back as it was by the walk's binding when the walk ends.
  walk.self.bind(std::move(self));

  std::expected<zux::Value, std::string> result =
      tree ? run_constraint(walk, node, constraint, *tree)
           : std::expected<zux::Value, std::string>(std::unexpected(tree.error()));
  if (!result) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Constraint,
                FixedCode::CONSTRAINT_PARSE_ERROR,
                fmt::format("Constraint expression error: {}", result.error()),
                ValidationSource::Bind, written);
  } else if (!result->is_null() && !zux::is_true(*result)) {
    if (node.constraint_message && !row_read) walk.rows.bind_fields();
    std::string instantiated;
    if (node.message_in_row) {
      instantiated = walk.rows.text().message_of_wildcard(*node.constraint_message);
    }
    std::string message =
        node.constraint_message
            ? interpolate_message(node.message_in_row ? instantiated : *node.constraint_message,
                                  InterpolationContext{&walk.rows.text(), host,
                                                       walk.env.function_host,
                                                       walk.env.step_budget})
            : std::string("Constraint failed: ").append(written);
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Constraint,
                FixedCode::CONSTRAINT_FAILED, std::move(message), ValidationSource::Bind,
                written);
  }
}

double number_as_double(const json::value& value) {
  if (value.is_int64()) return static_cast<double>(value.get_int64());
  if (value.is_uint64()) return static_cast<double>(value.get_uint64());
  return value.get_double();
}

void check_extension(FieldWalk& walk, const ItemNode& node, const std::string& name,
                     const json::value& value) {
  const auto found = walk.env.extensions_by_name.find(name);
  if (found == walk.env.extensions_by_name.end() || found->second == nullptr) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Constraint,
                FixedCode::UNRESOLVED_EXTENSION,
                fmt::format("Unresolved extension '{}': no matching registry entry loaded",
                            qv::platform::message_excerpt(name)),
                ValidationSource::External);
    return;
  }
  const LoadedExtension& entry = *found->second;
  if (entry.status == "deprecated") {
    add_finding(walk, node, ValidationSeverity::Info, ConstraintKind::Constraint,
                FixedCode::EXTENSION_DEPRECATED,
                entry.deprecation_notice ? *entry.deprecation_notice
                                        : fmt::format("Extension '{}' is deprecated",
                                                      qv::platform::message_excerpt(name)),
                ValidationSource::External);
  } else if (entry.status == "retired") {
    add_finding(walk, node, ValidationSeverity::Warning, ConstraintKind::Constraint,
                FixedCode::EXTENSION_RETIRED,
                fmt::format("Extension '{}' is retired", qv::platform::message_excerpt(name)),
                ValidationSource::External);
  }
  if (entry.quorvane_version && !version_satisfies(walk.env.version, *entry.quorvane_version)) {
    add_finding(walk, node, ValidationSeverity::Warning, ConstraintKind::Constraint,
                FixedCode::EXTENSION_COMPATIBILITY_MISMATCH,
                fmt::format("Extension '{}' requires quorvane version {}",
                            qv::platform::message_excerpt(name),
                            qv::platform::message_excerpt(*entry.quorvane_version)),
                ValidationSource::External);
  }
  if (is_blank(value)) return;

  const std::string& display = entry.display_name ? *entry.display_name : name;
  const json::string* text = value.if_string();
  if (entry.pattern && text != nullptr) {
    const qv::platform::BacktrackingRegex* pattern = walk.patterns.get(*entry.pattern);
    if (pattern != nullptr && !pattern->matches(std::string_view(*text))) {
      add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Constraint,
                  FixedCode::PATTERN_MISMATCH, fmt::format("Must be a valid {}", display),
                  ValidationSource::External);
    }
  }
  if (entry.max_length && text != nullptr &&
      qv::platform::code_point_count(std::string_view(*text)) > *entry.max_length) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Constraint,
                FixedCode::MAX_LENGTH_EXCEEDED,
                fmt::format("{} must be at most {} characters", display, *entry.max_length),
                ValidationSource::External);
  }
  if (!value.is_number()) return;
  const double number = number_as_double(value);
  if (entry.minimum && *entry.minimum > number) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Constraint,
                FixedCode::RANGE_UNDERFLOW,
                fmt::format("{} must be at least {}", display, bound_text(*entry.minimum)),
                ValidationSource::External);
  }
  if (entry.maximum && number > *entry.maximum) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Constraint,
                FixedCode::RANGE_OVERFLOW,
                fmt::format("{} must be at most {}", display, bound_text(*entry.maximum)),
                ValidationSource::External);
  }
}

// The rows of a repeatable group instance that count for `required`, `minRepeat` and
// `maxRepeat`: the count the context gives for its path, else the rows the data sent (a list's
// elements, `{}` too, or rows named by paths below the group) or a pre-populated instance gave
// it, as counted before rows were seeded. Rows created up to minRepeat, and the values
// expressions write into them, are no rows sent: a group instance with no count had none sent.
std::uint64_t rows_given(const FieldWalk& walk, const ItemNode& node) {
  const auto* counts = walk.env.repeat_counts;
  if (counts != nullptr && !counts->empty()) {
    const auto it = counts->find(node.path);
    if (it != counts->end()) return it->second;
  }
  if (walk.env.sent_repeat_counts) {
    const auto it = walk.env.sent_repeat_counts->find(node.path);
    if (it != walk.env.sent_repeat_counts->end()) return it->second;
  }
  return 0;
}

void check_cardinality(FieldWalk& walk, const ItemNode& node) {
  const std::uint64_t count = rows_given(walk, node);
  if (node.min_repeat && count < *node.min_repeat) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Cardinality,
                FixedCode::MIN_REPEAT, fmt::format("Minimum {} entries required", *node.min_repeat),
                ValidationSource::Bind);
  }
  if (node.max_repeat && count > *node.max_repeat) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Cardinality,
                FixedCode::MAX_REPEAT, fmt::format("Maximum {} entries allowed", *node.max_repeat),
                ValidationSource::Bind);
  }
}

// Whether `value` is a number the evaluation itself stored at the node's path as the text of
// its exact digits: the data type check reads such a text as the number it stands for, while a
// caller's text keeps the table's rule.
bool written_number(const RevalidationEnv& env, const ItemNode& node, const json::value& value) {
  return env.number_texts && value.is_string() && env.number_texts->contains(node.path) &&
         written_number_accepts(*node.data_type, value.get_string()).value_or(false);
}

// Whether a non-repeatable group counts as answered for `required`: its object was sent (even
// an empty one), or a value under it is present (not empty for `required`), sent nested or flat
// or written by the evaluation. The group's object as sent is no entry of the values map.
bool group_answered(const RevalidationEnv& env, const ItemNode& group) {
  if (env.sent_group_objects && env.sent_group_objects->contains(group.path)) return true;
  if (const json::value* own = env.values.if_contains(group.path)) {
    if (!is_empty_for_required(*own)) return true;
  }
  bool present = false;
  for_each_node(group.children, [&](const ItemNode& below) {
    if (present) return;
    if (env.sent_group_objects && env.sent_group_objects->contains(below.path)) present = true;
    const json::value* stored = env.values.if_contains(below.path);
    if (stored && !is_empty_for_required(*stored)) present = true;
  });
  return present;
}

// The data type check of a value that is not blank.
void check_data_type(FieldWalk& walk, const ItemNode& node, const json::value& value) {
  if (!node.data_type || is_blank(value)) return;
  const std::optional<bool> accepted =
      data_type_accepts(*node.data_type, value, node.options, node.accept);
  if (accepted && !*accepted && !written_number(walk.env, node, value)) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Type,
                FixedCode::TYPE_MISMATCH, fmt::format("Invalid {}", *node.data_type),
                ValidationSource::Bind);
  }
}

// What `$` reads in a group's constraint: a value sent at the group's own path as it stands;
// else a repeatable group's rows, as `$g` reads them, and a plain group's object of its members
// (inner rows included), as a shape's `$` on it reads it.
zux::Value group_self(const FieldWalk& walk, const ItemNode& group) {
  const RevalidationEnv& env = walk.env;
  if (const json::value* own = env.values.if_contains(group.path)) {
    return json_to_zux_value(*own, group.data_type);
  }
  if (!group.repeatable) return group_members_value(group, env);
  const std::optional<zux::Value>& rows =
      env.instance_objects.group_array(env.repeat_index, group.path, env.values);
  return rows ? *rows : zux::Value();
}

// Steps 2 to 8 for one relevant group: it counts as answered when it has rows from the data
// (repeatable) or its object or a value under it was sent (plain), and only then is its
// constraint run.
void validate_group(FieldWalk& walk, const ItemNode& node) {
  const bool answered =
      node.repeatable ? rows_given(walk, node) > 0 : group_answered(walk.env, node);
  if (node.required && !answered) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Required,
                FixedCode::REQUIRED, "Required", ValidationSource::Bind);
  }
  // A value sent at the group's own path is type-checked as a field's is.
  const json::value& value = field_value(walk.env.values, node.path, walk.cursor);
  check_data_type(walk, node, value);
  if (answered && node.constraint) check_constraint(walk, node, group_self(walk, node));
  for (const std::string& name : node.extensions) check_extension(walk, node, name, value);
  if (node.repeatable) check_cardinality(walk, node);
}

// Steps 2 to 8 for one relevant node: everything but its children.
void validate_own_value(FieldWalk& walk, const ItemNode& node) {
  if (node.item_type == "group") {
    validate_group(walk, node);
    return;
  }
  const json::value& value = field_value(walk.env.values, node.path, walk.cursor);
  if (node.required && is_empty_for_required(value)) {
    add_finding(walk, node, ValidationSeverity::Error, ConstraintKind::Required,
                FixedCode::REQUIRED, "Required", ValidationSource::Bind);
  }
  if (!is_blank(value)) {
    check_data_type(walk, node, value);
    if (node.constraint) check_constraint(walk, node, json_to_zux_value(value, node.data_type));
  }
  for (const std::string& name : node.extensions) check_extension(walk, node, name, value);
  if (node.repeatable) check_cardinality(walk, node);
}

// Validates `node` and its descendants in document order.
void validate_subtree(FieldWalk& walk, const ItemNode& node) {
  std::vector<Frame>& stack = walk.frames;
  // Validates a node's own value and, when it has children, opens its frame.
  auto enter = [&](const ItemNode& entered) {
    if (!entered.relevant) return;
    validate_own_value(walk, entered);
    if (entered.children.empty()) return;
    stack.push_back(Frame{&entered, 0});
  };
  enter(node);
  while (!stack.empty()) {
    Frame& top = stack.back();
    // An interrupted call is discarded: every open node closes without its remaining children.
    if (qv::platform::interrupt_seen()) top.next_child = top.node->children.size();
    if (top.next_child == top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const ItemNode& child = top.node->children[top.next_child++];
    enter(child);  // may push, which invalidates `top`
  }
}

}  // namespace

void validate_field(const RevalidationEnv& env, const ItemNode& node, zux::ContextHost& host,
                    std::vector<ValidationResult>& validations,
                    DiagnosticLog& diagnostics) {
  validate_fields(env, std::span<const ItemNode>(&node, 1), host, validations, diagnostics);
}

void validate_fields(const RevalidationEnv& env, std::span<const ItemNode> nodes,
                     zux::ContextHost& host, std::vector<ValidationResult>& validations,
                     DiagnosticLog& diagnostics) {
  SelfBinding self(host);
  std::unique_ptr<ParsedConstraints> trees = take_kept_constraints();
  trees->begin_walk();
  FieldWalk walk{env,
                 host,
                 validations,
                 diagnostics,
                 qv::platform::BacktrackingRegexCache(),
                 *trees,
                 self,
                 ValueCursor{},
                 {},
                 RowBinding(env.repeat_index, *env.row_model, host,
                            RowBinding::RowObjects{&env.instance_objects, &env.values}, true)};
  for (const ItemNode& node : nodes) {
    if (qv::platform::interrupt_seen()) break;  // as in `validate_subtree`
    validate_subtree(walk, node);
  }
  keep_constraints(std::move(trees));
}

}  // namespace quorvane::eval
