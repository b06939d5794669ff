#include "quorvane/lint/dependencies.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include <fmt/format.h>

#include "quorvane/lint/flat_text_map.h"
#include "quorvane/zux_analysis.h"
#include "zux/parser.h"
#include "qv/platform/interrupt.h"
#include "qv/platform/json.h"

namespace quorvane::lint {
namespace {

using qv::platform::member;

// The bind graph of pass 5: nodes numbered in the order their graph keys first appear, and per
// node the distinct nodes its records name, in the order first named (names that are no graph
// key drop out), so that the search, and with it the cycles reported and their order, depend on
// the document alone. The edges are one array sliced per node.
struct DependencyGraph {
  std::vector<std::string_view> keys;        // node -> graph key
  std::vector<std::string_view> first_path;  // node -> path of its first record
  std::vector<std::uint32_t> edge_begin;     // node -> first of its edges in `edges`
  std::vector<std::uint32_t> edge_end;       // node -> one past its last edge
  std::vector<std::uint32_t> edges;

  // Borrows its texts from the records, which must outlive it.
  explicit DependencyGraph(const std::vector<ExpressionRecord>& records) {
    FlatTextMap<std::uint32_t> index;
    std::vector<std::uint32_t> record_node;
    record_node.reserve(records.size());
    for (const ExpressionRecord& record : records) {
      const auto [number, inserted] = index.try_emplace(record.graph_key, static_cast<std::uint32_t>(keys.size()));
      if (inserted) {
        keys.push_back(record.graph_key);
        first_path.push_back(record.path);
      }
      record_node.push_back(number);
    }
    const std::size_t n = keys.size();
    // Each record's names, resolved once, laid out node by node in record order.
    std::vector<std::uint32_t> resolved;
    std::vector<std::uint32_t> record_begin;
    record_begin.reserve(records.size() + 1);
    std::vector<std::uint32_t> count(n, 0);
    for (std::size_t r = 0; r < records.size(); ++r) {
      record_begin.push_back(static_cast<std::uint32_t>(resolved.size()));
      for (const std::string& name : records[r].dependency_names) {
        if (const std::uint32_t* d = index.find(name)) resolved.push_back(*d);
      }
      count[record_node[r]] += static_cast<std::uint32_t>(resolved.size() - record_begin.back());
    }
    record_begin.push_back(static_cast<std::uint32_t>(resolved.size()));
    edge_begin.resize(n);
    std::uint32_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
      edge_begin[k] = next;
      next += count[k];
    }
    edges.resize(resolved.size());
    edge_end = edge_begin;
    for (std::size_t r = 0; r < records.size(); ++r) {
      for (std::uint32_t i = record_begin[r]; i < record_begin[r + 1]; ++i) {
        edges[edge_end[record_node[r]]++] = resolved[i];
      }
    }
    // A node named twice keeps its first place: each node's slice is compacted in turn, marking
    // the nodes seen with the slice's own number.
    std::vector<std::uint32_t> seen_in(n, UINT32_MAX);
    for (std::size_t k = 0; k < n; ++k) {
      std::uint32_t out = edge_begin[k];
      for (std::uint32_t i = edge_begin[k]; i < edge_end[k]; ++i) {
        const std::uint32_t d = edges[i];
        if (seen_in[d] == k) continue;
        seen_in[d] = static_cast<std::uint32_t>(k);
        edges[out++] = d;
      }
      edge_end[k] = out;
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

// What parsing one source text found: the error display, or (for a text some bind's graph
// reads) its dependency names. A pure function of the text.
struct ParseOutcome {
  std::optional<std::string> error;
  bool has_names = false;
  std::vector<std::string> names;
};

// The dependency names of a parsed expression: first segments of the field paths it
// references, in byte order, no repeats.
std::vector<std::string> names_of(const zux::Expr& expr) {
  std::unordered_set<std::string> references;
  std::unordered_set<std::string> variables;
  std::unordered_set<std::string> functions;
  std::vector<CallSite> call_sites;
  walk_references(expr, references, variables, functions, call_sites);
  // The walk hands back a hash set; its names are taken in byte order so that the graph, and
  // every finding drawn from it, does not depend on hashing.
  std::vector<std::string> names;
  names.reserve(references.size());
  for (const std::string& reference : references) names.push_back(dependency_name(reference));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Pass 4 over one document. A form repeats many of its expressions word for word ("true", a
// shared constraint, one relevance test per field of a group), so each distinct text is parsed
// once per run and its outcome reused; the texts are borrowed from the document, which outlives
// the run.
class ExpressionPass {
 public:
  ExpressionPass(std::vector<LintDiagnostic>& diagnostics, std::vector<ExpressionRecord>& records)
      : diagnostics_(diagnostics), records_(records) {}

  // Parses `source` (or reuses its outcome): E400 at `path()`, or, for an expression of a bind
  // (`graph_key`), a record with its dependency names.
  template <class PathFn>
  void check(std::string_view source, const PathFn& path, std::optional<std::string_view> graph_key) {
    // An interrupted call (qv/platform/interrupt.h) is discarded by its caller: nothing more is
    // parsed or recorded.
    if (qv::platform::interrupt_requested(1 + source.size() / qv::platform::kInterruptBytesPerWork)) {
      return;
    }
    auto [outcome, fresh] = outcomes_.try_emplace(source);
    std::optional<zux::Expr> tree;
    if (fresh) {
      auto parsed = zux::parse(source);
      if (parsed) {
        tree.emplace(std::move(*parsed));
      } else {
        outcome.error = parsed.error().display();
      }
    }
    if (outcome.error) {
      diagnostics_.push_back(
          make_diagnostic(LintCode::E400, path(), fmt::format("ZUX parse error: {}", *outcome.error)));
      return;
    }
    if (!graph_key) return;
    if (!outcome.has_names) {
      // Parsed before for an expression outside the graph: parse again for the names. Only an
      // interrupt of the call (whose result is then dropped) can make that parse fail.
      if (!tree) {
        auto parsed = zux::parse(source);
        if (!parsed) return;
        tree.emplace(std::move(*parsed));
      }
      outcome.names = names_of(*tree);
      outcome.has_names = true;
    }
    records_.push_back({path(), std::string(*graph_key), outcome.names});
  }

  // The bind part of pass 4 for `binds` (object form or array form) under `base_path`.
  void check_binds(const boost::json::value* binds, std::string_view base_path) {
    if (binds == nullptr) return;
    if (const boost::json::object* object = binds->if_object()) {
      for (const auto& entry : *object) {
        const boost::json::object* bind = entry.value().if_object();
        if (bind == nullptr) continue;
        const std::string_view key = entry.key();
        check_bind(*bind, fmt::format("{}.binds.{}", base_path, key), key);
      }
    } else if (const boost::json::array* array = binds->if_array()) {
      for (std::size_t i = 0; i < array->size(); ++i) {
        const boost::json::object* bind = (*array)[i].if_object();
        if (bind == nullptr) continue;
        const boost::json::value* path = bind->if_contains("path");
        if (path == nullptr || !path->is_string()) continue;
        check_bind(*bind, fmt::format("{}.binds[{}]", base_path, i), path->get_string());
      }
    }
  }

  // A text member of a shape, variable or route: parsed, never in the graph.
  void check_text(const boost::json::value* v, const auto& path) {
    if (v != nullptr && v->is_string()) check(v->get_string(), path, std::nullopt);
  }

 private:
  // The bind properties whose expressions are parsed, in order; `constraint` does not feed the
  // dependency graph (a constraint reading its own field is no cycle).
  static constexpr std::string_view kBindExpressionProperties[] = {"calculate", "relevant", "required",
                                                                   "readonly", "constraint"};

  void check_bind(const boost::json::object& bind, const std::string& path_prefix, std::string_view graph_key) {
    for (const std::string_view property : kBindExpressionProperties) {
      const boost::json::value* v = bind.if_contains(property);
      if (v == nullptr || !v->is_string()) continue;
      auto path = [&] {
        std::string out;
        out.reserve(path_prefix.size() + 1 + property.size());
        return out.append(path_prefix).append(".").append(property);
      };
      check(v->get_string(), path,
            property != "constraint" ? std::optional<std::string_view>(graph_key) : std::nullopt);
    }
    const boost::json::value* def = bind.if_contains("default");
    if (def != nullptr && def->is_string() && def->get_string().starts_with("=")) {
      check(std::string_view(def->get_string()).substr(1), [&] { return path_prefix + ".default"; }, graph_key);
    }
  }

  std::vector<LintDiagnostic>& diagnostics_;
  std::vector<ExpressionRecord>& records_;
  FlatTextMap<ParseOutcome> outcomes_;
};

}  // namespace

void check_zux_parse(std::string_view source, std::string path, std::optional<std::string> graph_key,
                     std::vector<ExpressionRecord>& records, std::vector<LintDiagnostic>& diagnostics) {
  ExpressionPass pass(diagnostics, records);
  pass.check(source, [&] { return std::move(path); },
             graph_key ? std::optional<std::string_view>(*graph_key) : std::nullopt);
}

void check_bind_expressions(const boost::json::value* binds, std::string_view base_path,
                            std::vector<LintDiagnostic>& diagnostics,
                            std::vector<ExpressionRecord>& records) {
  ExpressionPass(diagnostics, records).check_binds(binds, base_path);
}

std::pair<std::vector<LintDiagnostic>, std::vector<ExpressionRecord>> check_definition_expressions(
    const boost::json::value& definition) {
  std::vector<LintDiagnostic> diagnostics;
  std::vector<ExpressionRecord> records;
  if (!definition.is_object()) return {std::move(diagnostics), std::move(records)};
  ExpressionPass pass(diagnostics, records);
  pass.check_binds(member(definition, "binds"), "$");
  if (const boost::json::value* shapes = member(definition, "shapes"); shapes && shapes->is_array()) {
    const boost::json::array& array = shapes->get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      const boost::json::value& shape = array[i];
      if (!shape.is_object()) continue;
      for (const std::string_view property : {"constraint", "activeWhen"}) {
        pass.check_text(member(shape, property), [&] { return fmt::format("$.shapes[{}].{}", i, property); });
      }
      if (const boost::json::value* context = member(shape, "context"); context && context->is_object()) {
        for (const auto& entry : context->get_object()) {
          pass.check_text(&entry.value(), [&] {
            return fmt::format("$.shapes[{}].context.{}", i, std::string_view(entry.key()));
          });
        }
      }
      for (const std::string_view property : {"and", "or", "xone"}) {
        const boost::json::value* list = member(shape, property);
        if (list == nullptr || !list->is_array()) continue;
        const boost::json::array& elements = list->get_array();
        for (std::size_t j = 0; j < elements.size(); ++j) {
          pass.check_text(&elements[j], [&] { return fmt::format("$.shapes[{}].{}[{}]", i, property, j); });
        }
      }
      pass.check_text(member(shape, "not"), [&] { return fmt::format("$.shapes[{}].not", i); });
    }
  }
  if (const boost::json::value* variables = member(definition, "variables");
      variables && variables->is_array()) {
    const boost::json::array& array = variables->get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      pass.check_text(member(array[i], "expression"), [&] { return fmt::format("$.variables[{}].expression", i); });
    }
  }
  if (const boost::json::value* screener = member(definition, "screener"); screener && screener->is_object()) {
    if (const boost::json::value* routes = member(*screener, "routes"); routes && routes->is_array()) {
      const boost::json::array& array = routes->get_array();
      for (std::size_t i = 0; i < array.size(); ++i) {
        pass.check_text(member(array[i], "condition"),
                        [&] { return fmt::format("$.screener.routes[{}].condition", i); });
      }
    }
    pass.check_binds(member(*screener, "binds"), "$.screener");
  }
  return {std::move(diagnostics), std::move(records)};
}

std::string dependency_name(std::string_view field_path) {
  return std::string(field_path.substr(0, field_path.find_first_of(".[")));
}

std::vector<LintDiagnostic> check_dependency_cycles(const std::vector<ExpressionRecord>& records) {
  const DependencyGraph graph(records);
  const std::size_t n = graph.keys.size();

  // Depth-first search with an explicit stack: each frame is a node and the position (in
  // `graph.edges`) of the next edge to follow. A back edge to a node on the stack closes a cycle.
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
    next_edge.push_back(graph.edge_begin[root]);
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      if (next_edge.back() == graph.edge_end[k]) {
        stack_position[k] = SIZE_MAX;
        stack.pop_back();
        next_edge.pop_back();
        continue;
      }
      const std::size_t d = graph.edges[next_edge.back()++];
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
        next_edge.push_back(graph.edge_begin[d]);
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
