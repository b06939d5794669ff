#include "quorvane/eval/revalidate/revalidate.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include <boost/json/object.hpp>

#include "quorvane/eval/rebuild/expand_repeats.h"
#include "quorvane/eval/rebuild/item_tree.h"
#include "quorvane/eval/revalidate/fields.h"
#include "quorvane/eval/revalidate/expression_reads.h"
#include "quorvane/eval/revalidate/shape_run.h"
#include "quorvane/eval/revalidate/shapes.h"
#include "quorvane/eval/types/path_grammar.h"
#include "quorvane/eval/types/paths.h"
#include "quorvane/eval/zux_json.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"

namespace quorvane::eval {
namespace {

using qv::platform::identical_scalar;
using qv::platform::string_member;

// A set of borrowed texts. Its hash is one libstdc++ treats as cheap, so a lookup hashes once
// even in a small set (with the standard text hash, a set of up to 20 is searched by comparing
// against every member instead).
using ViewSet = std::unordered_set<std::string_view, zux::TransparentStringHash, std::equal_to<>>;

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



void RowVariableBinding::bind(std::string_view path) {
  unbind();
  const std::vector<RowVariable>& row_variables = *env_.row_variables;
  const std::string key_path = index_free_path(path);
  // The row: the path's parent, or the path itself when it names a row.
  const std::size_t dot = path.rfind('.');
  const std::string_view row =
      names_row(path) || dot == std::string_view::npos ? path : path.substr(0, dot);
  std::vector<char>& seen = env_.row_variables_seen;
  std::vector<std::optional<zux::Value>>& values = env_.row_variable_values;
  bool same = env_.row_variables_row == row && seen.size() == row_variables.size();
  for (std::size_t i = 0; same && i < row_variables.size(); ++i) {
    same = (seen[i] != 0) == row_variable_visible(row_variables, i, key_path);
  }
  if (!same) {
    env_.row_variables_row.assign(row);
    seen.assign(row_variables.size(), 0);
    values.assign(row_variables.size(), std::nullopt);
  }
  // The rows around the path entered as every other expression in a row enters them
  // (`RowBinding`; a path naming a row enters that row); the group arrays stand at their paths
  // for the whole of validation and the shapes.
  RowBinding rows(env_.repeat_index, *env_.row_model, host_,
                  RowBinding::RowObjects{&env_.instance_objects, &env_.values});
  if (!same) rows.enter(names_row(path) ? std::string(path).append(".") : std::string(path));
  zux::EvalOptions options;
  options.function_host = env_.function_host;
  options.max_steps = zux::kDefaultMaxSteps;
  options.max_alloc = zux::kDefaultMaxAlloc;
  zux::ValueMap& variables = host_.variables();
  for (std::size_t i = 0; i < row_variables.size(); ++i) {
    const RowVariable& variable = row_variables[i];
    if (!same) {
      if (!row_variable_visible(row_variables, i, key_path)) continue;
      seen[i] = 1;
      // Evaluated with the row values of the variables before it bound, as the pass does.
      if (const zux::Expr* tree =
              env_.row_variable_trees.get(rows.text().of(variable.expression))) {
        values[i] = kept_value(evaluate_within(*tree, host_, options, env_.step_budget).value,
                               env_.step_budget);
      }
    }
    if (!values[i]) continue;
    if (const auto found = variables.find(std::string_view(variable.name));
        found != variables.end()) {
      saved_.emplace_back(variable.name, std::exchange(found->second, *values[i]));
    } else {
      saved_.emplace_back(variable.name, std::nullopt);
      variables.emplace(variable.name, *values[i]);
    }
  }
  rows.release();
}

namespace {

// Puts back what each bound name held before (erasing a name that was absent), in reverse, so
// that a name bound twice ends with what it held first; `saved` is left empty.
void restore_variables(zux::ValueMap& variables, SavedVariables& saved) noexcept {
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    const auto found = variables.find(it->first);
    if (found == variables.end()) continue;
    if (it->second) {
      found->second = std::move(*it->second);
    } else {
      variables.erase(found);
    }
  }
  saved.clear();
}

}  // namespace

void RowVariableBinding::unbind() noexcept { restore_variables(host_.variables(), saved_); }

void ScopedVariableBinding::bind(std::string_view path) {
  unbind();
  const std::string key_path = index_free_path(path);
  zux::ValueMap& variables = host_.variables();
  for (const ScopedValue& scoped : *env_.scoped_values) {
    if (!in_variable_scope(key_path, scoped.scope)) continue;
    if (const auto found = variables.find(std::string_view(scoped.name));
        found != variables.end()) {
      saved_.emplace_back(scoped.name, std::exchange(found->second, scoped.value));
    } else {
      saved_.emplace_back(scoped.name, std::nullopt);
      variables.emplace(scoped.name, scoped.value);
    }
  }
}

void ScopedVariableBinding::unbind() noexcept { restore_variables(host_.variables(), saved_); }

namespace {

// Binds the values as the host's fields: through the lent map of `converted` when it can
// serve, else converted into the host's own map, reusing what `converted` provably holds.
void bind_fields(const RevalidationEnv& env, zux::ContextHost& host,
                 const ConvertedFields* converted, const ViewSet& rewritten,
                 std::optional<LentFields>& lent_fields) {
  const ValuesMap& values = env.values;
  // A list stored at a repeatable group's path (a calculation may write one there) stands for
  // the group's rows, which the group arrays give: it is not a field. Any other list, a field's
  // answer of objects among them, is one value like any other.
  const RowModel& row_model = *env.row_model;
  const auto holds_rows = [&](const boost::json::key_value_pair& entry) {
    const boost::json::array* rows = entry.value().if_array();
    return rows && !rows->empty() && row_model.rows(entry.key()).has_value();
  };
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
      if (holds_rows(entry)) {
        if (host_fields.find(key) != host_fields.end()) {
          usable = false;
          break;
        }
        continue;
      }
      ++expected;
      const bool kept = at < start.size() && same_text((start.begin() + at)->key(), key) &&
                        identical_scalar((start.begin() + at)->value(), entry.value()) &&
                        (rewritten.empty() || !rewritten.contains(key));
      // A kept field stays as the lender converted it.
      if (kept) continue;
      lent_fields->set(key, stored_field_value(entry.value(), env.repeat_index, key));
    }
    if (!usable || host_fields.size() != expected) {
      lent_fields->give_back();
      lent_fields.reset();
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
      if (holds_rows(entry)) continue;
      const zux::Value* field =
          converted ? reusable_field(*converted, rewritten, at, entry) : nullptr;
      if (field) {
        host_fields.emplace(std::string(entry.key()), *field);
      } else {
        host_fields.emplace(std::string(entry.key()),
                            stored_field_value(entry.value(), env.repeat_index, entry.key()));
      }
    }
  }
}

// Binds the variables and instances on the host, and fills the environment's tables and limits
// from the Definition and the call's inputs. Gives the Definition's "shapes" member (null when
// it has none).
const boost::json::value* bind_variables_and_env(
    RevalidationEnv& env, zux::ContextHost& host,
    const std::unordered_map<std::string, zux::Value>& variables,
    const boost::json::value& definition, const EvalInputs& inputs,
    const std::unordered_set<std::string>* number_texts,
    const std::vector<RowVariable>* row_variables,
    const std::vector<ScopedValue>* scoped_values) {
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
  if (inputs.context.repeat_counts) env.repeat_counts = &*inputs.context.repeat_counts;
  env.sent_repeat_counts = inputs.sent_repeat_counts;
  env.sent_group_objects = inputs.sent_group_objects;
  env.function_host = inputs.function_host;
  env.step_budget = inputs.step_budget;
  env.instance_objects.charge_to(env.step_budget);
  env.max_value_depth = inputs.max_value_depth;
  if (number_texts && !number_texts->empty()) env.number_texts = number_texts;
  if (row_variables && !row_variables->empty()) env.row_variables = row_variables;
  if (scoped_values && !scoped_values->empty()) env.scoped_values = scoped_values;
  return shapes;
}

// The shapes that run under the trigger, in order, each with its target, and the plain targets
// among those (no "[*]").
struct RunningShapes {
  bool with_shapes = false;  // the Definition has an array of shapes
  NodesByPath::Targets plain_targets;
  std::vector<std::pair<const boost::json::value*, std::string_view>> running;
};

RunningShapes plan_shapes(const boost::json::value* shapes, const EvalInputs& inputs) {
  RunningShapes plan;
  const bool with_shapes = shapes && shapes->is_array();
  plan.with_shapes = with_shapes;
  NodesByPath::Targets& plain_targets = plan.plain_targets;
  std::vector<std::pair<const boost::json::value*, std::string_view>>& running = plan.running;
  if (with_shapes) {
    running.reserve(shapes->get_array().size());
    for (const boost::json::value& shape : shapes->get_array()) {
      if (!shape_timing_runs(inputs.trigger, string_member(shape, "timing"))) continue;
      const std::string_view target = string_member(shape, "target").value_or("");
      if (!has_wildcard(target)) plain_targets.insert(target);
      running.emplace_back(&shape, target);
    }
  }
  return plan;
}

// What the walk over the item tree finds for the checks: the repeat groups' paths and the
// nodes the shapes look up (gathered only when one of them is non-relevant).
struct ItemFacts {
  std::vector<std::string> groups;
  std::vector<const ItemNode*> shape_nodes;
};

// One walk over the tree: non-relevant fields whose excludedValue is "null" read as null
// (written down when the fields are lent, so that the lender gets them back), each repeat
// group's array of instance objects, and whether a node the shapes look up is non-relevant
// (only then are those nodes gathered, by a second walk).
ItemFacts bind_items(RevalidationEnv& env, zux::ContextHost& host,
                     const std::vector<ItemNode>& items, const RunningShapes& plan,
                     std::optional<LentFields>& lent_fields) {
  const bool with_shapes = plan.with_shapes;
  const NodesByPath::Targets& plain_targets = plan.plain_targets;
  ItemFacts facts;
  std::vector<std::string>& groups = facts.groups;
  bool hidden_shape_node = false;
  for_each_node(items, [&](const ItemNode& node) {
    if (!node.relevant && node.excluded_value == ExcludedValue::Null) {
      if (lent_fields) {
        lent_fields->set(node.path, zux::Value());
      } else {
        host.set_field(node.path, zux::Value());
      }
    }
    if (node.repeatable) groups.push_back(node.path);
    if (with_shapes && !node.relevant && !hidden_shape_node &&
        NodesByPath::wanted(node, plain_targets)) {
      hidden_shape_node = true;
    }
    if (with_shapes && node.item_type == "group" && !node.repeatable &&
        plain_targets.contains(node.path)) {
      env.target_groups.try_emplace(node.path, &node);
    }
  });
  std::vector<const ItemNode*>& shape_nodes = facts.shape_nodes;
  if (hidden_shape_node) {
    for_each_node(items, [&](const ItemNode& node) {
      if (NodesByPath::wanted(node, plain_targets)) shape_nodes.push_back(&node);
    });
  }
  return facts;
}

// Binds every repeat group's array of instance objects at the group's path, keeping in `held`
// the fields they replace (`InstanceObjects::put_back_group_arrays` puts them back).
void bind_groups(const RevalidationEnv& env, zux::ContextHost& host,
                 const std::vector<std::string>& groups, InstanceObjects::HeldFields& held) {
  env.instance_objects.bind_group_arrays(env.repeat_index, env.values, groups, host, &held);
}

// Field validation sees every repeat group's rows under the group path, as plain shapes do,
// so references to an instance by index resolve against the rows.
void check_fields(const RevalidationEnv& env, zux::ContextHost& host, const ItemFacts& facts,
                  InstanceObjects::HeldFields& held, std::vector<ValidationResult>& validations,
                  DiagnosticLog& diagnostics) {
  bind_groups(env, host, facts.groups, held);
  validate_fields(env, env.items, host, validations, diagnostics);
  InstanceObjects::put_back_group_arrays(host, held);
}

// The shapes that run, in order, until the call is interrupted.
void check_shapes(const RevalidationEnv& env, zux::ContextHost& host, const ItemFacts& facts,
                  InstanceObjects::HeldFields& held, const RunningShapes& plan,
                  std::vector<ValidationResult>& validations, DiagnosticLog& diagnostics) {
  const NodesByPath nodes(facts.shape_nodes);
  ShapeRun run{env, nodes, host, validations, diagnostics, {}};
  // Every shape sees the groups' arrays of rows at the group paths, as field validation does:
  // a wildcard shape's texts are instantiated against them, 1-based. Every shape leaves the
  // host as it found it, so the arrays stay bound across the whole run.
  bind_groups(env, host, facts.groups, held);
  for (const auto& [shape, target] : plan.running) {
    if (qv::platform::interrupt_seen()) break;  // the call is discarded: no shape more
    evaluate_shape(run, *shape, target);
  }
  InstanceObjects::put_back_group_arrays(host, held);
}

}  // namespace

RevalidationResults revalidate_definition(
    const std::vector<ItemNode>& items, const ValuesMap& values,
    const std::unordered_map<std::string, zux::Value>& variables,
    const boost::json::value& definition, const EvalInputs& inputs, const RepeatIndex* known_index,
    InstanceObjects* known_objects, const ConvertedFields* converted,
    const std::unordered_set<std::string>* number_texts,
    const std::vector<RowVariable>* row_variables,
    const std::vector<ScopedValue>* scoped_values,
    const std::vector<ValidationResult>* state_validations) {
  RevalidationResults results;
  if (inputs.trigger == TriggerMode::Disabled) return results;

  // A known index is read in place; otherwise the run holds one lent for it.
  if (inputs.row_model == nullptr) {
    throw std::logic_error("revalidation reads the rows of the call's row model");
  }
  const SharedRepeatIndex own_index =
      known_index ? nullptr : lend_repeat_index(items, values, *inputs.row_model);
  RevalidationEnv env{items, values, known_index ? *known_index : *own_index,
                      {}, {}, {}, nullptr, nullptr};
  if (known_index && known_objects) env.instance_objects = std::move(*known_objects);
  env.row_model = inputs.row_model;
  env.instance_objects.count_rows_by(env.row_model);

  zux::ContextHost host;
  if (inputs.context.now_iso) host.set_now_iso(*inputs.context.now_iso);
  // The states the state builtins read: the items' as the passes settled them, valid() by the
  // results the last pass read.
  ValidationStates states(items, state_validations);
  host.set_mip_state_source(&states);
  env.states = &states;
  // Fields converted over the same index are reused where their value is the identical scalar
  // (only with the lent index, which the conversions used).
  if (!known_index) converted = nullptr;
  ViewSet rewritten;
  if (converted) rewritten.insert(converted->rewritten.begin(), converted->rewritten.end());
  // Declared after the host: the lent map goes back before the host ends.
  std::optional<LentFields> lent_fields;
  bind_fields(env, host, converted, rewritten, lent_fields);
  const boost::json::value* shapes = bind_variables_and_env(
      env, host, variables, definition, inputs, number_texts, row_variables, scoped_values);
  const RunningShapes plan = plan_shapes(shapes, inputs);
  const ItemFacts facts = bind_items(env, host, items, plan, lent_fields);

  InstanceObjects::HeldFields held;
  DiagnosticLog diagnostics(results.diagnostics, env.step_budget);
  check_fields(env, host, facts, held, results.validations, diagnostics);
  if (plan.with_shapes) {
    check_shapes(env, host, facts, held, plan, results.validations, diagnostics);
  }
  results.read_states = states.consulted();
  return results;
}

}  // namespace quorvane::eval
