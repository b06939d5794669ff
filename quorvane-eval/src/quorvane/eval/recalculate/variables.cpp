#include "quorvane/eval/recalculate/variables.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quorvane/eval/recalculate/kept_parses.h"
#include "quorvane/eval/types/paths.h"
#include "zux/dependencies.h"

namespace quorvane::eval {
namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// The names quoted and escaped, between brackets: ["a", "b"].
std::string quoted_name_list(const std::vector<std::string_view>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.push_back('"');
    for (const char c : names[i]) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else if (c == '\n') {
        out.append("\\n");
      } else if (c == '\r') {
        out.append("\\r");
      } else if (c == '\t') {
        out.append("\\t");
      } else if (byte < 0x20 || byte == 0x7f) {
        out.append(fmt::format("\\u{{{:x}}}", byte));
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

// The order of the sweeps, computed without sweeping: an entry at document position p becomes
// ready in sweep max(1, max over its dependencies d of k_d + [q_d > p]), where (k_d, q_d) is the
// sweep and position of the first entry of d to be ordered (entries keep their relative order in
// every pending list, so "earlier in the same sweep" means "earlier in the document"). Names are
// settled in dependency order (Kahn); names never settled are the cycle. Linear in the number of
// entries and dependencies, where repeating the sweeps would be quadratic.
struct SweepOrder {
  std::vector<std::size_t> order;    // entry positions, in evaluation order; empty on a cycle
  std::vector<std::size_t> pending;  // entry positions never ordered, in document order
};

SweepOrder sweep_order(const std::vector<VariableDef>& variables,
                       const std::unordered_map<std::string_view, std::vector<std::size_t>>& entries_of,
                       const std::unordered_map<std::string_view, std::vector<std::string>>& deps_of) {
  struct NameState {
    std::size_t missing = 0;  // dependencies not settled yet
    std::vector<std::string_view> dependents;
    std::size_t sweep = kNever;
    std::size_t position = kNever;
  };
  std::unordered_map<std::string_view, NameState> names;
  for (const auto& [name, positions] : entries_of) names[name];
  for (const auto& [name, deps] : deps_of) {
    NameState& state = names[name];
    state.missing = deps.size();
    for (const std::string& dep : deps) names[dep].dependents.push_back(name);
  }
  std::vector<std::size_t> entry_sweep(variables.size(), kNever);
  std::deque<std::string_view> ready;
  for (const auto& [name, state] : names) {
    if (state.missing == 0) ready.push_back(name);
  }
  while (!ready.empty()) {
    const std::string_view name = ready.front();
    ready.pop_front();
    NameState& state = names[name];
    const std::vector<std::string>& deps = deps_of.at(name);
    for (const std::size_t p : entries_of.at(name)) {
      std::size_t sweep = 1;
      for (const std::string& dep : deps) {
        const NameState& d = names[dep];
        sweep = std::max(sweep, d.sweep + (d.position > p ? 1 : 0));
      }
      entry_sweep[p] = sweep;
      if (sweep < state.sweep || (sweep == state.sweep && p < state.position)) {
        state.sweep = sweep;
        state.position = p;
      }
    }
    for (const std::string_view dependent : state.dependents) {
      if (--names[dependent].missing == 0) ready.push_back(dependent);
    }
  }
  SweepOrder out;
  for (std::size_t p = 0; p < variables.size(); ++p) {
    if (entry_sweep[p] == kNever) out.pending.push_back(p);
  }
  if (!out.pending.empty()) return out;
  out.order.resize(variables.size());
  for (std::size_t p = 0; p < variables.size(); ++p) out.order[p] = p;
  std::stable_sort(out.order.begin(), out.order.end(), [&](std::size_t a, std::size_t b) {
    return entry_sweep[a] < entry_sweep[b];
  });
  return out;
}

}  // namespace

std::vector<VariableDef> read_variables(const boost::json::value& definition) {
  std::vector<VariableDef> out;
  const boost::json::object* object = definition.if_object();
  if (!object) return out;
  const boost::json::value* list = object->if_contains("variables");
  if (!list || !list->is_array()) return out;
  for (const boost::json::value& element : list->get_array()) {
    if (std::optional<VariableDef> def = read_variable_record(element)) {
      out.push_back(std::move(*def));
    }
  }
  return out;
}

std::vector<std::string> variable_dependencies(const zux::Expr& expr,
                                               const std::unordered_set<std::string>& declared) {
  const zux::Dependencies deps = zux::collect_dependencies(expr);
  std::vector<std::string> out;
  for (const std::string& reference : deps.context_refs) {
    if (reference.empty() || reference[0] != '@') continue;
    std::string_view name = std::string_view(reference).substr(1);
    name = name.substr(0, name.find('.'));
    name = name.substr(0, name.find('('));
    const std::string text(name);
    if (declared.contains(text) && std::find(out.begin(), out.end(), text) == out.end()) {
      out.push_back(text);
    }
  }
  return out;
}

VariablePlan plan_variables(const std::vector<VariableDef>& variables) {
  VariablePlan plan;
  if (variables.empty()) return plan;

  // Every expression is parsed once per plan, short ones once for all plans (kept_parses.h).
  plan.trees.resize(variables.size());
  plan.refused.resize(variables.size());
  for (std::size_t i = 0; i < variables.size(); ++i) {
    plan.trees[i] = parse_kept(variables[i].expression);
    plan.refused[i] = !plan.trees[i] && !parse_failure_is_final();
  }

  std::unordered_set<std::string> declared;
  std::unordered_map<std::string_view, std::vector<std::size_t>> entries_of;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    declared.insert(variables[i].name);
    entries_of[variables[i].name].push_back(i);
  }
  // Dependencies come from the first definition of a name.
  std::unordered_map<std::string_view, std::vector<std::string>> deps_of;
  for (const auto& [name, positions] : entries_of) {
    const std::shared_ptr<const zux::Expr>& tree = plan.trees[positions.front()];
    deps_of.emplace(name, tree ? variable_dependencies(*tree, declared) : std::vector<std::string>{});
  }

  SweepOrder sweeps = sweep_order(variables, entries_of, deps_of);
  std::vector<std::size_t> evaluation;  // one entry per occurrence of a name
  if (!sweeps.pending.empty()) {
    std::vector<std::string_view> names;
    names.reserve(sweeps.pending.size());
    for (const std::size_t p : sweeps.pending) names.push_back(variables[p].name);
    plan.cycle_error = fmt::format("Circular variable dependencies: {}", quoted_name_list(names));
    evaluation.resize(variables.size());
    for (std::size_t p = 0; p < variables.size(); ++p) evaluation[p] = p;
  } else {
    evaluation = std::move(sweeps.order);
  }
  for (const std::size_t occurrence : evaluation) {
    const std::vector<std::size_t>& entries = entries_of.at(variables[occurrence].name);
    plan.steps.insert(plan.steps.end(), entries.begin(), entries.end());
  }
  return plan;
}

VariableResults order_variables(const std::vector<VariableDef>& variables, zux::ContextHost& host,
                                zux::FunctionHost* function_host, StepBudget* budget) {
  return order_variables(variables, plan_variables(variables), host, function_host, budget);
}

VariableResults order_variables(const std::vector<VariableDef>& variables,
                                const VariablePlan& plan, zux::ContextHost& host,
                                zux::FunctionHost* function_host, StepBudget* budget,
                                CompletedVariables* completed) {
  VariableResults results;
  if (variables.empty()) return results;
  if (completed && completed->size() != variables.size()) completed->resize(variables.size());
  results.cycle_error = plan.cycle_error;
  const std::vector<std::shared_ptr<const zux::Expr>>& trees = plan.trees;

  // The global environment ("#:" entries of by_scope without the prefix) is kept up to date as
  // by_scope grows, so a definition-wide variable costs no scan of by_scope.
  zux::ValueMap global_env;
  // `by_name` is what a reader outside every scope sees (the host's variables outside the items,
  // constraints and messages of items outside the scope, "#" shapes, the result): the
  // definition-wide variable of the name wherever one is declared, else the scoped one evaluated
  // last.
  auto record = [&](const std::string& scope, const std::string& name, const zux::Value& value) {
    const bool global = scope == "#";
    if (global || !global_env.contains(name)) results.by_name.insert_or_assign(name, value);
    std::string key = scope + ":" + name;
    if (global) global_env.insert_or_assign(name, value);
    results.by_scope.insert_or_assign(std::move(key), value);
  };

  zux::EvalOptions options;
  options.function_host = function_host;
  const auto refuse = [&](const std::string& name) {
    if (std::find(results.refused.begin(), results.refused.end(), name) == results.refused.end()) {
      results.refused.push_back(name);
    }
  };
  for (const std::size_t i : plan.steps) {
    const VariableDef& def = variables[i];
    const std::string scope = def.scope.value_or("#");
    // Nothing is recorded for a definition that does not parse.
    if (!trees[i]) {
      if (i < plan.refused.size() && plan.refused[i]) refuse(def.name);
      continue;
    }

    std::vector<std::pair<std::string, std::optional<zux::Value>>> rebound;
    zux::ValueMap env;
    if (scope == "#") {
      env = std::move(global_env);
    } else {
      // The scope item's direct children are readable by their bare keys.
      const std::string prefix = scope + ".";
      std::vector<std::pair<std::string, zux::Value>> children;
      for (const auto& [field, value] : host.field_map()) {
        if (field.starts_with(prefix) &&
            std::string_view(field).substr(prefix.size()).find('.') == std::string_view::npos) {
          children.emplace_back(field.substr(prefix.size()), value);
        }
      }
      for (auto& [short_name, value] : children) {
        rebound.emplace_back(short_name, host.field_value(short_name));
        host.set_field(short_name, std::move(value));
      }
      for (auto& [name, value] : visible_variables(results.by_scope, scope)) {
        env.insert_or_assign(name, std::move(value));
      }
    }

    const std::uint64_t allowance =
        budget ? budget->allowance(options.max_steps) : options.max_steps;
    std::swap(host.variables(), env);
    zux::EvalOutcome outcome = evaluate_within(*trees[i], host, options, budget);
    std::swap(host.variables(), env);
    // Ended by the call's spent steps: with `completed`, the definition keeps the value of its
    // last complete evaluation (null before one) rather than the null the cut gave.
    const bool cut = budget && budget->spent() && outcome.steps >= allowance;
    if (scope == "#") global_env = std::move(env);
    // Restored in reverse, so a short name bound twice gets its first saved value back.
    for (auto it = rebound.rbegin(); it != rebound.rend(); ++it) {
      if (it->second) {
        host.set_field(it->first, std::move(*it->second));
      } else {
        host.remove_field(it->first);
      }
    }
    // An expression the stack cannot walk (parsed by an earlier call in a larger stack) is
    // refused as its parse would be here: the result does not depend on what was parsed before.
    if (std::any_of(outcome.diagnostics.begin(), outcome.diagnostics.end(),
                    [](const zux::Diagnostic& d) { return d.message == zux::kEvalDepthExceeded; })) {
      refuse(def.name);
      continue;
    }
    if (!completed) {
      record(scope, def.name, kept_value(std::move(outcome.value), budget));
      continue;
    }
    std::optional<zux::Value>& last = (*completed)[i];
    if (cut) {
      record(scope, def.name, kept_value(last ? *last : zux::Value(), budget));
      continue;
    }
    last = kept_value(std::move(outcome.value), budget);
    record(scope, def.name, *last);
  }
  return results;
}

std::vector<ScopedValue> scoped_values(
    const std::unordered_map<std::string, zux::Value>& by_scope) {
  std::vector<ScopedValue> out;
  for (const auto& [key, value] : by_scope) {
    if (key.starts_with("#:")) continue;
    // A name holds no ":" (a letter, then letters, digits or "_"); a scope may.
    const std::size_t colon = key.rfind(':');
    if (colon == std::string::npos) continue;
    out.push_back(ScopedValue{key.substr(0, colon), key.substr(colon + 1), value});
  }
  // An enclosing scope is a prefix of the scopes inside it, so shorter ones come first; the
  // rest of the order only keeps the result independent of the map's.
  std::sort(out.begin(), out.end(), [](const ScopedValue& a, const ScopedValue& b) {
    if (a.scope.size() != b.scope.size()) return a.scope.size() < b.scope.size();
    if (a.scope != b.scope) return a.scope < b.scope;
    return a.name < b.name;
  });
  return out;
}

void visible_variables_into(const std::unordered_map<std::string, zux::Value>& by_scope,
                            std::string_view path,
                            std::vector<std::pair<std::string_view, const zux::Value*>>& out,
                            std::string& key_path) {
  out.clear();
  const auto put = [&out](std::string_view name, const zux::Value& value) {
    for (auto& [held, bound] : out) {
      if (held == name) {
        bound = &value;
        return;
      }
    }
    out.emplace_back(name, &value);
  };
  for (const auto& [key, value] : by_scope) {
    if (key.starts_with("#:")) put(std::string_view(key).substr(2), value);
  }
  index_free_path_into(path, key_path);
  // Every scope that encloses the path, outer first: each "{prefix}:" of its key path cut at a
  // ".", the whole path last.
  std::size_t start = 0;
  while (start <= key_path.size()) {
    const std::size_t dot = key_path.find('.', start);
    const std::size_t end = dot == std::string::npos ? key_path.size() : dot;
    const std::string_view prefix = std::string_view(key_path).substr(0, end);
    for (const auto& [key, value] : by_scope) {
      if (key.size() > prefix.size() && key[prefix.size()] == ':' && key.starts_with(prefix)) {
        put(std::string_view(key).substr(prefix.size() + 1), value);
      }
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
}

std::unordered_map<std::string, zux::Value> visible_variables(
    const std::unordered_map<std::string, zux::Value>& by_scope, std::string_view path) {
  std::vector<std::pair<std::string_view, const zux::Value*>> visible;
  std::string key_path;
  visible_variables_into(by_scope, path, visible, key_path);
  std::unordered_map<std::string, zux::Value> out;
  for (const auto& [name, value] : visible) out.emplace(name, *value);
  return out;
}

std::vector<RowVariable> find_row_variables(const std::vector<VariableDef>& variables,
                                            const VariablePlan& plan,
                                            const std::unordered_set<std::string>& group_keys) {
  std::vector<RowVariable> found;
  for (const std::size_t i : plan.steps) {
    const VariableDef& variable = variables[i];
    if (!variable.scope || *variable.scope == "#") continue;
    const std::string& scope = *variable.scope;
    // A scope inside a repeat: the key path of a repeatable group, or one below it.
    for (std::size_t end = scope.find('.');; end = scope.find('.', end + 1)) {
      if (group_keys.contains(scope.substr(0, end))) {
        found.push_back(RowVariable{variable.name, variable.expression, scope, {}, 0});
        break;
      }
      if (end == std::string::npos) break;
    }
  }
  // A variable of the same name and scope as an earlier one (the plan may list a variable more
  // than once) stands under that one. Each is listed as inner to the same-named variable whose
  // scope holds its own most closely: the longest of its scope's proper prefixes that one has.
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> first_of;
  for (std::size_t i = 0; i < found.size(); ++i) {
    found[i].first = first_of.try_emplace({found[i].name, found[i].scope}, i).first->second;
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].first != i) continue;
    const std::string_view scope = found[i].scope;
    for (std::size_t dot = scope.rfind('.'); dot != std::string_view::npos && dot > 0;
         dot = scope.rfind('.', dot - 1)) {
      const auto outer = first_of.find({found[i].name, scope.substr(0, dot)});
      if (outer != first_of.end()) {
        found[outer->second].inner.push_back(i);
        break;
      }
    }
  }
  return found;
}

}  // namespace quorvane::eval
