#include "quorvane/eval/revalidate/shape_run.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <deque>
#include <expected>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "quorvane/eval/interpolation.h"
#include "quorvane/eval/rebuild/row_model.h"
#include "quorvane/eval/revalidate/expression_reads.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "quorvane/path_utils.h"
#include "qv/platform/interrupt.h"
#include "zux/evaluator/builtins/builtins.h"
#include "zux/parser.h"
#include "qv/platform/json.h"

namespace quorvane::eval {
namespace {

using qv::platform::array_member;
using qv::platform::member;
using qv::platform::string_member;

ValidationSeverity read_severity(std::string_view text) {
  if (text == "warning") return ValidationSeverity::Warning;
  if (text == "info") return ValidationSeverity::Info;
  return ValidationSeverity::Error;
}

// A wildcard instance: the rows its walk entered, whose every index level gives the shape's
// `[*]` texts their rows (`RowText::of_wildcard`); null for a shape on one target.
using WildcardInstance = const RowText*;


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
          instance ? instance->of_wildcard(*text) : std::string(*text);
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
  result.constraint_kind = ConstraintKind::Shape;
  result.code = ValidationCode::from_text(string_member(shape, "code").value_or("SHAPE_FAILED"));
  std::string instantiated;
  if (instance && message.find("{{") != std::string_view::npos) {
    instantiated = instance->message_of_wildcard(message);
    message = instantiated;
  }
  result.message = interpolate_message(
      message,
      InterpolationContext{nullptr, run.host, run.env.function_host, run.env.step_budget});
  result.source = ValidationSource::Shape;
  result.constraint = std::move(constraint);
  if (std::optional<std::string_view> id = string_member(shape, "id")) {
    result.shape_id = std::string(*id);
  }
  result.context = evaluate_shape_context(shape, run.host, instance, run.env);
  run.validations.push_back(std::move(result));
}

// A text of a shape that does not parse, and the parser's error.
struct ShapeParseFailure {
  std::string text;
  std::string error;
};

// The first text of `shape` that does not parse: its `activeWhen`, its `constraint` and, with
// `composition` (a plain target), the expressions among its `and`, `or`, `not` and `xone`
// entries, an entry that names a shape by id standing for that shape's texts (each shape read
// once). None when every text parses. Such a shape can judge no data, so it reports the error
// instead of failing with its author's message.
std::optional<ShapeParseFailure> shape_parse_failure(ShapeRun& run, const boost::json::value& shape,
                                                     bool composition) {
  std::vector<const boost::json::value*> pending{&shape};
  std::unordered_set<const boost::json::value*> seen{&shape};
  std::optional<ShapeParseFailure> failure;
  const auto check = [&](std::string_view text) {
    if (failure || run.trees.get(text) != nullptr) return;
    // The trees keep no error text: the rare text that does not parse is parsed again for it.
    std::expected<zux::Expr, zux::ParseError> parsed = zux::parse(text);
    if (!parsed) failure = ShapeParseFailure{std::string(text), parsed.error().display()};
  };
  const auto operand = [&](const boost::json::value& entry) {
    if (!entry.is_string()) return;
    if (const boost::json::value* named = run.env.shapes_by_id.find(entry.get_string())) {
      if (seen.insert(named).second) pending.push_back(named);
    } else {
      check(entry.get_string());
    }
  };
  while (!pending.empty() && !failure) {
    const boost::json::value& at = *pending.back();
    pending.pop_back();
    if (std::optional<std::string_view> active = string_member(at, "activeWhen")) check(*active);
    if (std::optional<std::string_view> constraint = string_member(at, "constraint")) {
      check(*constraint);
    }
    if (!composition) continue;
    for (const std::string_view list : {"and", "or", "xone"}) {
      if (const boost::json::array* entries = array_member(at, list)) {
        for (const boost::json::value& entry : *entries) operand(entry);
      }
    }
    if (const boost::json::value* negated = member(at, "not")) operand(*negated);
  }
  return failure;
}

// The finding of a shape whose text does not parse, at `path`: CONSTRAINT_PARSE_ERROR with the
// shape's severity, "Constraint expression error: " and the error, the text in `constraint`, as
// a field constraint that does not parse is reported.
void append_parse_failure(ShapeRun& run, const boost::json::value& shape, std::string path,
                          std::string_view severity, const ShapeParseFailure& failure) {
  ValidationResult result;
  result.path = std::move(path);
  result.severity = read_severity(severity);
  result.constraint_kind = ConstraintKind::Shape;
  result.code = FixedCode::CONSTRAINT_PARSE_ERROR;
  result.message = fmt::format("Constraint expression error: {}", failure.error);
  result.source = ValidationSource::Shape;
  result.constraint = failure.text;
  if (std::optional<std::string_view> id = string_member(shape, "id")) {
    result.shape_id = std::string(*id);
  }
  run.validations.push_back(std::move(result));
}

// The object a non-repeatable group's members make, as its object as sent would hold them: each
// member with a value under its key, each repeatable group below with its rows as the row model
// gives them (as `$g.lines` reads them), each non-repeatable group below as an object of its own
// when it holds something or its object was sent. The group's object as sent is no entry of the
// values map (inputs.h), so this is what `$` reads on the group, however the data was sent.
// Iterative: the members are listed with their key paths inside the group, then put in place
// from the top.
boost::json::value group_members_object(const ItemNode& group, const RevalidationEnv& env) {
  struct Member {
    std::vector<std::string_view> keys;
    const boost::json::value* value;  // null for a group whose object was sent
  };
  std::vector<Member> members;
  // The rows of the repeatable groups below, as JSON (members' values point into it: a deque
  // keeps them in place as it grows).
  std::deque<boost::json::value> rows;
  struct Pending {
    const ItemNode* node;
    std::vector<std::string_view> keys;
  };
  std::vector<Pending> pending{{&group, {}}};
  while (!pending.empty()) {
    Pending at = std::move(pending.back());
    pending.pop_back();
    // In reverse, so that the members are listed in item order.
    for (auto it = at.node->children.rbegin(); it != at.node->children.rend(); ++it) {
      std::vector<std::string_view> keys = at.keys;
      keys.push_back(it->key);
      if (it->item_type == "group" && !it->repeatable) {
        if (env.sent_group_objects && env.sent_group_objects->contains(it->path)) {
          members.push_back({keys, nullptr});
        }
        pending.push_back({&*it, std::move(keys)});
      } else if (const boost::json::value* stored = env.values.if_contains(it->path)) {
        members.push_back({std::move(keys), stored});
      } else if (it->repeatable) {
        const std::optional<zux::Value>& array =
            env.instance_objects.group_array(env.repeat_index, it->path, env.values);
        if (!array) continue;
        zux::Value copy = *array;
        rows.push_back(stored_json(copy, env.max_value_depth));
        members.push_back({std::move(keys), &rows.back()});
      }
    }
  }
  boost::json::value out = boost::json::object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    boost::json::object* holder = &out.get_object();
    for (std::size_t i = 0; i + 1 < it->keys.size(); ++i) {
      boost::json::value& next = (*holder)[it->keys[i]];
      if (!next.is_object()) next = boost::json::object();
      holder = &next.get_object();
    }
    boost::json::value& slot = (*holder)[it->keys.back()];
    if (it->value) {
      slot = *it->value;
    } else if (!slot.is_object()) {
      slot = boost::json::object();
    }
  }
  return out;
}

}  // namespace

zux::Value group_members_value(const ItemNode& group, const RevalidationEnv& env) {
  return converted_within(
      stored_field_value(group_members_object(group, env), env.repeat_index, group.path),
      env.step_budget);
}

namespace {

// `$` of a shape whose target `path` names a group that the values map holds no entry for: a
// repeatable group instance reads its rows as `$r` does (the row model's rows, created rows
// included); a row ("r[0]") or a member inside a row ("r[0].g", "r[0].g.h", an unanswered
// "r[0].f") reads that member of the row's object, which the member paths make (calculated
// values included); none when the row has no such member. Outside rows: none.
std::optional<zux::Value> row_member_self(const RevalidationEnv& env, std::string_view path) {
  const RowModel& rows = *env.row_model;
  if (rows.rows(path)) {
    return env.instance_objects.group_array(env.repeat_index, path, env.values);
  }
  if (!rows.rows_exist(path)) return std::nullopt;
  // The innermost row that `path` lies in: the last "[n]" directly followed by "." (or the end).
  const std::size_t row_end = last_row_end(path);
  if (row_end == std::string_view::npos) return std::nullopt;
  const auto row = split_instance_path(path.substr(0, row_end));
  if (!row || !rows.rows(row->first)) return std::nullopt;
  const zux::Value* current =
      &env.instance_objects.object(env.repeat_index, row->first, row->second, env.values);
  std::string_view rest = row_end < path.size() ? path.substr(row_end + 1) : std::string_view();
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    const std::string_view key = rest.substr(0, dot);
    const zux::ObjectMap* object = current->if_object();
    current = object ? object->get(key) : nullptr;
    if (!current) return std::nullopt;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return *current;
}

void evaluate_plain_shape(ShapeRun& run, const boost::json::value& shape, std::string_view target,
                          std::string_view severity, std::string_view message) {
  const bool whole = target.empty() || target == "#";
  if (!whole) {
    const ItemNode* node = run.nodes.find(target);
    if (node && !node->relevant) return;
    // A row the data does not have holds nothing to check.
    if (!run.env.row_model->rows_exist(target)) return;
  }
  if (const std::optional<ShapeParseFailure> failure = shape_parse_failure(run, shape, true)) {
    append_parse_failure(run, shape, std::string(target), severity, *failure);
    return;
  }
  const StepBudget::Here here(run.env.step_budget, target);
  if (run.env.states) run.env.states->at(target);
  // A target inside rows reads them as a `[*]` shape's instance does: the rows' members and the
  // repeat frames of every level (`@index`, `@current`, and the row-scoped variables read there).
  RowBinding row(run.env.repeat_index, *run.env.row_model, run.host,
                 RowBinding::RowObjects{&run.env.instance_objects, &run.env.values}, true);
  if (!whole) row.enter(target);
  // A target in an item scope reads that scope's variables; inside a row, the row-scoped
  // variables read their values in that row.
  ScopedVariableBinding scoped_variables(run.env, run.host);
  if (!whole && ScopedVariableBinding::wanted(run.env)) scoped_variables.bind(target);
  RowVariableBinding variables(run.env, run.host);
  if (!whole && RowVariableBinding::wanted(run.env, target)) variables.bind(target);
  // `activeWhen` is read with `$` bound, by the composition below.
  {
    SelfBinding self(run.host);
    if (!target.empty()) {
      if (const boost::json::value* stored = run.env.values.if_contains(target)) {
        self.bind(converted_within(stored_field_value(*stored, run.env.repeat_index, target),
                                   run.env.step_budget));
      } else if (const auto group = run.env.target_groups.find(target);
                 group != run.env.target_groups.end()) {
        self.bind(group_members_value(*group->second, run.env));
      } else if (std::optional<zux::Value> member = row_member_self(run.env, target)) {
        self.bind(std::move(*member));
      } else {
        // A field with no answer (in a row or not) reads null, as it does in any expression.
        self.bind(zux::Value());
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
                          std::move(constraint), nullptr);
    }
  }
}

// What running a wildcard shape settles once, before its first instance.
struct WildcardPlan {
  const boost::json::value* shape = nullptr;
  std::string_view severity;
  std::string_view message;
  std::string_view prefix;  // the target before its first "[*]"
  std::string_view rest;    // the target after it, without its leading "."
  // With another "[*]" after the first, the instance paths as `expand_wildcard_target` gives
  // them, all up front; with one wildcard each path is written when its instance comes.
  bool nested = false;
  std::vector<std::string> nested_paths;
  std::uint64_t count = 0;  // of instances
  std::optional<std::string_view> active;
  std::optional<std::string_view> constraint;
  std::optional<std::string_view> id;
  // What a failing instance reports reads the host only through its message's "{{...}}"
  // segments and its context's expressions (`append_shape_result`): without either, the
  // instance's row scope and frames need not be entered for it.
  bool result_reads_scope = false;
  // A text that names no instance of the group is the same for every instance: it is read as
  // it stands instead of being rewritten per instance.
  bool active_per_instance = false;
  bool constraint_per_instance = false;
  // What the shape's texts read of a row scope and the repeat frames, when they are the same
  // for every instance and parse (none: every instance is entered in full). An instance whose
  // row members and frames they do not read is evaluated without binding them; the bindings of
  // an earlier instance may then stay in place, so their keys count as well.
  // Such texts are parsed once for all instances (the trees are held here).
  std::optional<ScopeReads> reads;
  // A row encloses the instances' parents, or their rows hold inner groups: each instance is
  // bound level by level (`RowBinding`) rather than moved in place from the last one.
  bool levels = false;
  std::shared_ptr<const zux::Expr> active_tree;
  std::shared_ptr<const zux::Expr> constraint_tree;
};

// The plan for running `shape` over the instances of `target`; nothing past the count is
// settled (and no text parsed) when there is no instance.
WildcardPlan plan_wildcard_shape(ShapeRun& run, const boost::json::value& shape,
                                 std::string_view target, std::string_view severity,
                                 std::string_view message) {
  WildcardPlan plan;
  plan.shape = &shape;
  plan.severity = severity;
  plan.message = message;
  plan.prefix = target.substr(0, find_wildcard(target));
  plan.rest = target.substr(plan.prefix.size() + 3);
  plan.nested = has_wildcard(plan.rest);
  if (plan.rest.starts_with('.')) plan.rest.remove_prefix(1);
  // The instances are the rows the row model holds: those the data sent, and those that
  // `minRepeat` created, whatever form the data came in.
  const RowModel& rows = *run.env.row_model;
  if (plan.nested) {
    plan.nested_paths = rows.instances(target, kMaxExpandedNodes);
    plan.count = plan.nested_paths.size();
  } else {
    plan.count = rows.rows(plan.prefix).value_or(0);
  }
  if (plan.count == 0) return plan;
  {
    // Every instance of one target has the same rows around it and the same inner groups.
    std::string first(plan.prefix);
    first.append("[0]").append(target.substr(plan.prefix.size() + 3));
    plan.levels = has_row_levels(rows, plan.nested ? std::string_view(plan.nested_paths.front())
                                                   : std::string_view(first));
  }

  plan.active = string_member(shape, "activeWhen");
  plan.constraint = string_member(shape, "constraint");
  plan.id = string_member(shape, "id");
  const boost::json::value* context_member = member(shape, "context");
  plan.result_reads_scope = message.find("{{") != std::string_view::npos ||
                            (context_member != nullptr && context_member->is_object());
  std::string wildcard_ref = "$";
  wildcard_ref.append(plan.prefix).append("[*]");
  const auto per_instance = [&wildcard_ref](const std::optional<std::string_view>& text) {
    return text && text->find(wildcard_ref) != std::string_view::npos;
  };
  plan.active_per_instance = per_instance(plan.active);
  plan.constraint_per_instance = per_instance(plan.constraint);
  if (!plan.active_per_instance && !plan.constraint_per_instance &&
      !plan.levels) {
    if (plan.active) plan.active_tree = run.trees.share(*plan.active);
    if (plan.constraint) plan.constraint_tree = run.trees.share(*plan.constraint);
    if ((!plan.active || plan.active_tree) && (!plan.constraint || plan.constraint_tree)) {
      ScopeReads joined;
      for (const zux::Expr* tree : {plan.active_tree.get(), plan.constraint_tree.get()}) {
        if (tree == nullptr) continue;
        ScopeReads one = ScopeReads::of(*tree);
        joined.frames = joined.frames || one.frames;
        joined.self = joined.self || one.self;
        for (std::string& root : one.roots) joined.roots.push_back(std::move(root));
      }
      plan.reads = std::move(joined);
    }
  }
  return plan;
}

// What passes from one instance of a wildcard shape to the next: the bindings left in place
// and the texts reused. `finish` puts the host back as the walk found it.
struct WildcardWalk {
  WildcardWalk(ShapeRun& run, const WildcardPlan& plan)
      : row(run.env.repeat_index, *run.env.row_model, run.host,
            RowBinding::RowObjects{&run.env.instance_objects, &run.env.values}, true),
        frame{std::string_view(),
              plan.id ? std::optional<std::string>(std::string(*plan.id)) : std::nullopt,
              run.env.function_host, run.env.step_budget, &run.trees} {
    self.emplace(run.host);
  }

  void finish() {
    self.reset();
    row.release();
  }

  // One row binding (and its frames) moved from instance to instance, released after the last.
  RowBinding row;
  std::string instantiated;
  // `$` for the whole walk, bound for each instance in turn: nothing between two instances
  // reads the field named with the empty text or writes it (no row binds it).
  std::optional<SelfBinding> self;
  // One frame for every instance: only its path changes.
  ShapeFrame frame;
};

// Runs the shape of `plan` for the instance at `path`.
void evaluate_wildcard_instance(ShapeRun& run, const WildcardPlan& plan, WildcardWalk& walk,
                                const std::string& path) {
  if (const ItemNode* node = run.nodes.find(path); node && !node->relevant) return;
  const StepBudget::Here here(run.env.step_budget, path);
  if (run.env.states) run.env.states->at(path);
  const std::optional<ScopeReads>& reads = plan.reads;
  // The instance's rows: its texts read them at once; the row scope and repeat frames are put
  // in place before anything that may read them is evaluated.
  walk.row.enter(path, RowBinding::Fields::later);
  const auto enter_scope = [&] { walk.row.bind_fields(); };
  // Inside a row the row-scoped variables read their values in the instance's row, evaluated
  // with its members and repeat frames in place.
  ScopedVariableBinding scoped_variables(run.env, run.host);
  if (ScopedVariableBinding::wanted(run.env)) scoped_variables.bind(path);
  RowVariableBinding variables(run.env, run.host);
  if (RowVariableBinding::wanted(run.env, path)) {
    enter_scope();
    variables.bind(path);
  }
  // Texts that read no field and no frame give the same value whatever rows stand bound.
  if (!reads || reads->frames || !reads->roots.empty()) enter_scope();
  SelfBinding& self = *walk.self;
  if (const boost::json::value* stored = run.env.values.if_contains(path)) {
    // The host holds every value of the values map at its path, converted as below; the row
    // bindings bind keys without "." and the group arrays stand at group paths only (an array),
    // so a dotted path's field that is no array holds a scalar's conversion as it is.
    const zux::ValueMap& fields = run.host.fields();
    const auto field = stored->is_array() || stored->is_object() ||
                               path.find('.') == std::string::npos
                           ? fields.end()
                           : fields.find(std::string_view(path));
    if (field != fields.end() && !field->second.if_array()) {
      self.bind(field->second);
    } else {
      self.bind(converted_within(stored_field_value(*stored, run.env.repeat_index, path),
                                 run.env.step_budget));
    }
  } else if (!names_row(path)) {
    // A group inside the row reads the object its members make; a field with no answer, null.
    std::optional<zux::Value> member = row_member_self(run.env, path);
    self.bind(member ? std::move(*member) : zux::Value());
  } else {
    // `$` then reads the current instance of the innermost repeat frame.
    self.unbind();
    if (reads && reads->self) enter_scope();
  }
  bool runs = true;
  if (plan.active) {
    std::string_view instance_active = *plan.active;
    if (plan.active_per_instance) {
      walk.instantiated = walk.row.text().of_wildcard(*plan.active);
      instance_active = walk.instantiated;
    }
    runs = plan.active_tree ? eval_bool_tree(*plan.active_tree, run.host, run.env.function_host,
                                             true, run.env.step_budget)
                            : eval_bool(instance_active, run.host, run.env.function_host, true,
                                        run.env.step_budget, &run.trees);
  }
  if (!runs || !plan.constraint) return;
  std::string_view instance_constraint = *plan.constraint;
  if (plan.constraint_per_instance) {
    walk.instantiated = walk.row.text().of_wildcard(*plan.constraint);
    instance_constraint = walk.instantiated;
  }
  walk.frame.path = path;
  std::optional<zux::Value> value =
      plan.constraint_tree
          ? evaluate_shape_tree(*plan.constraint_tree, instance_constraint, walk.frame, run.host,
                                run.diagnostics)
          : evaluate_shape_expression(instance_constraint, walk.frame, run.host, run.diagnostics);
  const bool passes = value && (value->is_null() || zux::is_true(*value));
  if (!passes) {
    if (plan.result_reads_scope) enter_scope();
    append_shape_result(run, *plan.shape, path, plan.severity, plan.message,
                        std::string(instance_constraint), &walk.row.text());
  }
}

void evaluate_wildcard_shape(ShapeRun& run, const boost::json::value& shape,
                             std::string_view target, std::string_view severity,
                             std::string_view message) {
  const WildcardPlan plan = plan_wildcard_shape(run, shape, target, severity, message);
  if (plan.count == 0) return;
  // Composition is not read for `[*]` targets: only `activeWhen` and `constraint` can fail to
  // parse, and then every instance reports the error.
  std::optional<ShapeParseFailure> failure = shape_parse_failure(run, shape, false);
  // With one wildcard, the instance paths are written one at a time into one text.
  std::string written(plan.prefix);
  written += '[';
  const std::size_t digits_at = written.size();
  std::size_t written_digits = 0;  // how many digits the instance's index takes in `written`
  WildcardWalk walk(run, plan);
  for (std::uint64_t k = 0; k < plan.count; ++k) {
    // An interrupted call is discarded: no instance more.
    if (qv::platform::interrupt_seen()) break;
    if (!plan.nested) {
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
        if (!plan.rest.empty()) {
          written += '.';
          written += plan.rest;
        }
        written_digits = length;
      }
    }
    const std::string& path = plan.nested ? plan.nested_paths[k] : written;
    if (failure) {
      if (const ItemNode* node = run.nodes.find(path); node && !node->relevant) continue;
      append_parse_failure(run, shape, path, severity, *failure);
      continue;
    }
    evaluate_wildcard_instance(run, plan, walk, path);
  }
  walk.finish();
}

}  // namespace

void evaluate_shape(ShapeRun& run, const boost::json::value& shape, std::string_view target) {
  const std::string_view severity = string_member(shape, "severity").value_or("error");
  const std::string_view message =
      string_member(shape, "message").value_or("Shape constraint failed");
  if (has_wildcard(target)) {
    evaluate_wildcard_shape(run, shape, target, severity, message);
  } else {
    evaluate_plain_shape(run, shape, target, severity, message);
  }
}

}  // namespace quorvane::eval
