#include "quorvane/lint/dependencies.h"

#include <algorithm>
#include <cstdint>
#include <deque>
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

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when a bracket group of the path holds an index ([0], [12]): evaluation keys binds by
// their path without "[*]" only, so such a bind governs no item and never runs.
bool has_index(std::string_view path) {
  for (std::size_t open = path.find('['); open != std::string_view::npos; open = path.find('[', open + 1)) {
    const std::size_t close = path.find(']', open + 1);
    if (close == std::string_view::npos) return false;
    if (all_digits(path.substr(open + 1, close - open - 1))) return true;
  }
  return false;
}

constexpr std::uint32_t kNone = UINT32_MAX;

// The bind graph of pass 5: one node per item that binds govern (whatever the number of binds
// and properties feeding it), numbered in the order they first appear. Edges of a node are the
// distinct nodes its records name, in the order first named (references to items no bind
// governs drop out), so that the search, and with it the cycles reported and their order, depend
// on the document alone. A reference to a group as a whole is an edge to the group's own bind
// only; the binds inside the group are not followed from it. The edges are one array sliced per
// node. Each edge knows whether a record of a bind or variable draws it, and otherwise the path
// of the first item member that does.
struct DependencyGraph {
  std::deque<std::string> keys;              // node -> its item path
  std::vector<std::string_view> first_path;  // node -> path of its first record
  std::vector<std::uint32_t> edge_begin;     // node -> first of its edges in `edges`
  std::vector<std::uint32_t> edge_end;       // node -> one past its last edge
  std::vector<std::uint32_t> edges;
  std::vector<bool> edge_from_bind;             // edge -> a bind or variable record draws it
  std::vector<std::string_view> edge_item_path;  // edge -> path of its first item member record

  // Borrows the record paths, which must outlive it. Without `with_item_members` the records of
  // item members are left out.
  DependencyGraph(const std::vector<ExpressionRecord>& records, const ItemIndex* items, bool with_item_members) {
    FlatTextMap<std::uint32_t> index;
    std::vector<std::uint32_t> record_node;
    record_node.reserve(records.size());
    for (const ExpressionRecord& record : records) {
      if (has_index(record.graph_key) || (record.item_member && !with_item_members)) {
        record_node.push_back(kNone);
        continue;
      }
      std::string node = bind_node_text(record.graph_key, items);
      if (const std::uint32_t* found = index.find(node)) {
        record_node.push_back(*found);
        continue;
      }
      const auto number = static_cast<std::uint32_t>(keys.size());
      keys.push_back(std::move(node));
      first_path.push_back(record.path);
      index.try_emplace(keys.back(), number);
      record_node.push_back(number);
    }
    const std::size_t n = keys.size();
    // Whether a bind node's item sits inside a repeatable group, where bare keys name the
    // fields of the same row.
    std::vector<bool> in_row(n, false);
    if (items != nullptr) {
      for (std::uint32_t k = 0; k < n; ++k) {
        const ItemIndexEntry* entry = items->find_path(keys[k]);
        for (std::uint32_t p = entry ? entry->parent : ItemIndexEntry::kNoParent;
             p != ItemIndexEntry::kNoParent; p = items->entries()[p].parent) {
          if (items->entries()[p].repeatable) {
            in_row[k] = true;
            break;
          }
        }
      }
    }

    // Edges as (from, to, record) in record order, then laid out node by node.
    struct Pair {
      std::uint32_t from;
      std::uint32_t to;
      std::uint32_t record;
    };
    std::vector<Pair> pairs;
    for (std::size_t r = 0; r < records.size(); ++r) {
      const std::uint32_t from = record_node[r];
      if (from == kNone) continue;
      for (const std::string& reference : records[r].references) {
        const std::string text = reference_node_text(reference, keys[from], in_row[from], records[r].scope, items);
        const std::uint32_t* to = index.find(text);
        if (to == nullptr || (*to == from && records[r].flag)) continue;
        pairs.push_back({from, *to, static_cast<std::uint32_t>(r)});
      }
    }
    std::vector<std::uint32_t> count(n + 1, 0);
    for (const Pair& pair : pairs) ++count[pair.from];
    edge_begin.resize(n);
    std::uint32_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
      edge_begin[k] = next;
      next += count[k];
    }
    edges.resize(pairs.size());
    std::vector<std::uint32_t> edge_record(pairs.size());
    edge_end = edge_begin;
    for (const Pair& pair : pairs) {
      edge_record[edge_end[pair.from]] = pair.record;
      edges[edge_end[pair.from]++] = pair.to;
    }
    // A node named twice keeps its first place: each node's slice is compacted in turn, marking
    // the nodes seen with the slice's own number (and where the kept edge now stands, so that
    // what the later records of the same edge tell of it is added there).
    edge_from_bind.assign(pairs.size(), false);
    edge_item_path.assign(pairs.size(), std::string_view());
    std::vector<std::uint32_t> seen_in(n, UINT32_MAX);
    std::vector<std::uint32_t> kept_at(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
      std::uint32_t out = edge_begin[k];
      for (std::uint32_t i = edge_begin[k]; i < edge_end[k]; ++i) {
        const std::uint32_t d = edges[i];
        const ExpressionRecord& record = records[edge_record[i]];
        std::uint32_t at = kept_at[d];
        if (seen_in[d] != k) {
          seen_in[d] = static_cast<std::uint32_t>(k);
          at = kept_at[d] = out++;
          edges[at] = d;
          edge_from_bind[at] = false;
          edge_item_path[at] = std::string_view();
        }
        if (!record.item_member) {
          edge_from_bind[at] = true;
        } else if (edge_item_path[at].empty()) {
          edge_item_path[at] = record.path;
        }
      }
      edge_end[k] = out;
    }
  }

 private:
  // The item a bind path governs: its path without "[*]"; a bare key that is no top-level item
  // and names exactly one nested item governs that item (evaluation falls back to the bare key).
  static std::string bind_node_text(std::string_view bind_path, const ItemIndex* items) {
    std::string node = index_free_reference(bind_path);
    if (items != nullptr && node.find('.') == std::string::npos && !items->contains_path(node)) {
      if (const ItemIndexEntry* entry = items->find_key(node); entry != nullptr && !entry->key_shared) {
        return std::string(entry->key_path);
      }
    }
    return node;
  }

  // The item a reference (already without wildcards and indexes) names from the bind of `node`:
  // a variable ("@name") names its own node; inside a row a bare key names the field of the same
  // row first, and in a scoped variable the scope's child; then the item of that path;
  // a path reaching into a field's value names that field. Without items, the text itself.
  static std::string reference_node_text(const std::string& reference, std::string_view node, bool in_row,
                                         std::string_view scope, const ItemIndex* items) {
    if (items == nullptr || reference.starts_with('@')) return reference;
    // A scoped variable reads its scope item's children by their short names first.
    if (!scope.empty()) {
      std::string child = std::string(scope) + "." + reference;
      if (items->contains_path(child)) return child;
    }
    if (in_row) {
      if (const std::size_t dot = node.rfind('.'); dot != std::string_view::npos) {
        std::string sibling = std::string(node.substr(0, dot + 1)) + reference;
        if (items->contains_path(sibling)) return sibling;
      }
    }
    if (items->contains_path(reference)) return reference;
    for (std::size_t dot = reference.rfind('.'); dot != std::string::npos && dot > 0;
         dot = reference.rfind('.', dot - 1)) {
      if (items->contains_path(std::string_view(reference).substr(0, dot))) return reference.substr(0, dot);
    }
    return reference;
  }
};

// Where a cycle starts once rotated to its smallest key: byte-wise order (a prefix first),
// std::string's own order; the first such key on a tie.
std::size_t smallest_key_position(const std::vector<std::size_t>& cycle, const std::deque<std::string>& keys) {
  std::size_t start = 0;
  for (std::size_t i = 1; i < cycle.size(); ++i) {
    if (keys[cycle[i]] < keys[cycle[start]]) start = i;
  }
  return start;
}

template <class T>
std::vector<T> rotated(const std::vector<T>& cycle, std::size_t start) {
  std::vector<T> out;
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
  bool if_paren_misread = false;  // the error comes from an `if (` read as the call form
  bool has_names = false;
  std::vector<std::string> names;
};

// The field paths a parsed expression references, without wildcards and indexes, and the
// variables it reads ("@name"), in byte order, no repeats.
std::vector<std::string> names_of(const zux::Expr& expr) {
  std::unordered_set<std::string> references;
  std::unordered_set<std::string> variables;
  std::unordered_set<std::string> functions;
  std::vector<CallSite> call_sites;
  walk_references(expr, references, variables, functions, call_sites);
  // The walk hands back a hash set; its names are taken in byte order so that the graph, and
  // every finding drawn from it, does not depend on hashing.
  std::vector<std::string> names;
  names.reserve(references.size() + variables.size());
  for (const std::string& reference : references) {
    if (!reference.empty()) names.push_back(index_free_reference(reference));
  }
  // Variables by their `@` names, which no field path begins with.
  for (const std::string& variable : variables) {
    if (!variable.empty()) names.push_back("@" + variable);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// E400's fix for an expression whose `if (` the parser read as the call form (zux::if_paren_misread):
// the two writings that give the look-ahead its `then`.
constexpr std::string_view kIfParenFix =
    "an `if` followed by `(` is read as the call if(condition, then, else) when a bracket of its "
    "condition directly holds a comma, as in `if (0) > max(1, 2) then 1 else 2`: put the whole "
    "condition in brackets, `if ((0) > max(1, 2)) then 1 else 2`, or start it without one, "
    "`if 0 > max(1, 2) then 1 else 2`";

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
  void check(std::string_view source, const PathFn& path, std::optional<std::string_view> graph_key,
             bool flag = false, std::string_view scope = {}) {
    check_at(source, path, graph_key, flag, scope, false);
  }

  // The item members that evaluation reads (a bind's member replaces the item's own): W401 for
  // a text that does not parse, and records marked as an item's, whose cycles are W501.
  void check_item_members(const boost::json::value& definition, const ItemIndex& items);

  // The bind part of pass 4 for `binds` (object form or array form) under `base_path`.
  void check_binds(const boost::json::value* binds, std::string_view base_path);

  // A text member of a shape, variable or route: parsed, never in the graph.
  void check_text(const boost::json::value* v, const auto& path) {
    if (v != nullptr && v->is_string()) check(v->get_string(), path, std::nullopt);
  }

 private:
  // `check` for an expression of the document's binds, shapes, variables and routes (E400), or
  // of an item's own members (`item_member`: W401, and its record marked so).
  template <class PathFn>
  void check_at(std::string_view source, const PathFn& path, std::optional<std::string_view> graph_key,
                bool flag, std::string_view scope, bool item_member) {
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
        outcome.if_paren_misread = zux::if_paren_misread(source);
      }
    }
    if (outcome.error) {
      LintDiagnostic diagnostic =
          item_member ? make_diagnostic(LintCode::W401, path(),
                                        fmt::format("ZUX parse error: {}: evaluation reads this expression "
                                                    "written on the item, and cannot run it",
                                                    *outcome.error))
                      : make_diagnostic(LintCode::E400, path(), fmt::format("ZUX parse error: {}", *outcome.error));
      if (outcome.if_paren_misread) diagnostic.suggested_fix = std::string(kIfParenFix);
      diagnostics_.push_back(std::move(diagnostic));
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
    records_.push_back({path(), std::string(*graph_key), outcome.names, flag, std::string(scope), item_member});
  }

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
            property != "constraint" ? std::optional<std::string_view>(graph_key) : std::nullopt,
            property == "required" || property == "readonly");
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

void ExpressionPass::check_binds(const boost::json::value* binds, std::string_view base_path) {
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

// The Definition's binds as evaluation looks them up for an item: by their path without "[*]"
// (a path with an index keeps it and names no item), in document order.
using BindsByPath = std::unordered_map<std::string, std::vector<const boost::json::object*>>;

BindsByPath binds_by_path(const boost::json::value& definition) {
  BindsByPath out;
  const auto add = [&](std::string_view path, const boost::json::object* bind) {
    std::string key;
    key.reserve(path.size());
    for (std::size_t pos = 0;;) {
      const std::size_t found = path.find("[*]", pos);
      key.append(path.substr(pos, found - pos));
      if (found == std::string_view::npos) break;
      pos = found + 3;
    }
    out[std::move(key)].push_back(bind);
  };
  const boost::json::value* binds = member(definition, "binds");
  if (binds == nullptr) return out;
  if (const boost::json::object* object = binds->if_object()) {
    for (const auto& entry : *object) {
      if (const boost::json::object* bind = entry.value().if_object()) add(entry.key(), bind);
    }
  } else if (const boost::json::array* array = binds->if_array()) {
    for (const boost::json::value& element : *array) {
      const boost::json::value* path = member(element, "path");
      if (path != nullptr && path->is_string()) add(path->get_string(), &element.get_object());
    }
  }
  return out;
}

void ExpressionPass::check_item_members(const boost::json::value& definition, const ItemIndex& items) {
  const BindsByPath binds = binds_by_path(definition);
  static const std::vector<const boost::json::object*> kNone;
  const auto binds_at = [&](std::string_view key) -> const std::vector<const boost::json::object*>& {
    const auto found = binds.find(std::string(key));
    return found == binds.end() ? kNone : found->second;
  };
  for (const ItemIndexEntry& entry : items.entries()) {
    const boost::json::object* item = entry.item->if_object();
    if (item == nullptr) continue;
    // The binds evaluation lays over the item: those naming its key path, and those naming its
    // bare key unless another item has that key too and a bind names this one's key path.
    const std::vector<const boost::json::object*>& by_path = binds_at(entry.key_path);
    const std::vector<const boost::json::object*>& by_key =
        entry.key != entry.key_path && (by_path.empty() || !items.duplicate_key(entry.key)) ? binds_at(entry.key)
                                                                                          : kNone;
    // A bind's member, whatever its value, replaces the item's.
    const auto replaced = [&](std::string_view name) {
      const auto has = [&](const boost::json::object* bind) { return bind->contains(name); };
      return std::any_of(by_path.begin(), by_path.end(), has) || std::any_of(by_key.begin(), by_key.end(), has);
    };
    const auto at = [&](std::string_view name) {
      return [&items, &entry, name] { return items.json_path(entry) + "." + std::string(name); };
    };
    for (const std::string_view property : kBindExpressionProperties) {
      if (replaced(property)) continue;
      std::string_view name = property;
      const boost::json::value* v = item->if_contains(property);
      // An item without `relevant` is relevant as its `visible` says.
      if (v == nullptr && property == "relevant") {
        name = "visible";
        v = item->if_contains(name);
      }
      if (v == nullptr || !v->is_string()) continue;
      check_at(v->get_string(), at(name),
               property != "constraint" ? std::optional<std::string_view>(entry.key_path) : std::nullopt,
               property == "required" || property == "readonly", {}, true);
    }
    const boost::json::value* def = item->if_contains("default");
    if (def != nullptr && !replaced("default") && def->is_string() && def->get_string().starts_with("=")) {
      check_at(std::string_view(def->get_string()).substr(1), at("default"), entry.key_path, false, {}, true);
    }
    // An initial value is stored once, before any calculation: it is parsed, never in the graph.
    const boost::json::value* initial = item->if_contains("initialValue");
    if (initial != nullptr && initial->is_string() && initial->get_string().starts_with("=")) {
      check_at(std::string_view(initial->get_string()).substr(1), at("initialValue"), std::nullopt, false, {}, true);
    }
  }
}

// W400 for each {{ }} segment of a message that does not parse, scanned as evaluation fills
// them: "{{{{" is two literal braces, a "{{" without a closing "}}" stays as written, and a
// segment ends at the first "}}". Evaluation shows a segment that does not parse as written.
template <class PathFn>
void check_message_interpolation(const boost::json::value* message, const PathFn& path,
                                 std::vector<LintDiagnostic>& diagnostics) {
  if (message == nullptr || !message->is_string()) return;
  const std::string_view text = message->get_string();
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) return;
    pos = open + 2;
    if (text.substr(pos, 2) == "{{") {
      pos += 2;
      continue;
    }
    // Without a "}}" after this "{{" there is none after any later one either: the rest of the
    // text is written as it stands, and the scan ends (so a text of many "{{" stays linear).
    const std::size_t close = text.find("}}", pos);
    if (close == std::string_view::npos) return;
    const std::string_view segment = text.substr(pos, close - pos);
    pos = close + 2;
    if (qv::platform::interrupt_requested(1 + segment.size() / qv::platform::kInterruptBytesPerWork)) return;
    if (auto parsed = zux::parse(segment); !parsed) {
      diagnostics.push_back(make_diagnostic(
          LintCode::W400, path(),
          fmt::format("Message interpolation {{{{{}}}}} failed to parse ({}): evaluation shows it as written",
                      segment, parsed.error().display())));
    }
  }
}

// W400 over the messages of a Definition: bind constraint messages, shape messages and the
// constraint messages written on items (`items`, the document's item index, when given).
void check_messages(const boost::json::value& definition, const ItemIndex* items,
                    std::vector<LintDiagnostic>& diagnostics) {
  if (const boost::json::value* binds = member(definition, "binds")) {
    if (const boost::json::array* array = binds->if_array()) {
      for (std::size_t i = 0; i < array->size(); ++i) {
        check_message_interpolation(member((*array)[i], "constraintMessage"),
                                    [&] { return fmt::format("$.binds[{}].constraintMessage", i); }, diagnostics);
      }
    } else if (const boost::json::object* object = binds->if_object()) {
      for (const auto& entry : *object) {
        check_message_interpolation(
            member(entry.value(), "constraintMessage"),
            [&] { return join_path_key("$.binds", entry.key()) + ".constraintMessage"; }, diagnostics);
      }
    }
  }
  if (const boost::json::value* shapes = member(definition, "shapes"); shapes && shapes->is_array()) {
    const boost::json::array& array = shapes->get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      check_message_interpolation(member(array[i], "message"), [&] { return fmt::format("$.shapes[{}].message", i); },
                                  diagnostics);
    }
  }
  if (items != nullptr) {
    for (const ItemIndexEntry& entry : items->entries()) {
      check_message_interpolation(member(*entry.item, "constraintMessage"),
                                  [&] { return items->json_path(entry) + ".constraintMessage"; }, diagnostics);
    }
  }
}

// One cycle of a graph, rotated to start at its smallest key: its nodes, and the edges from
// each node to the next (the last back to the first).
struct FoundCycle {
  std::vector<std::size_t> nodes;
  std::vector<std::uint32_t> edges;
};

// The distinct cycles of `graph`, in the order found, at most `kMaxReportedCycles` of them and
// fewer once they hold `kCycleKeysPerGraphKey` keys per graph key in all.
std::vector<FoundCycle> find_cycles(const DependencyGraph& graph) {
  const std::size_t n = graph.keys.size();

  // Depth-first search with an explicit stack: each frame is a node and the position (in
  // `graph.edges`) of the next edge to follow, so the edge a frame followed last stands just
  // before it. A back edge to a node on the stack closes a cycle.
  std::vector<bool> visited(n, false);
  std::vector<std::size_t> stack_position(n, SIZE_MAX);  // SIZE_MAX: not on the stack
  std::vector<std::size_t> stack;
  std::vector<std::uint32_t> next_edge;
  std::vector<FoundCycle> cycles;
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
        const auto from = static_cast<std::ptrdiff_t>(stack_position[d]);
        const std::vector<std::size_t> cycle(stack.begin() + from, stack.end());
        const std::size_t start = smallest_key_position(cycle, graph.keys);
        std::vector<std::size_t> nodes = rotated(cycle, start);
        if (seen.insert(nodes).second) {
          std::vector<std::uint32_t> edges;
          edges.reserve(cycle.size());
          for (auto it = next_edge.begin() + from; it != next_edge.end(); ++it) edges.push_back(*it - 1);
          recorded_keys += nodes.size();
          cycles.push_back({std::move(nodes), rotated(edges, start)});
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
  return cycles;
}

// "a → b → a": the cycle's keys, and its first key again.
std::string cycle_chain(const DependencyGraph& graph, const FoundCycle& cycle) {
  std::string chain;
  for (const std::size_t node : cycle.nodes) {
    chain += graph.keys[node];
    chain += " \u2192 ";
  }
  chain += graph.keys[cycle.nodes.front()];
  return chain;
}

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
    const boost::json::value& definition, const ItemIndex* items) {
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
    // A variable is the graph node "@name". Evaluation orders the variables of a name by the
    // references of the first one declared, so only that one's expression feeds the graph.
    const boost::json::array& array = variables->get_array();
    std::unordered_set<std::string_view> named;
    for (std::size_t i = 0; i < array.size(); ++i) {
      const boost::json::value* expression = member(array[i], "expression");
      if (expression == nullptr || !expression->is_string()) continue;
      auto at = [&] { return fmt::format("$.variables[{}].expression", i); };
      const boost::json::value* name = member(array[i], "name");
      if (name == nullptr || !name->is_string() || !named.insert(std::string_view(name->get_string())).second) {
        pass.check_text(expression, at);
        continue;
      }
      const boost::json::value* scope = member(array[i], "scope");
      const std::string_view scope_text =
          scope != nullptr && scope->is_string() && scope->get_string() != "#" ? std::string_view(scope->get_string())
                                                                                : std::string_view();
      const std::string key = "@" + std::string(name->get_string());
      pass.check(expression->get_string(), at, std::string_view(key), false, scope_text);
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
  if (items != nullptr) pass.check_item_members(definition, *items);
  check_messages(definition, items, diagnostics);
  return {std::move(diagnostics), std::move(records)};
}

std::string index_free_reference(std::string_view field_path) {
  std::string out;
  out.reserve(field_path.size());
  std::size_t i = 0;
  while (i < field_path.size()) {
    if (field_path[i] == '[') {
      const std::size_t close = field_path.find(']', i + 1);
      if (close != std::string_view::npos) {
        const std::string_view inside = field_path.substr(i + 1, close - i - 1);
        if (inside == "*" || all_digits(inside)) {
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(field_path[i++]);
  }
  return out;
}

std::vector<LintDiagnostic> check_dependency_cycles(const std::vector<ExpressionRecord>& records,
                                                    const ItemIndex* items) {
  std::vector<LintDiagnostic> out;
  const DependencyGraph binds(records, items, false);
  for (const FoundCycle& cycle : find_cycles(binds)) {
    out.push_back(make_diagnostic(LintCode::E500, std::string(binds.first_path[cycle.nodes.front()]),
                                  fmt::format("Dependency cycle detected: {}", cycle_chain(binds, cycle))));
  }
  if (std::none_of(records.begin(), records.end(), [](const ExpressionRecord& r) { return r.item_member; })) {
    return out;
  }
  // The same search with the item members' edges: a cycle that needs one of them is theirs.
  const DependencyGraph all(records, items, true);
  for (const FoundCycle& cycle : find_cycles(all)) {
    const auto item_edge = std::find_if(cycle.edges.begin(), cycle.edges.end(),
                                        [&](std::uint32_t e) { return !all.edge_from_bind[e]; });
    if (item_edge == cycle.edges.end()) continue;
    out.push_back(make_diagnostic(
        LintCode::W501, std::string(all.edge_item_path[*item_edge]),
        fmt::format("Dependency cycle detected through an expression written on an item: {}",
                    cycle_chain(all, cycle))));
  }
  return out;
}

}  // namespace quorvane::lint
