#include "quorvane/lint/dependencies.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "quorvane/zux_analysis.h"
#include "zux/parser.h"

namespace quorvane::lint {
namespace {

const boost::json::value* member(const boost::json::value& v, std::string_view key) {
  const boost::json::object* object = v.if_object();
  return object == nullptr ? nullptr : object->if_contains(key);
}

// The bind properties whose expressions are parsed, in order; `constraint` does not feed the
// dependency graph (a constraint reading its own field is no cycle).
constexpr std::string_view kBindExpressionProperties[] = {"calculate", "relevant", "required",
                                                          "readonly", "constraint"};

void check_one_bind(const boost::json::object& bind, const std::string& path_prefix,
                    const std::string& graph_key, std::vector<LintDiagnostic>& diagnostics,
                    std::vector<ExpressionRecord>& records) {
  for (const std::string_view property : kBindExpressionProperties) {
    const boost::json::value* v = bind.if_contains(property);
    if (v == nullptr || !v->is_string()) continue;
    std::optional<std::string> key;
    if (property != "constraint") key = graph_key;
    check_zux_parse(v->get_string(), fmt::format("{}.{}", path_prefix, property), std::move(key),
                    records, diagnostics);
  }
  const boost::json::value* def = bind.if_contains("default");
  if (def != nullptr && def->is_string() && def->get_string().starts_with("=")) {
    check_zux_parse(std::string_view(def->get_string()).substr(1), path_prefix + ".default",
                    graph_key, records, diagnostics);
  }
}

// Graph key -> dependency names, both kept in insertion order so that the search, and with it
// the cycles reported and their order, depend on the document alone.
struct DependencyGraph {
  std::vector<std::string_view> keys;                          // insertion order
  std::unordered_map<std::string_view, std::size_t> index;     // key -> position in `keys`
  std::vector<std::vector<std::string_view>> dependencies;     // per key, insertion order
  std::vector<std::string_view> first_path;

  std::size_t node(std::string_view key, std::string_view path) {
    auto [it, inserted] = index.try_emplace(key, keys.size());
    if (inserted) {
      keys.push_back(key);
      dependencies.emplace_back();
      first_path.push_back(path);
    }
    return it->second;
  }

  // Adds the names not yet listed for node `k`. A node usually gathers a few names from one or
  // two records, so a scan of the list beats a set; long lists get a set of their own.
  void add(std::size_t k, const std::vector<std::string>& names,
           std::unordered_map<std::size_t, std::unordered_set<std::string_view>>& large) {
    std::vector<std::string_view>& list = dependencies[k];
    if (list.empty()) {
      list.assign(names.begin(), names.end());  // already sorted and unique
      return;
    }
    constexpr std::size_t kScanLimit = 32;
    for (const std::string& name : names) {
      if (list.size() < kScanLimit) {
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
        continue;
      }
      auto [set, fresh] = large.try_emplace(k);
      if (fresh) set->second.insert(list.begin(), list.end());
      if (set->second.insert(name).second) list.push_back(name);
    }
  }
};

// Byte-wise order (a prefix first): std::string's own order.
std::vector<std::size_t> rotate_to_smallest(const std::vector<std::size_t>& cycle,
                                            const std::vector<std::string_view>& keys) {
  std::size_t start = 0;
  for (std::size_t i = 1; i < cycle.size(); ++i) {
    if (keys[cycle[i]] < keys[cycle[start]]) start = i;
  }
  std::vector<std::size_t> out;
  out.reserve(cycle.size());
  for (std::size_t i = 0; i < cycle.size(); ++i) out.push_back(cycle[(start + i) % cycle.size()]);
  return out;
}

struct CycleHash {
  std::size_t operator()(const std::vector<std::size_t>& cycle) const noexcept {
    std::size_t h = cycle.size();
    for (const std::size_t k : cycle) h = h * 1'000'003u ^ std::hash<std::size_t>{}(k);
    return h;
  }
};

}  // namespace

void check_zux_parse(std::string_view source, std::string path, std::optional<std::string> graph_key,
                     std::vector<ExpressionRecord>& records, std::vector<LintDiagnostic>& diagnostics) {
  auto parsed = zux::parse(source);
  if (!parsed) {
    diagnostics.push_back(make_diagnostic(LintCode::E400, std::move(path),
                                          fmt::format("ZUX parse error: {}", parsed.error().display())));
    return;
  }
  std::vector<std::string> names;
  if (graph_key) {
    std::unordered_set<std::string> references;
    std::unordered_set<std::string> variables;
    std::unordered_set<std::string> functions;
    std::vector<CallSite> call_sites;
    walk_references(*parsed, references, variables, functions, call_sites);
    // The walk hands back a hash set; its names are taken in byte order so that the graph, and
    // every finding drawn from it, does not depend on hashing.
    names.reserve(references.size());
    for (const std::string& reference : references) names.push_back(dependency_name(reference));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  records.push_back({std::string(source), std::move(path), std::move(graph_key), std::move(names)});
}

void check_bind_expressions(const boost::json::value* binds, std::string_view base_path,
                            std::vector<LintDiagnostic>& diagnostics,
                            std::vector<ExpressionRecord>& records) {
  if (binds == nullptr) return;
  if (const boost::json::object* object = binds->if_object()) {
    for (const auto& entry : *object) {
      const boost::json::object* bind = entry.value().if_object();
      if (bind == nullptr) continue;
      const std::string key(entry.key());
      check_one_bind(*bind, fmt::format("{}.binds.{}", base_path, key), key, diagnostics, records);
    }
  } else if (const boost::json::array* array = binds->if_array()) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      const boost::json::object* bind = (*array)[i].if_object();
      if (bind == nullptr) continue;
      const boost::json::value* path = bind->if_contains("path");
      if (path == nullptr || !path->is_string()) continue;
      check_one_bind(*bind, fmt::format("{}.binds[{}]", base_path, i), std::string(path->get_string()),
                     diagnostics, records);
    }
  }
}

std::pair<std::vector<LintDiagnostic>, std::vector<ExpressionRecord>> check_definition_expressions(
    const boost::json::value& definition) {
  std::vector<LintDiagnostic> diagnostics;
  std::vector<ExpressionRecord> records;
  if (!definition.is_object()) return {std::move(diagnostics), std::move(records)};
  auto parse_text = [&](const boost::json::value* v, std::string path) {
    if (v != nullptr && v->is_string()) {
      check_zux_parse(v->get_string(), std::move(path), std::nullopt, records, diagnostics);
    }
  };
  check_bind_expressions(member(definition, "binds"), "$", diagnostics, records);
  if (const boost::json::value* shapes = member(definition, "shapes"); shapes && shapes->is_array()) {
    const boost::json::array& array = shapes->get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      const boost::json::value& shape = array[i];
      if (!shape.is_object()) continue;
      for (const std::string_view property : {"constraint", "activeWhen"}) {
        parse_text(member(shape, property), fmt::format("$.shapes[{}].{}", i, property));
      }
      if (const boost::json::value* context = member(shape, "context"); context && context->is_object()) {
        for (const auto& entry : context->get_object()) {
          parse_text(&entry.value(), fmt::format("$.shapes[{}].context.{}", i, std::string_view(entry.key())));
        }
      }
      for (const std::string_view property : {"and", "or", "xone"}) {
        const boost::json::value* list = member(shape, property);
        if (list == nullptr || !list->is_array()) continue;
        const boost::json::array& elements = list->get_array();
        for (std::size_t j = 0; j < elements.size(); ++j) {
          parse_text(&elements[j], fmt::format("$.shapes[{}].{}[{}]", i, property, j));
        }
      }
      parse_text(member(shape, "not"), fmt::format("$.shapes[{}].not", i));
    }
  }
  if (const boost::json::value* variables = member(definition, "variables");
      variables && variables->is_array()) {
    const boost::json::array& array = variables->get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      parse_text(member(array[i], "expression"), fmt::format("$.variables[{}].expression", i));
    }
  }
  if (const boost::json::value* screener = member(definition, "screener"); screener && screener->is_object()) {
    if (const boost::json::value* routes = member(*screener, "routes"); routes && routes->is_array()) {
      const boost::json::array& array = routes->get_array();
      for (std::size_t i = 0; i < array.size(); ++i) {
        parse_text(member(array[i], "condition"), fmt::format("$.screener.routes[{}].condition", i));
      }
    }
    check_bind_expressions(member(*screener, "binds"), "$.screener", diagnostics, records);
  }
  return {std::move(diagnostics), std::move(records)};
}

std::string dependency_name(std::string_view field_path) {
  return std::string(field_path.substr(0, field_path.find_first_of(".[")));
}

std::vector<LintDiagnostic> check_dependency_cycles(const std::vector<ExpressionRecord>& records) {
  // The graph borrows its texts from the records, which outlive it.
  DependencyGraph graph;
  std::unordered_map<std::size_t, std::unordered_set<std::string_view>> large_lists;
  for (const ExpressionRecord& record : records) {
    if (!record.graph_key) continue;
    graph.add(graph.node(*record.graph_key, record.path), record.dependency_names, large_lists);
  }
  const std::size_t n = graph.keys.size();
  // Resolve dependency names to nodes once; names that are no graph key drop out here.
  std::vector<std::vector<std::size_t>> edges(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (const std::string_view name : graph.dependencies[k]) {
      if (const auto it = graph.index.find(name); it != graph.index.end()) edges[k].push_back(it->second);
    }
  }

  // Depth-first search with an explicit stack: each frame is a node and the position of the next
  // edge to follow. A back edge to a node on the stack closes a cycle.
  std::vector<bool> visited(n, false);
  std::vector<std::size_t> stack_position(n, SIZE_MAX);  // SIZE_MAX: not on the stack
  std::vector<std::size_t> stack;
  std::vector<std::size_t> next_edge;
  std::vector<std::vector<std::size_t>> cycles;
  std::unordered_set<std::vector<std::size_t>, CycleHash> seen;
  bool full = false;
  const std::size_t key_budget = kCycleKeysPerGraphKey * n;
  std::size_t recorded_keys = 0;
  for (std::size_t root = 0; root < n && !full; ++root) {
    if (visited[root]) continue;
    visited[root] = true;
    stack_position[root] = 0;
    stack.push_back(root);
    next_edge.push_back(0);
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      if (next_edge.back() == edges[k].size()) {
        stack_position[k] = SIZE_MAX;
        stack.pop_back();
        next_edge.pop_back();
        continue;
      }
      const std::size_t d = edges[k][next_edge.back()++];
      if (stack_position[d] != SIZE_MAX) {
        if (full) continue;
        std::vector<std::size_t> cycle(stack.begin() + static_cast<std::ptrdiff_t>(stack_position[d]),
                                       stack.end());
        std::vector<std::size_t> rotated = rotate_to_smallest(cycle, graph.keys);
        if (seen.insert(rotated).second) {
          recorded_keys += rotated.size();
          cycles.push_back(std::move(rotated));
          if (cycles.size() == kMaxReportedCycles || recorded_keys >= key_budget) full = true;
        }
      } else if (!visited[d]) {
        visited[d] = true;
        stack_position[d] = stack.size();
        stack.push_back(d);
        next_edge.push_back(0);
      }
    }
  }

  std::vector<LintDiagnostic> out;
  out.reserve(cycles.size());
  for (const std::vector<std::size_t>& cycle : cycles) {
    std::string chain;
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      if (i != 0) chain += " \u2192 ";
      chain += graph.keys[cycle[i]];
    }
    out.push_back(make_diagnostic(LintCode::E500, std::string(graph.first_path[cycle.front()]),
                                  fmt::format("Dependency cycle detected: {} \u2192 {}", chain,
                                              graph.keys[cycle.front()])));
  }
  return out;
}

}  // namespace quorvane::lint
