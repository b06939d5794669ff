/*
 * Lint checks over a component tree of JSON objects, each with a text `component` and optional
 * `children`. Every traversal goes through one walk with an explicit stack, so deep trees do not
 * grow the call stack. The walk visits nodes in pre-order and builds each child's location from
 * its parent's, either as a dotted `.children[i]` path for diagnostics or as a `/children/i`
 * pointer for schema validation. check_component_tree runs the per-node checks and accumulates
 * findings, seen binds and the missing-param count in one ComponentCheckContext, so duplicate
 * detection and the finding cap span every node checked with that context. The other entry points
 * collect ids and components, resolve ActionButton refs, validate against per-component schemas
 * and gather the item keys a page binds.
 */
#include "quorvane/lint/component_tree.h"

#include <algorithm>
#include <utility>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/ui_policy.h"
#include "qv/platform/json.h"

namespace quorvane::lint {
namespace json = boost::json;

namespace {

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A missing key and a non-string value both give null, so callers cannot tell them apart.
const json::string* string_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(json::string_view(key.data(), key.size()));
  return v ? v->if_string() : nullptr;
}

std::string_view view(const json::string& s) { return {s.data(), s.size()}; }

// The node as an object with its text `component`, or none when it is no component node.
struct NodeView {
  const json::object* object = nullptr;
  std::string_view component;
};
// An object whose `component` is no string is not a node here; walk_tree passes such objects to
// its broken callback instead.
std::optional<NodeView> as_node(const json::value& value) {
  const json::object* o = value.if_object();
  if (!o) return std::nullopt;
  const json::string* c = string_member(*o, "component");
  if (!c) return std::nullopt;
  return NodeView{o, view(*c)};
}

const json::array* children_of(const json::object& node) {
  const json::value* c = node.if_contains("children");
  return c ? c->if_array() : nullptr;
}

// Depth-first pre-order over the component nodes under `root`, children in array order. `visit`
// receives each node and its location, and `child_location` builds a child's location from its
// parent's and its position. An object that is no node (its `component` missing or no text) goes
// to `broken` with its location (and whether it is the root): when that answers true its children
// are walked as a node's are, otherwise the object is skipped with its subtree. Any other value is
// skipped.
template <class Visit, class Broken, class ChildLocation>
void walk_tree(const json::value& root, std::string root_location, Visit&& visit, Broken&& broken,
               ChildLocation&& child_location) {
  std::vector<std::pair<const json::value*, std::string>> stack;
  stack.emplace_back(&root, std::move(root_location));
  while (!stack.empty()) {
    // Each entry carries its own location by value, so a child's location string is built when it
    // is pushed, not when it is visited.
    auto [value, location] = std::move(stack.back());
    stack.pop_back();
    const json::object* object = value->if_object();
    // Values that are not objects, including such children, are dropped without a broken call.
    if (!object) continue;
    if (auto node = as_node(*value)) {
      visit(*node, *value, location);
    } else if (!broken(*object, location, value == &root)) {
      continue;
    }
    if (const json::array* children = children_of(*object)) {
      // Children are pushed last to first, so the first child is popped next and the order stays
      // pre-order in array order; `i-- > 0` counts down to 0 and does nothing on an empty array.
      for (std::size_t i = children->size(); i-- > 0;) {
        stack.emplace_back(&(*children)[i], child_location(location, i));
      }
    }
  }
}

// `walk_tree` that skips every object that is no node together with its subtree.
template <class Visit, class ChildLocation>
void walk_nodes(const json::value& root, std::string root_location, Visit&& visit,
                ChildLocation&& child_location) {
  walk_tree(root, std::move(root_location), std::forward<Visit>(visit),
            [](const json::object&, const std::string&, bool) { return false; },
            std::forward<ChildLocation>(child_location));
}

// The JSON kind of a value, as the E801 message for a `component` that is no text names it.
std::string_view kind_name(const json::value& value) {
  // Unlike the report reader's kind names, all three numeric kinds collapse to "number" here.
  switch (value.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  return "value";
}

// Example: path "x" and i = 2 give "x.children[2]".
std::string child_path(const std::string& path, std::size_t i) {
  return fmt::format("{}.children[{}]", path, i);
}

void add(ComponentCheckContext& context, LintCode code, std::string path, std::string message) {
  context.diagnostics.push_back(make_diagnostic(code, std::move(path), std::move(message)));
}

// Only a `responsive` object is checked, and only for a component the policy lists; each
// breakpoint's override object is read key by key. A structural key gets the "cannot override"
// message. Any other key must be in the base set or the component's own set. Both cases report
// W806, located for example at "p.responsive.md.span" for path "p", breakpoint "md" and key
// "span".
void check_responsive(ComponentCheckContext& context, const NodeView& node, std::string_view path) {
  const json::value* responsive = node.object->if_contains("responsive");
  if (!responsive || !responsive->is_object()) return;
  const ResponsivePolicy& policy = ui_policy().responsive;
  auto own = policy.allowed_props_by_component.find(node.component);
  if (own == policy.allowed_props_by_component.end()) return;
  for (const auto& breakpoint : responsive->get_object()) {
    const json::object* overrides = breakpoint.value().if_object();
    if (!overrides) continue;
    for (const auto& property : *overrides) {
      const std::string_view key(property.key());
      std::string at = fmt::format("{}.{}.{}.{}", path, "responsive", std::string_view(breakpoint.key()), key);
      if (policy.forbidden_keys.contains(key)) {
        add(context, LintCode::W806, std::move(at),
            fmt::format("Responsive override for component '{}' cannot override structural property '{}'",
                        node.component, key));
      } else if (!policy.base_allowed_props.contains(key) && !own->second.contains(key)) {
        add(context, LintCode::W806, std::move(at),
            fmt::format("Responsive override property '{}' is not valid for component '{}'", key,
                        node.component));
      }
    }
  }
}

// Runs only when a components registry is given and lists this component with a `params` array.
// Each string in that array must be a key of the node's `params` object, and entries that are no
// strings are ignored. When the node's `params` is missing or no object, every listed name counts
// as missing.
void check_custom_params(ComponentCheckContext& context, const NodeView& node, std::string_view path) {
  if (!context.components) return;
  const json::value* entry = context.components->if_contains(
      json::string_view(node.component.data(), node.component.size()));
  if (!entry || !entry->is_object()) return;
  const json::value* params = entry->get_object().if_contains("params");
  if (!params || !params->is_array()) return;
  const json::value* given = node.object->if_contains("params");
  const json::object* given_params = given ? given->if_object() : nullptr;
  for (const auto& param : params->get_array()) {
    const json::string* name = param.if_string();
    if (!name) continue;
    if (given_params && given_params->contains(*name)) continue;
    // The count is compared before it is incremented, so at most kMaxMissingParamFindings findings
    // are added across every node sharing the context. Reaching the cap also ends this node's
    // check.
    if (context.missing_param_findings == kMaxMissingParamFindings) return;
    ++context.missing_param_findings;
    add(context, LintCode::E806, std::string(path),
        fmt::format("Custom component '{}' missing required param '{}'", node.component, view(*name)));
  }
}

// The checks run in a fixed order: bindless containers, then duplicate binds across the tree. Only
// input components continue to field resolution, type compatibility, options, TextInput variants
// and repeated editable binds.
void check_bind(ComponentCheckContext& context, const NodeView& node, std::string_view path,
                std::string_view bind) {
  if (one_of(node.component, kBindlessComponentNames)) {
    add(context, LintCode::W801, std::string(path),
        fmt::format("Layout/container component '{}' should not declare a bind", node.component));
  }
  // bound_keys holds every bind seen with this context, so each later node with the same bind gets
  // W804 and the first does not.
  if (!context.bound_keys.emplace(bind).second) {
    add(context, LintCode::W804, std::string(path), fmt::format("Duplicate bind in component tree: {}", bind));
  }
  const InputComponentPolicy* input = input_component_policy(node.component);
  // Components that are no inputs stop here, so they never enter editable_keys.
  if (!input) return;

  const FieldFacts* field = nullptr;
  // Without a field table no field check runs and field stays null, which also turns off the
  // options and variant checks below.
  if (context.field_table) {
    auto it = context.field_table->find(std::string(bind));
    if (it != context.field_table->end()) field = &it->second;
    if (field && field->other_kind) {
      // A group or display item holds no answer of its own: the input draws nothing.
      add(context, LintCode::W800, std::string(path),
          fmt::format("Component bind '{}' does not resolve to a field in the definition: it names a {} item, "
                      "and the input draws nothing",
                      bind, *field->other_kind));
      // Clearing field makes the options and variant checks below treat this bind as unresolved.
      field = nullptr;
    } else if (!field) {
      add(context, LintCode::W800, std::string(path),
          fmt::format("Component bind '{}' does not resolve to a field in the definition", bind));
    } else if (field->data_type) {
      const std::string& data_type = *field->data_type;
      const std::string incompatible =
          fmt::format("Component '{}' is incompatible with field dataType '{}'", node.component, data_type);
      // A multiChoice field accepts Select only with `multiple` set to boolean true; a missing,
      // false or non-boolean value is E802. The general compatibility table is not consulted for
      // this pair.
      if (node.component == "Select" && data_type == "multiChoice") {
        const json::value* multiple = node.object->if_contains("multiple");
        const bool is_multiple = multiple && multiple->is_bool() && multiple->get_bool();
        if (!is_multiple) add(context, LintCode::E802, std::string(path), incompatible);
      } else {
        // Strict and NoPolicy are both silent; only Authoring warns and only Incompatible is an
        // error.
        switch (data_type_compatibility(node.component, data_type)) {
          case DataTypeCompatibility::Strict:
          case DataTypeCompatibility::NoPolicy: break;
          case DataTypeCompatibility::Authoring:
            add(context, LintCode::W802, std::string(path),
                fmt::format("Component '{}' is only loosely compatible with field dataType '{}'",
                            node.component, data_type));
            break;
          case DataTypeCompatibility::Incompatible:
            add(context, LintCode::E802, std::string(path), incompatible);
            break;
        }
      }
    }
  }
  // An unresolved field (null) never triggers E803, even for a component that needs options.
  if (input->requires_options && field && !field->has_options) {
    add(context, LintCode::E803, std::string(path),
        fmt::format("Component '{}' requires an optionSet or options, but field '{}' has neither",
                    node.component, bind));
  }
  if (node.component == "TextInput") {
    const json::string* variant_text = string_member(*node.object, "variant");
    // A missing or non-string variant counts as plain, which never triggers E804.
    const std::string_view variant = variant_text ? view(*variant_text) : std::string_view("plain");
    if ((variant == "latex" || variant == "richtext" || variant == "markdown") && field) {
      // A field without a dataType is reported as "unknown", which fails the string/text test.
      const std::string_view found = field->data_type ? std::string_view(*field->data_type) : "unknown";
      if (found != "string" && found != "text") {
        add(context, LintCode::E804, std::string(path),
            fmt::format("TextInput with variant '{}' must bind to a string field, found '{}'", variant, found));
      }
    }
  }
  // This check comes last, so every input node is recorded even after earlier findings. A second
  // input with the same bind gets W803 on top of the W804 above.
  if (!context.editable_keys.emplace(bind).second) {
    add(context, LintCode::W803, std::string(path),
        fmt::format("Multiple editable inputs bind to the same field: '{}'", bind));
  }
}

void check_node(ComponentCheckContext& context, const NodeView& node, std::string_view path) {
  // A name that is neither custom nor builtin gets E801 but still goes through the responsive and
  // bind checks. The custom params check runs for any custom name, builtin or not.
  const bool custom = context.custom_component_names.contains(std::string(node.component));
  if (!is_builtin_component(node.component) && !custom) {
    add(context, LintCode::E801, std::string(path), fmt::format("Unknown component type: '{}'", node.component));
  }
  if (custom) check_custom_params(context, node, path);
  check_responsive(context, node, path);
  // Any string `bind` enters check_bind, including an empty one.
  if (const json::string* bind = string_member(*node.object, "bind")) check_bind(context, node, path, view(*bind));
}

}  // namespace

bool is_builtin_component(std::string_view name) { return one_of(name, kBuiltinComponentNames); }

void check_component_node(ComponentCheckContext& context, const json::value& node, std::string_view path) {
  // A value that is no node is ignored without a diagnostic, unlike a non-root object inside
  // check_component_tree.
  if (auto n = as_node(node)) check_node(context, *n, path);
}

void check_component_tree(const json::value& node, std::string_view path, ComponentCheckContext& context) {
  walk_tree(
      node, std::string(path),
      [&](const NodeView& n, const json::value&, const std::string& at) { check_node(context, n, at); },
      [&](const json::object& object, const std::string& at, bool is_root) {
        // The root's component is the root layout check's (E800); a node below it without a text
        // `component` is unknown, and the nodes inside it are checked all the same.
        if (!is_root) {
          // A `component` that exists but is no string is named by its kind, so a number gives
          // "found number". An absent one gets the no-type message.
          const json::value* component = object.if_contains("component");
          add(context, LintCode::E801, at,
              component ? fmt::format("Component type must be a text, found {}", kind_name(*component))
                        : std::string("Component node has no component type"));
        }
        // Returning true also walks this object's children, including for the root.
        return true;
      },
      child_path);
}

void check_action_button_refs(const json::value& node, std::string_view path,
                              const std::unordered_set<std::string>& action_ids,
                              std::vector<LintDiagnostic>& diagnostics) {
  walk_nodes(
      node, std::string(path),
      [&](const NodeView& n, const json::value&, const std::string& at) {
        // Only ActionButton nodes with a string actionRef are checked; a missing or non-string ref
        // is not reported here.
        if (n.component != "ActionButton") return;
        const json::string* ref = string_member(*n.object, "actionRef");
        if (!ref || action_ids.contains(std::string(view(*ref)))) return;
        diagnostics.push_back(make_diagnostic(
            LintCode::E1802, at + ".actionRef",
            fmt::format("ActionButton actionRef {} does not resolve to any Response Actions actions[].id",
                        quoted_text(view(*ref)))));
      },
      child_path);
}

void validate_component_tree_schema(const json::value& node, std::string_view pointer,
                                    const ComponentNodeValidators& validators,
                                    std::vector<LintDiagnostic>& diagnostics) {
  // A node without a text `component` has no validator (the Component pass reports it); the
  // nodes inside it are validated in their own right.
  walk_tree(
      node, std::string(pointer),
      [&](const NodeView& n, const json::value& value, const std::string& at) {
        // Components without a registered validator are skipped without a diagnostic.
        const qv::platform::SchemaValidator* validator = validators.for_component(n.component);
        if (!validator) return;
        for (auto& failure : validator->validate(value)) {
          // The failure's location is relative to the node, so the node's pointer is prefixed:
          // "/a/children/0" and "/bind" give "/a/children/0/bind".
          failure.instance_location = at + failure.instance_location;
          diagnostics.push_back(schema_error_to_diagnostic(failure));
        }
      },
      [](const json::object&, const std::string&, bool) { return true; },
      [](const std::string& at, std::size_t i) { return fmt::format("{}/children/{}", at, i); });
}

void collect_node_ids(const json::value& node, std::string_view path, std::unordered_set<std::string>& ids) {
  walk_nodes(
      node, std::string(path),
      [&](const NodeView& n, const json::value&, const std::string&) {
        // Duplicate ids collapse in the set. walk_nodes skips any object that is no node, so ids
        // inside its subtree are not collected.
        if (const json::string* id = string_member(*n.object, "id")) ids.emplace(view(*id));
      },
      child_path);
}

void collect_node_components(const json::value& node, std::string_view path,
                             std::unordered_map<std::string, std::string>& components) {
  walk_nodes(
      node, std::string(path),
      [&](const NodeView& n, const json::value&, const std::string&) {
        if (const json::string* id = string_member(*n.object, "id")) {
          // insert_or_assign lets the node that comes later in pre-order win when two nodes share
          // an id.
          components.insert_or_assign(std::string(view(*id)), std::string(n.component));
        }
      },
      child_path);
}

const json::value* section_root_node(const json::value& node) {
  auto n = as_node(node);
  // Only the given value itself is tested; its children are not searched.
  return n && n->component == "Section" ? &node : nullptr;
}

// Example: scope "g[0]" and bind "name" give "g[0].name". An empty scope returns the bind
// unchanged.
std::string scoped_bind_path(std::string_view scope, std::string_view bind) {
  if (scope.empty()) return std::string(bind);
  return fmt::format("{}.{}", scope, bind);
}

void collect_page_unit_binds(const json::value& node, std::string_view label, std::string_view scope,
                             const ItemKeyIndex& index, std::map<std::string, std::string>& out) {
  // Keys whose group descendants were already entered in this call: entering them again would
  // change nothing (an existing entry is kept), and skipping keeps a page whose many nodes bind
  // one large group linear instead of nodes times descendants.
  std::unordered_set<std::string> expanded;
  // Every object is walked, not only component nodes, and each stack entry carries the scope its
  // binds resolve in. A non-empty bind is scoped, stripped of indices and recorded with emplace,
  // so the first label recorded for a key is kept.
  std::vector<std::pair<const json::value*, std::string>> stack;
  stack.emplace_back(&node, std::string(scope));
  while (!stack.empty()) {
    auto [value, node_scope] = std::move(stack.back());
    stack.pop_back();
    const json::object* o = value->if_object();
    if (!o) continue;
    const json::string* component = string_member(*o, "component");
    const bool data_table = component && view(*component) == "DataTable";
    std::string children_scope = node_scope;
    const json::string* bind = string_member(*o, "bind");
    if (bind && !bind->empty()) {
      const std::string full = scoped_bind_path(node_scope, view(*bind));
      const std::string key = path_without_indices(full);
      out.emplace(key, std::string(label));
      // `expanded` lets each key's descendants be added at most once per call, even when many
      // nodes bind it.
      if (auto d = index.descendants.find(key); d != index.descendants.end() && expanded.insert(key).second) {
        for (const auto& candidate : d->second) out.emplace(path_without_indices(candidate), std::string(label));
      }
      auto flags = index.key_flags.find(key);
      // A bind to a group rescopes its children: a repeatable group to its first instance (full +
      // "[0]"), a plain group to full. Under a DataTable the children keep the outer scope.
      if (flags != index.key_flags.end() && flags->second.is_group && !data_table) {
        children_scope = flags->second.repeatable ? full + "[0]" : full;
      }
    }
    if (const json::array* children = children_of(*o)) {
      // As in walk_tree, children are pushed last to first so they are visited in array order, all
      // with the scope chosen above.
      for (std::size_t i = children->size(); i-- > 0;) stack.emplace_back(&(*children)[i], children_scope);
    }
  }
}

}  // namespace quorvane::lint
