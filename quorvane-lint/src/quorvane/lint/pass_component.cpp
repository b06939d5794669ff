/*
 * Lints a Component document and returns its diagnostics in the order they are found.
 * check_component_document first checks that the root is a layout type and that custom component
 * templates do not reference each other in a cycle. It then passes the same diagnostic list
 * through a ComponentCheckContext for the per-node tree checks. When a Theme is paired, it finally
 * compares breakpoints and page placements against it, using an item key index built from the
 * optional Definition.
 */
#include "quorvane/lint/pass_component.h"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "qv/platform/json.h"
#include "quorvane/lint/component_tree.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/tree.h"

namespace quorvane::lint {
namespace {

namespace json = boost::json;

// These three helpers return null or nullopt both when the key is absent and when its value has
// another JSON type, so callers treat a wrongly typed member as missing.
const json::object* object_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v ? v->if_object() : nullptr;
}

const json::array* array_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v ? v->if_array() : nullptr;
}

std::optional<std::string_view> string_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v && v->is_string()) return std::string_view(v->get_string());
  return std::nullopt;
}

// Root components that lay out a page, in the order the E800 message lists them.
constexpr std::array<std::string_view, 11> kLayoutRoots = {"Section", "Stack",       "Grid",
                                                          "Tabs",    "Accordion",   "Panel",
                                                          "Card",    "Collapsible", "ConditionalGroup",
                                                          "Modal",   "Popover"};

void check_root_layout(const json::value& tree, std::vector<LintDiagnostic>& out) {
  std::string_view root;
  // A non-object tree or a missing or non-string `component` leaves `root` empty, so the message
  // reports found ''.
  if (const json::object* t = tree.if_object()) root = string_member(*t, "component").value_or("");
  for (std::string_view name : kLayoutRoots)
    if (name == root) return;
  std::string names;
  for (std::string_view name : kLayoutRoots) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  out.push_back(make_diagnostic(LintCode::E800, "$.tree",
                                fmt::format("Root component must be a layout type ({}), found '{}'", names, root)));
}

// ---------------------------------------------------------------------------------------------
// Custom component cycles (E807)

// The custom components each template's tree uses, one entry per custom component in document
// order. Each reference list holds a name once, in the order the tree first mentions it.
struct ReferenceGraph {
  // Keys of the `components` object in document order; these views point into that object, so the
  // graph must not outlive it.
  std::vector<std::string_view> names;
  // Maps a name to its position in `names` and `refs`.
  std::unordered_map<std::string_view, std::size_t> index;
  // For each template, the indices of the other templates its tree mentions.
  std::vector<std::vector<std::size_t>> refs;
};

ReferenceGraph build_reference_graph(const json::object& components) {
  ReferenceGraph g;
  for (const auto& kv : components) {
    const std::string_view name = kv.key();
    // A name already indexed keeps its first position and is not appended twice.
    if (g.index.try_emplace(name, g.names.size()).second) g.names.push_back(name);
  }
  // All names are indexed before any tree is walked, so a reference to a template defined later in
  // the document still resolves.
  g.refs.resize(g.names.size());
  std::vector<const json::value*> stack;
  for (const auto& kv : components) {
    // Cannot throw, because the first loop registered every key.
    const std::size_t from = g.index.at(std::string_view(kv.key()));
    const json::object* def = kv.value().if_object();
    const json::value* tree = def ? def->if_contains("tree") : nullptr;
    if (!tree) continue;
    // Reset per template, so a template that mentions another several times records one reference.
    std::unordered_set<std::size_t> seen;
    // Pre-order over every object node: a node's own `component` before its children, whatever
    // the node's type (a node without a string `component` still has its children visited).
    stack.assign(1, tree);
    while (!stack.empty()) {
      const json::value* node = stack.back();
      stack.pop_back();
      const json::object* o = node->if_object();
      if (!o) continue;
      if (auto component = string_member(*o, "component")) {
        // Component names that are not keys of `components` are ignored. A template that uses
        // itself records a self-reference, which the search reports as a cycle from and to the
        // same name.
        if (auto it = g.index.find(*component); it != g.index.end() && seen.insert(it->second).second) {
          g.refs[from].push_back(it->second);
        }
      }
      if (const json::array* children = array_member(*o, "children")) {
        // Children are pushed in reverse, so the pops visit them left to right and references keep
        // document order.
        for (std::size_t i = children->size(); i-- > 0;) stack.push_back(&(*children)[i]);
      }
    }
  }
  return g;
}

// Depth-first search for back references, with an explicit stack so that a chain of any length
// (a template using a template using a template...) cannot exhaust the C stack. Visits entries
// and references in document order; reports (from, to) for each reference to a component that
// is still on the current path.
std::vector<std::pair<std::size_t, std::size_t>> find_custom_component_cycles(const ReferenceGraph& g) {
  // Each (from, to) pair is a back reference; a two-template cycle A→B→A yields only (B, A),
  // because B's edge to A is the one found while A is still on the path.
  std::vector<std::pair<std::size_t, std::size_t>> found;
  std::vector<bool> visited(g.names.size(), false);
  std::vector<bool> on_path(g.names.size(), false);
  struct Frame {
    std::size_t node;
    std::size_t next_ref;
  };
  std::vector<Frame> stack;
  for (std::size_t start = 0; start < g.names.size(); ++start) {
    if (visited[start]) continue;
    // `on_path` marks the templates of the current chain and is cleared when their frame pops;
    // `visited` stays set for the whole search.
    visited[start] = on_path[start] = true;
    stack.push_back({start, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      // Every reference of this template has been followed, so it leaves the path.
      if (f.next_ref == g.refs[f.node].size()) {
        on_path[f.node] = false;
        stack.pop_back();
        continue;
      }
      // `next_ref` advances before any push, so the frame resumes with the following reference
      // when the search returns to it.
      const std::size_t to = g.refs[f.node][f.next_ref++];
      // A visited template that is off the path was fully explored from another route; that
      // reference is no cycle and is skipped.
      if (visited[to]) {
        if (on_path[to]) found.emplace_back(f.node, to);
        continue;
      }
      visited[to] = on_path[to] = true;
      stack.push_back({to, 0});  // `f` is not used after this
    }
  }
  return found;
}

void check_custom_component_cycles(const json::object& components, std::vector<LintDiagnostic>& out) {
  const ReferenceGraph g = build_reference_graph(components);
  for (const auto& [from, to] : find_custom_component_cycles(g)) {
    // Reported at the template holding the back reference, for example "$.components.B" for B ->
    // A.
    out.push_back(make_diagnostic(LintCode::E807, fmt::format("$.components.{}", g.names[from]),
                                  fmt::format("Custom component reference cycle: '{}' -> '{}'", g.names[from],
                                              g.names[to])));
  }
}

// ---------------------------------------------------------------------------------------------
// Breakpoints (W807)

void check_breakpoints(const json::object& doc, const json::value& theme, std::vector<LintDiagnostic>& out) {
  const json::object* ours = object_member(doc, "breakpoints");
  const json::object* theme_obj = theme.if_object();
  const json::object* theirs = theme_obj ? object_member(*theme_obj, "breakpoints") : nullptr;
  // W807 needs both documents to declare a `breakpoints` object.
  if (!ours || !theirs) return;
  for (const auto& kv : *ours) {
    const json::value* other = theirs->if_contains(kv.key());
    // Names that only one side declares are skipped; only shared names whose values differ by
    // json_equal are reported.
    if (!other || qv::platform::json_equal(kv.value(), *other)) continue;
    const std::string_view name = kv.key();
    out.push_back(make_diagnostic(LintCode::W807, fmt::format("$.breakpoints.{}", name),
                                  fmt::format("Component breakpoint '{}' has value {} but Theme declares {}", name,
                                              qv::platform::to_json_text(kv.value()),
                                              qv::platform::to_json_text(*other))));
  }
}

// ---------------------------------------------------------------------------------------------
// Page precedence (W805, E805)

// The item kinds of the Definition and, for every group, the indexed paths of the non-group
// items below it (a repeatable group's segment written with "[0]"), in byte order.
ItemKeyIndex build_item_key_index(const json::value* definition) {
  ItemKeyIndex index;
  const json::object* def = definition ? definition->if_object() : nullptr;
  const json::value* items = def ? def->if_contains("items") : nullptr;
  // A missing Definition, a non-object, or one without `items` yields an empty index, and later
  // alias expansion then adds no descendants.
  if (!items) return index;
  const std::vector<ItemKindEntry> kinds = collect_item_kinds(*items);
  // A later entry with the same key path overwrites the earlier flags.
  for (const ItemKindEntry& e : kinds) index.key_flags.insert_or_assign(e.key_path, ItemKeyFlags{e.is_group, e.repeatable});
  std::unordered_set<std::string_view> groups;
  for (const ItemKindEntry& e : kinds)
    if (e.is_group) groups.insert(e.key_path);
  std::map<std::string, std::set<std::string>> descendants;
  std::string running;
  for (const ItemKindEntry& e : kinds) {
    if (e.is_group) continue;
    const std::string_view p = e.key_path;
    // The indexed form of the item's path.
    std::string indexed;
    std::size_t start = 0;
    while (true) {
      const std::size_t dot = p.find('.', start);
      const std::size_t end = dot == std::string_view::npos ? p.size() : dot;
      if (start > 0) indexed += '.';
      indexed += p.substr(start, end - start);
      // `running` is the unindexed prefix ending at the current segment, which is the form
      // `key_flags` is keyed by.
      running.assign(p.substr(0, end));
      auto flags = index.key_flags.find(running);
      if (flags != index.key_flags.end() && flags->second.is_group && flags->second.repeatable) indexed += "[0]";
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // Every group whose path is a proper dotted prefix of the item's path lists it: one lookup
    // per prefix instead of a scan of every group per item.
    for (std::size_t dot = p.find('.'); dot != std::string_view::npos; dot = p.find('.', dot + 1)) {
      const std::string_view prefix = p.substr(0, dot);
      // The set removes duplicate indexed paths and keeps them in byte order, so each group's
      // vector below is sorted.
      if (groups.contains(prefix)) descendants[std::string(prefix)].insert(indexed);
    }
  }
  for (auto& [group, paths] : descendants) {
    index.descendants.emplace(group, std::vector<std::string>(paths.begin(), paths.end()));
  }
  return index;
}

// The key path itself and every indexed descendant registered under its index-free form.
std::set<std::string> expand_bind_aliases(const ItemKeyIndex& index, std::string_view path) {
  std::set<std::string> out{std::string(path)};
  // For a group key "a", the result holds "a" and every indexed descendant such as "a[0].b"; a
  // non-group key yields just itself.
  if (auto it = index.descendants.find(path_without_indices(path)); it != index.descendants.end()) {
    out.insert(it->second.begin(), it->second.end());
  }
  return out;
}

struct PageUnit {
  std::string id;
  std::map<std::string, std::string> binds;  // normalised bound path -> page id
};

std::vector<PageUnit> collect_page_units(const json::value& tree, const ItemKeyIndex& index) {
  std::vector<PageUnit> units;
  const json::object* root = tree.if_object();
  if (!root) return units;
  // A missing or empty `id` becomes "page-" followed by the 1-based position, so a Section at
  // child index 2 is "page-3".
  auto page_id = [](const json::object& node, std::size_t position) {
    auto id = string_member(node, "id");
    return id && !id->empty() ? std::string(*id) : fmt::format("page-{}", position + 1);
  };
  std::vector<std::pair<const json::object*, std::size_t>> sections;
  // A root that is itself a Section is the only page unit, at position 0. Otherwise each child
  // that section_root_node accepts is a unit, numbered by its index among all children, not only
  // the Sections.
  if (string_member(*root, "component") == std::optional<std::string_view>("Section")) {
    sections.emplace_back(root, 0);
  } else if (const json::array* children = array_member(*root, "children")) {
    for (std::size_t i = 0; i < children->size(); ++i) {
      if (const json::value* section = section_root_node((*children)[i])) sections.emplace_back(&section->get_object(), i);
    }
  }
  for (const auto& [section, position] : sections) {
    PageUnit unit{page_id(*section, position), {}};
    if (const json::array* children = array_member(*section, "children")) {
      // collect_page_unit_binds fills `unit.binds` from each child subtree under this page's id.
      for (const json::value& child : *children) collect_page_unit_binds(child, unit.id, "", index, unit.binds);
    }
    units.push_back(std::move(unit));
  }
  return units;
}

void check_page_precedence(const json::value& tree, const json::value& theme, const ItemKeyIndex& index,
                           std::vector<LintDiagnostic>& out) {
  const std::vector<PageUnit> units = collect_page_units(tree, index);
  const json::object* theme_obj = theme.if_object();
  const json::array* theme_pages = theme_obj ? array_member(*theme_obj, "pages") : nullptr;
  // W805 is raised only when the tree has at least one page unit and the Theme has a non-empty
  // `pages` array. E805 checks run only in that same case.
  if (units.empty() || !theme_pages || theme_pages->empty()) return;
  out.push_back(make_diagnostic(
      LintCode::W805, "$.tree",
      "Theme pages are shadowed because the Component tree declares direct-root Section page units"));

  std::map<std::string, std::set<std::string>> component_pages;
  for (const PageUnit& unit : units) {
    // Index-free bound path to the set of Component page ids that bind it.
    for (const auto& [path, id] : unit.binds) component_pages[path].insert(unit.id);
  }
  std::map<std::string, std::set<std::pair<std::string, std::string>>> theme_page_map;
  std::size_t counter = 0;
  for (const json::value& p : *theme_pages) {
    // Counted before the skips, so a non-object page still uses up its number and later defaults
    // match their array position.
    ++counter;
    const json::object* page = p.if_object();
    if (!page) continue;
    auto id = string_member(*page, "id");
    const std::string page_id = id && !id->empty() ? std::string(*id) : fmt::format("page-{}", counter);
    const json::array* regions = array_member(*page, "regions");
    if (!regions) continue;
    for (const json::value& r : *regions) {
      const json::object* region = r.if_object();
      auto key = region ? string_member(*region, "key") : std::nullopt;
      if (!key) continue;
      for (const std::string& candidate : expand_bind_aliases(index, *key)) {
        // Each expanded alias is stored under its index-free form alongside the region key as
        // written, so a group region matches its bound descendants.
        theme_page_map[path_without_indices(candidate)].emplace(page_id, std::string(*key));
      }
    }
  }
  // Keeps one E805 per (Component page, Theme page, key), even when several aliases of one key
  // reach the same pages.
  std::set<std::tuple<std::string, std::string, std::string>> reported;
  for (const auto& [path, placements] : theme_page_map) {
    auto bound = component_pages.find(path);
    if (bound == component_pages.end()) continue;
    for (const auto& [theme_page, key] : placements) {
      for (const std::string& component_page : bound->second) {
        // A field placed on the same page id in both documents is no conflict; for example,
        // binding on "p1" with a Theme region on "p2" reports once.
        if (component_page == theme_page) continue;
        if (!reported.emplace(component_page, theme_page, key).second) continue;
        out.push_back(make_diagnostic(LintCode::E805, "$.tree",
                                      fmt::format("Bound field '{}' is assigned to Component page '{}' but Theme page '{}'",
                                                  key, component_page, theme_page)));
      }
    }
  }
}

}  // namespace

std::vector<LintDiagnostic> check_component_document(const boost::json::value& document, const LintOptions& options) {
  std::vector<LintDiagnostic> out;
  const json::object* doc = document.if_object();
  // A non-object document or one without `tree` produces no diagnostics at all.
  if (!doc) return out;
  const json::value* tree = doc->if_contains("tree");
  if (!tree) return out;
  const json::object* components = object_member(*doc, "components");

  check_root_layout(*tree, out);
  if (components) check_custom_component_cycles(*components, out);

  // Per-node checks over the tree (the templates inside `components` are not walked).
  ComponentCheckContext context;
  // The diagnostics so far move into the context, so the per-node findings append after E800 and
  // E807. They are moved back at the end.
  context.diagnostics = std::move(out);
  if (components) {
    // Only names and the object itself are given to the tree check; the template trees are not
    // walked here.
    for (const auto& kv : *components) context.custom_component_names.emplace(kv.key());
    context.components = components;
  }
  const json::value* definition = options.definition_document ? &*options.definition_document : nullptr;
  // Without a Definition, `field_table` stays at its default, unlike the empty table set below.
  if (definition) {
    // An empty table (no object, no items) still marks every input bind as unresolved.
    const json::object* def = definition->if_object();
    const json::value* items = def ? def->if_contains("items") : nullptr;
    context.field_table = items ? collect_field_facts(*items) : std::unordered_map<std::string, FieldFacts>{};
  }
  check_component_tree(*tree, "$.tree", context);
  out = std::move(context.diagnostics);

  // The breakpoint and page checks need a Theme; without one, the tree findings are the complete
  // result.
  if (!options.theme_document) return out;
  const json::value& theme = *options.theme_document;
  check_breakpoints(*doc, theme, out);
  // A null Definition gives an empty item key index, so page binds are compared only by their own
  // paths.
  check_page_precedence(*tree, theme, build_item_key_index(definition), out);
  return out;
}

}  // namespace quorvane::lint
