/*
 * Cross-document and registry checks for modules and posture: E605 node-id collisions across
 * bundle components, E603 and E604 for module-extensible values, module-widget bindings and their
 * payloads, and E608 and E609 for posture admission of modules and authoring actors. Each public
 * check builds its state afresh per call from `options`. The module registry is indexed from the
 * registry documents into contributions per module, module per contribution and non-module entries
 * by name, then narrowed to the contributions of the modules the document declares. Props schemas
 * are compiled lazily through one cache per call. Deep walks use explicit stacks with reversed
 * pushes so results come out in pre-order without recursion, and members of the wrong JSON type
 * are skipped.
 */
#include "quorvane/lint/pass_modules.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "qv/platform/json.h"
#include "qv/platform/json_schema.h"
#include "quorvane/lint/semantic_helpers.h"

namespace quorvane::lint {
namespace {

namespace json = boost::json;

// Null-tolerant casts: a missing member (nullptr) and a member of another JSON type both give
// nullptr, so callers can chain lookups with a single check.
const json::object* as_object(const json::value* v) { return v ? v->if_object() : nullptr; }
const json::array* as_array(const json::value* v) { return v ? v->if_array() : nullptr; }
const json::string* as_string(const json::value* v) { return v ? v->if_string() : nullptr; }

const json::value* member(const json::object& o, std::string_view key) { return o.if_contains(key); }

using qv::platform::string_member;

// Extension names are texts that begin with "x-"; only these are checked against module
// contributions, and any other text is left alone by the module checks.
bool is_extension_name(std::string_view text) { return text.size() >= 2 && text.starts_with("x-"); }

// ---------------------------------------------------------------------------------------------
// Bundle node ids (E605)

struct NodeIdOccurrence {
  // Location of the object that holds the id, such as "tree.children[2]", or "<root>" when the id
  // sits on a walk root whose path is empty.
  std::string path;
  std::string id;
  // Position in `bundle_component_documents`; only occurrences with different values of it
  // collide.
  std::size_t document_index = 0;
};

// Every `id` text of every object inside `root`, in pre-order (an object's own id before its
// members, members and elements in order). Walked with an explicit stack so that no nesting
// depth can exhaust the C stack.
void collect_component_node_ids(const json::value& root, std::string root_path,
                                std::size_t document_index, std::vector<NodeIdOccurrence>& out) {
  std::vector<std::pair<const json::value*, std::string>> stack;
  stack.emplace_back(&root, std::move(root_path));
  while (!stack.empty()) {
    // Taken by move before pop_back, since pop_back destroys the element.
    auto [value, path] = std::move(stack.back());
    stack.pop_back();
    if (const json::array* arr = value->if_array()) {
      // Elements are pushed last to first so they pop in index order: for [a, b] the stack holds b
      // under a, and a is visited first.
      for (std::size_t i = arr->size(); i-- > 0;) {
        stack.emplace_back(&(*arr)[i], fmt::format("{}[{}]", path, i));
      }
    } else if (const json::object* obj = value->if_object()) {
      // Only a string `id` counts; it is recorded before any member is pushed, which makes the
      // output pre-order.
      if (auto id = string_member(*obj, "id")) {
        out.push_back({path.empty() ? std::string("<root>") : path, std::string(*id), document_index});
      }
      // Members are pushed in object order and the pushed slice is then reversed, so the first
      // member is on top and popped next; entries below `first` are siblings still waiting.
      const std::size_t first = stack.size();
      for (const auto& kv : *obj) {
        // An empty path means the walk root itself, so its members get bare keys with no leading
        // dot.
        std::string child = path.empty() ? std::string(kv.key()) : fmt::format("{}.{}", path, std::string_view(kv.key()));
        stack.emplace_back(&kv.value(), std::move(child));
      }
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Module registry

struct ModuleRegistry {
  // Contributions of each module, in the order its `contributes` array lists them (duplicates
  // dropped), so that lookups that take "the first" match are stable.
  std::unordered_map<std::string, std::vector<std::string>> contributions_by_module;
  // Contribution name to the module that lists it; the first module met across all registry
  // documents keeps it, since try_emplace ignores later claimants.
  std::unordered_map<std::string, std::string> module_by_contribution;
  // Non-module entries by name, pointing into `registry_documents`, so the registry must not
  // outlive those documents; the first entry of a name wins.
  std::unordered_map<std::string, const json::value*> entries_by_name;
};

// Reads every object entry with a string `name` from each registry document's `entries` array;
// nameless entries and non-object documents are skipped.
ModuleRegistry build_module_registry(const std::vector<json::value>& registry_documents) {
  ModuleRegistry reg;
  for (const json::value& doc : registry_documents) {
    const json::object* obj = doc.if_object();
    if (!obj) continue;
    const json::array* entries = as_array(member(*obj, "entries"));
    if (!entries) continue;
    for (const json::value& entry : *entries) {
      const json::object* e = entry.if_object();
      if (!e) continue;
      auto name = string_member(*e, "name");
      if (!name) continue;
      // An absent category compares unequal to "module", so such an entry is kept in
      // `entries_by_name`.
      if (string_member(*e, "category") == std::optional<std::string_view>("module")) {
        std::vector<std::string> contributions;
        std::unordered_set<std::string> seen;
        if (const json::array* contributes = as_array(member(*e, "contributes"))) {
          for (const json::value& c : *contributes) {
            if (const json::string* s = c.if_string()) {
              std::string text(*s);
              // `seen` drops repeats while keeping first-listed order: ["x-a", "x-b", "x-a"] gives
              // ["x-a", "x-b"].
              if (seen.insert(text).second) contributions.push_back(std::move(text));
            }
          }
        }
        for (const std::string& c : contributions) reg.module_by_contribution.try_emplace(c, std::string(*name));
        // A later module entry with the same name replaces the whole contribution list rather than
        // merging with it.
        reg.contributions_by_module.insert_or_assign(std::string(*name), std::move(contributions));
      } else {
        reg.entries_by_name.try_emplace(std::string(*name), &entry);
      }
    }
  }
  return reg;
}

// `id` texts of the objects in the document's `modules` array.
std::unordered_set<std::string> collect_module_ids(const json::object& doc) {
  std::unordered_set<std::string> ids;
  if (const json::array* modules = as_array(member(doc, "modules"))) {
    for (const json::value& m : *modules) {
      if (const json::object* mo = m.if_object()) {
        // Modules without a string id are ignored, and duplicate ids collapse into one.
        if (auto id = string_member(*mo, "id")) ids.emplace(*id);
      }
    }
  }
  return ids;
}

// Union of the contributions of each declared id that names a registered module; a declared id
// with no registry module adds nothing. An extension value therefore resolves only through a
// module that is both declared and registered.
std::unordered_set<std::string> available_contributions(const ModuleRegistry& reg,
                                                        const std::unordered_set<std::string>& declared) {
  std::unordered_set<std::string> out;
  for (const std::string& id : declared) {
    auto it = reg.contributions_by_module.find(id);
    if (it == reg.contributions_by_module.end()) continue;
    out.insert(it->second.begin(), it->second.end());
  }
  return out;
}

// Resolves a JSON Pointer such as "/widgetShape/props"; a missing step or a malformed pointer
// gives nullptr instead of throwing, and the error code is discarded.
const json::value* find_pointer(const json::value& v, std::string_view pointer) {
  boost::system::error_code ec;
  return v.find_pointer(pointer, ec);
}

struct WidgetContribution {
  // Registry name of the contribution, not the widget name; used for the module lookup and in E604
  // messages.
  std::string name;
  const json::value* entry = nullptr;
};

// The module's first contribution (in `contributes` order) whose registry entry is a widget
// named `widget_name`.
std::optional<WidgetContribution> find_widget_contribution(const ModuleRegistry& reg, std::string_view module_id,
                                                           std::string_view widget_name) {
  // Only this module's contributions are searched, so a widget with the same widgetName from
  // another module is never matched.
  auto it = reg.contributions_by_module.find(std::string(module_id));
  if (it == reg.contributions_by_module.end()) return std::nullopt;
  for (const std::string& contribution : it->second) {
    auto e = reg.entries_by_name.find(contribution);
    if (e == reg.entries_by_name.end()) continue;
    const json::object* entry = e->second->if_object();
    // A contribution with no non-module entry, or whose entry is not a widget, is passed over
    // rather than ending the search.
    if (!entry || string_member(*entry, "category") != std::optional<std::string_view>("widget")) continue;
    const json::string* name = as_string(find_pointer(*e->second, "/widgetShape/widgetName"));
    if (name && std::string_view(*name) == widget_name) return WidgetContribution{contribution, e->second};
  }
  return std::nullopt;
}

// The props schemas of registry entries compiled with our validator (nothing is fetched; a
// reference to an unregistered document fails compilation), each entry compiled at most once per
// run however many widgets use it. Lives for one run only.
class PropsSchemas {
 public:
  // The compiled props schema of `entry`, or nullptr when it has none or it does not compile.
  const qv::platform::SchemaValidator* get(const json::value& entry) {
    // Keyed by entry address: the first call inserts an empty slot and tries to compile. A missing
    // or non-compiling schema leaves the slot empty, so later calls return nullptr without
    // retrying.
    auto [it, inserted] = compiled_.try_emplace(&entry);
    if (inserted) {
      if (const json::value* props = find_pointer(entry, "/widgetShape/props")) {
        if (auto compiled = qv::platform::SchemaValidator::compile(*props)) it->second.emplace(std::move(*compiled));
      }
    }
    // The pointer stays valid for the life of this cache, because unordered_map does not move its
    // elements when it rehashes.
    return it->second ? &*it->second : nullptr;
  }

 private:
  std::unordered_map<const json::value*, std::optional<qv::platform::SchemaValidator>> compiled_;
};

// Emits one E604 per validator failure, located at `base_path` with the failure's instance
// location appended. The message names the module that first listed the contribution, or
// "<unknown>" when no registered module lists it.
void check_contribution_payload(const qv::platform::SchemaValidator& validator, const json::value& payload,
                                std::string_view base_path, std::string_view contribution,
                                const ModuleRegistry& reg, std::vector<LintDiagnostic>& out) {
  auto module = reg.module_by_contribution.find(std::string(contribution));
  const std::string_view module_name =
      module == reg.module_by_contribution.end() ? std::string_view("<unknown>") : std::string_view(module->second);
  for (const qv::platform::SchemaFailure& failure : validator.validate(payload)) {
    out.push_back(make_diagnostic(
        LintCode::E604, fmt::format("{}{}", base_path, failure.instance_location),
        fmt::format("Module contribution '{}' (from module '{}') payload mismatch: {}", contribution,
                    module_name, failure.message)));
  }
}

// A module-widget slot of a Surface document, with its position.
struct ModuleWidgetSlot {
  // Indexes of the route in `routes` and of the slot in its `slots`, counting skipped non-object
  // entries, so both match the document's own positions.
  std::size_t route = 0;
  std::size_t slot = 0;
  const json::object* binding = nullptr;
};

// Returns slots whose `slotType` is "module-widget" and that carry an object `binding`, in route
// order and then slot order.
std::vector<ModuleWidgetSlot> module_widget_slots(const json::object& doc) {
  std::vector<ModuleWidgetSlot> out;
  const json::array* routes = as_array(member(doc, "routes"));
  if (!routes) return out;
  for (std::size_t i = 0; i < routes->size(); ++i) {
    const json::object* route = (*routes)[i].if_object();
    if (!route) continue;
    const json::array* slots = as_array(member(*route, "slots"));
    if (!slots) continue;
    for (std::size_t k = 0; k < slots->size(); ++k) {
      const json::object* slot = (*slots)[k].if_object();
      if (!slot || string_member(*slot, "slotType") != std::optional<std::string_view>("module-widget")) continue;
      const json::object* binding = as_object(member(*slot, "binding"));
      if (!binding) continue;
      out.push_back({i, k, binding});
    }
  }
  return out;
}

// Silent for non-extension values and for extension values among the available contributions; any
// other value gets E603 at `path`.
void check_module_extensible_value(std::string_view value, std::string path,
                                   const std::unordered_set<std::string>& available,
                                   std::vector<LintDiagnostic>& out) {
  if (!is_extension_name(value) || available.contains(std::string(value))) return;
  out.push_back(make_diagnostic(
      LintCode::E603, std::move(path),
      fmt::format("Module-extensible value '{}' resolves no declared-module contribution — add the "
                  "contributing module to the document's modules[] declaration",
                  value)));
}

// Checks the fields that may hold an extension name for each document type: Experience unit kinds,
// Changelog change targets, the Screener strategy, and Mapping rule transforms both forward and in
// `reverse`. Surface and Theme values are checked through their widgets elsewhere.
void check_extensible_values(const json::object& doc, DocumentType type,
                             const std::unordered_set<std::string>& available, std::vector<LintDiagnostic>& out) {
  // Calls `fn(index, object)` for each object element of `doc[array_key]`; the index counts
  // skipped elements, so paths match the document.
  auto each_object = [&](std::string_view array_key, auto&& fn) {
    if (const json::array* arr = as_array(member(doc, array_key))) {
      for (std::size_t i = 0; i < arr->size(); ++i) {
        if (const json::object* o = (*arr)[i].if_object()) fn(i, *o);
      }
    }
  };
  switch (type) {
    case DocumentType::Experience:
      each_object("units", [&](std::size_t i, const json::object& unit) {
        if (auto kind = string_member(unit, "kind"))
          check_module_extensible_value(*kind, fmt::format("$.units[{}].kind", i), available, out);
      });
      break;
    case DocumentType::Changelog:
      each_object("changes", [&](std::size_t i, const json::object& change) {
        if (auto target = string_member(change, "target"))
          check_module_extensible_value(*target, fmt::format("$.changes[{}].target", i), available, out);
      });
      break;
    case DocumentType::Screener:
      if (auto strategy = string_member(doc, "strategy"))
        check_module_extensible_value(*strategy, "$.strategy", available, out);
      break;
    case DocumentType::Mapping:
      each_object("rules", [&](std::size_t i, const json::object& rule) {
        if (auto transform = string_member(rule, "transform"))
          check_module_extensible_value(*transform, fmt::format("$.rules[{}].transform", i), available, out);
        if (const json::object* reverse = as_object(member(rule, "reverse"))) {
          if (auto transform = string_member(*reverse, "transform"))
            check_module_extensible_value(*transform, fmt::format("$.rules[{}].reverse.transform", i), available,
                                          out);
        }
      });
      break;
    default:
      break;
  }
}

// Theme presentation blocks whose `widget` names a module widget: `defaults`, every selector's
// `apply` and every `items` member.
void check_theme_widget_configs(const json::object& doc, const ModuleRegistry& reg,
                                const std::unordered_set<std::string>& available, PropsSchemas& schemas,
                                std::vector<LintDiagnostic>& out) {
  // A block is checked only when its `widget` is an available extension name and it has a
  // `widgetConfig`. The widget text is then looked up directly as a registry entry name, and a
  // block whose entry has no compilable props schema is skipped. An unavailable widget draws no
  // E603 here.
  auto check_block = [&](const json::value& block, const std::string& path) {
    const json::object* o = block.if_object();
    if (!o) return;
    auto widget = string_member(*o, "widget");
    if (!widget || !is_extension_name(*widget) || !available.contains(std::string(*widget))) return;
    const json::value* config = member(*o, "widgetConfig");
    if (!config) return;
    auto entry = reg.entries_by_name.find(std::string(*widget));
    if (entry == reg.entries_by_name.end()) return;
    const qv::platform::SchemaValidator* validator = schemas.get(*entry->second);
    if (!validator) return;
    check_contribution_payload(*validator, *config, path + ".widgetConfig", *widget, reg, out);
  };
  if (const json::value* defaults = member(doc, "defaults")) check_block(*defaults, "$.defaults");
  if (const json::array* selectors = as_array(member(doc, "selectors"))) {
    for (std::size_t i = 0; i < selectors->size(); ++i) {
      const json::object* sel = (*selectors)[i].if_object();
      if (!sel) continue;
      if (const json::value* apply = member(*sel, "apply")) check_block(*apply, fmt::format("$.selectors[{}].apply", i));
    }
  }
  if (const json::object* items = as_object(member(doc, "items"))) {
    // Item keys are passed through quoted_text inside brackets, unlike the dotted keys used in
    // other paths.
    for (const auto& kv : *items) check_block(kv.value(), fmt::format("$.items[{}]", quoted_text(kv.key())));
  }
}

// ---------------------------------------------------------------------------------------------
// Posture

constexpr std::string_view kActorUrnPrefix = "urn:quorvane:actor:";

// Accepts a bare string or an object's string `id`; only texts with the actor URN prefix count, so
// other forms are never checked against the posture.
std::optional<std::string> generation_actor_id(const json::value& v) {
  std::optional<std::string_view> text;
  if (const json::string* s = v.if_string()) {
    text = std::string_view(*s);
  } else if (const json::object* o = v.if_object()) {
    text = string_member(*o, "id");
  }
  if (!text || !text->starts_with(kActorUrnPrefix)) return std::nullopt;
  return std::string(*text);
}

// (path, actor id) of every `generatedBy` member, and of every `actor` member that stands beside
// an `eventType`, in a depth-first walk of the whole document (explicit stack, pre-order).
std::vector<std::pair<std::string, std::string>> collect_generation_actors(const json::value& document) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::pair<const json::value*, std::string>> stack;
  // Paths start at "$" and join keys with "." unescaped, for example "$.history[0].actor".
  stack.emplace_back(&document, "$");
  while (!stack.empty()) {
    auto [value, path] = std::move(stack.back());
    stack.pop_back();
    if (const json::array* arr = value->if_array()) {
      for (std::size_t i = arr->size(); i-- > 0;) stack.emplace_back(&(*arr)[i], fmt::format("{}[{}]", path, i));
    } else if (const json::object* obj = value->if_object()) {
      if (const json::value* by = member(*obj, "generatedBy")) {
        if (auto id = generation_actor_id(*by)) out.emplace_back(path + ".generatedBy", std::move(*id));
      }
      // `actor` counts only beside an `eventType` member, whatever that member's type; a lone
      // `actor` is not collected.
      if (obj->contains("eventType")) {
        if (const json::value* actor = member(*obj, "actor")) {
          if (auto id = generation_actor_id(*actor)) out.emplace_back(path + ".actor", std::move(*id));
        }
      }
      const std::size_t first = stack.size();
      // The same push-then-reverse step as in the node-id walk keeps members in document order.
      for (const auto& kv : *obj) stack.emplace_back(&kv.value(), fmt::format("{}.{}", path, std::string_view(kv.key())));
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
  }
  return out;
}

}  // namespace

// Reports E605 once for each id that occurs in two or more bundle component documents. With fewer
// than two documents no collision is possible, so nothing is collected.
std::vector<LintDiagnostic> check_bundle_node_ids(const LintOptions& options) {
  std::vector<LintDiagnostic> out;
  const auto& docs = options.bundle_component_documents;
  if (docs.size() < 2) return out;
  std::vector<NodeIdOccurrence> occurrences;
  for (std::size_t d = 0; d < docs.size(); ++d) {
    const json::object* doc = docs[d].if_object();
    if (!doc) continue;
    // Ids are sought under `tree` if it is present, else under `root`, else under every top-level
    // member except the header keys skipped below; non-object documents add nothing.
    if (const json::value* tree = member(*doc, "tree")) {
      collect_component_node_ids(*tree, "tree", d, occurrences);
    } else if (const json::value* root = member(*doc, "root")) {
      collect_component_node_ids(*root, "root", d, occurrences);
    } else {
      for (const auto& kv : *doc) {
        const std::string_view key = kv.key();
        if (key == "$quorvaneComponent" || key == "version" || key == "targetDefinition" || key == "x-generation")
          continue;
        collect_component_node_ids(kv.value(), std::string(key), d, occurrences);
      }
    }
  }
  // Ascending byte order of the id; each id keeps its occurrences in collection order.
  std::map<std::string_view, std::vector<const NodeIdOccurrence*>> by_id;
  // `by_id` holds views and pointers into `occurrences`, so that vector must not change size from
  // here on.
  for (const NodeIdOccurrence& occ : occurrences) by_id[occ.id].push_back(&occ);
  for (const auto& [id, occs] : by_id) {
    // Only ids met in two or more distinct documents collide; repeats inside one document do not.
    bool distinct = false;
    for (const NodeIdOccurrence* o : occs) {
      if (o->document_index != occs.front()->document_index) {
        distinct = true;
        break;
      }
    }
    if (!distinct) continue;
    std::string list;
    // Every occurrence is listed, same-document repeats included. For example, id "hero" in doc 0
    // at tree.children[0] and in doc 2 at root gives "doc[0]::tree.children[0], doc[2]::root" with
    // 2 occurrences, and the finding sits at "$.doc[0].tree.children[0]".
    for (const NodeIdOccurrence* o : occs) {
      if (!list.empty()) list += ", ";
      list += fmt::format("doc[{}]::{}", o->document_index, o->path);
    }
    const NodeIdOccurrence& first = *occs.front();
    out.push_back(make_diagnostic(
        LintCode::E605, fmt::format("$.doc[{}].{}", first.document_index, first.path),
        fmt::format("Component node id '{}' collides across the bundle graph ({} occurrences): {}", id,
                    occs.size(), list)));
  }
  return out;
}

// Runs only for Surface, Theme, Experience, Changelog, Screener and Mapping documents. Undeclared
// Surface moduleIds are reported even without registry documents. The registry checks need both
// registry documents and at least one declared module.
std::vector<LintDiagnostic> check_module_contributions(const boost::json::value& document, DocumentType type,
                                                       const LintOptions& options) {
  std::vector<LintDiagnostic> out;
  const json::object* doc = document.if_object();
  if (!doc) return out;
  const bool is_surface = type == DocumentType::Surface;
  const bool is_theme = type == DocumentType::Theme;
  if (!is_surface && !is_theme && type != DocumentType::Experience && type != DocumentType::Changelog &&
      type != DocumentType::Screener && type != DocumentType::Mapping) {
    return out;
  }
  const std::unordered_set<std::string> declared = collect_module_ids(*doc);
  const std::vector<ModuleWidgetSlot> slots = is_surface ? module_widget_slots(*doc) : std::vector<ModuleWidgetSlot>{};

  // 1. Surface module ids, with or without registry documents.
  for (const ModuleWidgetSlot& s : slots) {
    auto module_id = string_member(*s.binding, "moduleId");
    // Only extension moduleIds must be declared; a moduleId without "x-" draws no finding here.
    if (module_id && is_extension_name(*module_id) && !declared.contains(std::string(*module_id))) {
      out.push_back(make_diagnostic(
          LintCode::E603, fmt::format("$.routes[{}].slots[{}].binding.moduleId", s.route, s.slot),
          fmt::format("Surface module-widget moduleId '{}' is not declared in this document's modules[] declaration",
                      *module_id)));
    }
  }
  // Without registry documents or declared modules nothing can resolve, so extension values go
  // unreported rather than all failing.
  if (options.registry_documents.empty() || declared.empty()) return out;

  const ModuleRegistry reg = build_module_registry(options.registry_documents);
  const std::unordered_set<std::string> available = available_contributions(reg, declared);

  // 2. Module-extensible values.
  check_extensible_values(*doc, type, available, out);
  for (const ModuleWidgetSlot& s : slots) {
    auto module_id = string_member(*s.binding, "moduleId");
    auto widget_name = string_member(*s.binding, "widgetName");
    // Slots whose moduleId is undeclared are skipped, so a binding already reported in step 1 gets
    // no widgetName finding as well.
    if (!module_id || !widget_name || !declared.contains(std::string(*module_id))) continue;
    if (!find_widget_contribution(reg, *module_id, *widget_name)) {
      out.push_back(make_diagnostic(
          LintCode::E603, fmt::format("$.routes[{}].slots[{}].binding.widgetName", s.route, s.slot),
          fmt::format("Surface module-widget widgetName '{}' resolves no widget contribution from declared module '{}'",
                      *widget_name, *module_id)));
    }
  }

  // 3. Contribution payloads.
  PropsSchemas schemas;
  // One schema cache serves Theme blocks and Surface slots, so an entry used by several widgets is
  // compiled at most once per call.
  if (is_theme) check_theme_widget_configs(*doc, reg, available, schemas, out);
  for (const ModuleWidgetSlot& s : slots) {
    const json::value* config = member(*s.binding, "config");
    auto module_id = string_member(*s.binding, "moduleId");
    auto widget_name = string_member(*s.binding, "widgetName");
    if (!config || !module_id || !widget_name || !declared.contains(std::string(*module_id))) continue;
    auto contribution = find_widget_contribution(reg, *module_id, *widget_name);
    // A widgetName that resolves nothing was already reported in step 2, and its config is not
    // validated.
    if (!contribution) continue;
    const qv::platform::SchemaValidator* validator = schemas.get(*contribution->entry);
    if (!validator) continue;
    check_contribution_payload(*validator, *config,
                               fmt::format("$.routes[{}].slots[{}].binding.config", s.route, s.slot),
                               contribution->name, reg, out);
  }
  return out;
}

// Does nothing unless the posture declaration is an object. Module admission runs only when
// `allowedModules` yields a readable row and the document has a `modules` array. Actor admission
// runs only when `allowedActors` holds a string, and it walks the document even when the document
// is not an object.
std::vector<LintDiagnostic> check_posture_admission(const boost::json::value& document, DocumentType,
                                                    const LintOptions& options) {
  std::vector<LintDiagnostic> out;
  if (!options.posture_declaration) return out;
  const json::object* posture = options.posture_declaration->if_object();
  if (!posture) return out;
  const json::object* doc = document.if_object();

  // Modules.
  std::vector<ModuleLockRef> allowed_modules;
  if (const json::array* rows = as_array(member(*posture, "allowedModules"))) {
    for (const json::value& row : *rows) {
      if (auto ref = read_module_lock_ref(row)) allowed_modules.push_back(std::move(*ref));
    }
  }
  const json::array* modules = doc ? as_array(member(*doc, "modules")) : nullptr;
  if (!allowed_modules.empty() && modules) {
    for (std::size_t i = 0; i < modules->size(); ++i) {
      auto module = read_module_lock_ref((*modules)[i]);
      if (!module) continue;
      const std::string path = fmt::format("$.modules[{}]", i);
      // The first allowed row with the same id decides, and later rows with that id are never
      // consulted.
      const ModuleLockRef* row = nullptr;
      for (const ModuleLockRef& r : allowed_modules) {
        if (r.id == module->id) {
          row = &r;
          break;
        }
      }
      if (!row) {
        out.push_back(make_diagnostic(LintCode::E608, path,
                                      fmt::format("Module '{}' is not admitted by posture.allowedModules[]", module->id)));
        continue;
      }
      // Fields are compared in the order version, publisher, lockHash, and only the first mismatch
      // is reported. Version must always match, while publisher and lockHash are compared only
      // when the allowed row sets them.
      std::optional<std::string_view> failed;
      if (module->version != row->version) {
        failed = "version";
      } else if (row->publisher && module->publisher != row->publisher) {
        failed = "publisher";
      } else if (row->lock_hash && module->lock_hash != row->lock_hash) {
        failed = "lockHash";
      }
      if (failed) {
        out.push_back(make_diagnostic(
            LintCode::E608, path,
            fmt::format("Module '{}' fails posture field-equality on '{}' (ADR 0150 §4.4)", module->id, *failed)));
      }
    }
  }

  // Authoring actors.
  std::unordered_set<std::string> allowed_actors;
  if (const json::array* actors = as_array(member(*posture, "allowedActors"))) {
    for (const json::value& a : *actors) {
      if (const json::string* s = a.if_string()) allowed_actors.emplace(*s);
    }
  }
  if (allowed_actors.empty()) return out;
  // Each occurrence is reported separately, so an unlisted actor named in three events gives three
  // E609 findings.
  for (auto& [path, actor] : collect_generation_actors(document)) {
    if (!allowed_actors.contains(actor)) {
      out.push_back(make_diagnostic(
          LintCode::E609, path, fmt::format("Authoring actor '{}' is not admitted by posture.allowedActors[]", actor)));
    }
  }
  return out;
}

}  // namespace quorvane::lint
