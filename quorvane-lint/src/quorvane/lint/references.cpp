#include "quorvane/lint/references.h"

#include <algorithm>
#include <expected>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "quorvane/path_utils.h"
#include "quorvane/lint/semantic_helpers.h"
#include "qv/platform/json.h"
#include "zux/parser.h"

namespace quorvane::lint {
namespace {

using qv::platform::member;

}  // namespace

namespace {

// The finding for one reference, with its path spelled by `path()` only when there is one.
template <class PathFn>
std::optional<LintDiagnostic> target_ref_finding(std::string_view reference, const PathFn& path,
                                                 std::string_view label, LintCode code,
                                                 const ItemIndex& index) {
  auto unknown = [&] {
    return make_diagnostic(code, path(), fmt::format("{} references unknown item: {}", label, reference));
  };
  auto resolves_alone = [&](std::string_view first) {
    if (index.contains_path(first)) return true;
    const ItemIndexEntry* by_key = index.find_key(first);
    return by_key != nullptr && !by_key->key_shared;
  };
  // A reference of plain keys joined by single dots (no brackets, no empty piece) reads as those
  // keys, and every key path tried along it is one of its own prefixes: it resolves without
  // being taken apart.
  const bool plain = !reference.empty() && reference.front() != '.' && reference.back() != '.' &&
                     reference.find('[') == std::string_view::npos &&
                     reference.find("..") == std::string_view::npos;
  if (plain) {
    std::size_t dot = reference.find('.');
    if (dot == std::string_view::npos) {
      if (resolves_alone(reference)) return std::nullopt;
      return unknown();
    }
    while (true) {
      if (!index.contains_path(reference.substr(0, dot))) return unknown();
      if (dot == reference.size()) return std::nullopt;
      dot = reference.find('.', dot + 1);
      if (dot == std::string_view::npos) dot = reference.size();
    }
  }
  const PathSegments segments = parse_path(reference);
  if (segments.empty() || segments.front().kind != PathSegment::Kind::Key) return unknown();
  const std::string& first = segments.front().text;
  if (segments.size() == 1) {
    if (resolves_alone(first)) return std::nullopt;
    return unknown();
  }
  const ItemIndexEntry* current = index.find_path(first);
  if (current == nullptr) return unknown();
  std::string candidate;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const PathSegment& segment = segments[i];
    switch (segment.kind) {
      case PathSegment::Kind::Key:
      case PathSegment::Kind::BracketKey: {
        candidate.assign(current->key_path).append(".").append(segment.text);
        const ItemIndexEntry* next = index.find_path(candidate);
        if (next == nullptr) return unknown();
        current = next;
        break;
      }
      case PathSegment::Kind::Wildcard:
      case PathSegment::Kind::Index:
        // The message names what the path puts after the item: a wildcard, or the index itself.
        if (!current->repeatable) {
          return make_diagnostic(code, path(),
                                 segment.kind == PathSegment::Kind::Wildcard
                                     ? fmt::format("{} uses wildcard on non-repeatable group: {}", label,
                                                   current->key_path)
                                     : fmt::format("{} uses index [{}] on non-repeatable group: {}", label,
                                                   segment.index, current->key_path));
        }
        break;
    }
  }
  return std::nullopt;
}

// True when the path holds an index ([0]) segment.
bool has_index_segment(std::string_view reference) {
  if (reference.find('[') == std::string_view::npos) return false;
  const PathSegments segments = parse_path(reference);
  return std::any_of(segments.begin(), segments.end(),
                     [](const PathSegment& s) { return s.kind == PathSegment::Kind::Index; });
}

// Evaluation finds a bind by its path without "[*]" only: a path with an index never matches.
LintDiagnostic indexed_bind_finding(std::string_view reference, std::string path) {
  return make_diagnostic(LintCode::W301, std::move(path),
                         fmt::format("Bind path {} has an index and never applies: binds apply to every "
                                     "row through [*], never to one row",
                                     reference));
}

// The key path of `entry` with "[*]" after every repeatable group above it: how a bind or a
// shape names the item in every row ("contractors[*].insuredUntil").
std::string row_path(const ItemIndex& index, const ItemIndexEntry& entry) {
  std::vector<const ItemIndexEntry*> chain{&entry};
  for (std::uint32_t p = entry.parent; p != ItemIndexEntry::kNoParent; p = index.entries()[p].parent) {
    chain.push_back(&index.entries()[p]);
  }
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out.push_back('.');
    out.append((*it)->key);
    if (*it != &entry && (*it)->repeatable) out.append("[*]");
  }
  return out;
}

// W303: a shape target that names an item inside a repeatable group without "[*]" (or an
// index) after that group, as a dotted path or as the item's bare key. Evaluation finds no row
// value there: `$` is null and the shape checks no row. Only called for targets that resolve.
std::optional<LintDiagnostic> row_target_finding(std::string_view target, std::size_t shape,
                                                 const ItemIndex& index) {
  const PathSegments segments = parse_path(target);
  if (segments.empty() || segments.front().kind != PathSegment::Kind::Key) return std::nullopt;
  const ItemIndexEntry* entry = nullptr;
  const ItemIndexEntry* group = nullptr;  // the repeatable group a key follows without [*]
  if (segments.size() == 1) {
    entry = index.find_path(segments.front().text);
    if (entry == nullptr) entry = index.find_key(segments.front().text);
    if (entry == nullptr) return std::nullopt;
    for (std::uint32_t p = entry->parent; p != ItemIndexEntry::kNoParent && group == nullptr;
         p = index.entries()[p].parent) {
      if (index.entries()[p].repeatable) group = &index.entries()[p];
    }
  } else {
    std::string candidate;
    bool row_named = false;
    for (const PathSegment& segment : segments) {
      if (segment.kind == PathSegment::Kind::Wildcard || segment.kind == PathSegment::Kind::Index) {
        row_named = true;
        continue;
      }
      if (entry != nullptr && entry->repeatable && !row_named && group == nullptr) group = entry;
      if (!candidate.empty()) candidate.push_back('.');
      candidate.append(segment.text);
      entry = index.find_path(candidate);
      if (entry == nullptr) return std::nullopt;
      row_named = false;
    }
  }
  if (entry == nullptr || group == nullptr) return std::nullopt;
  return make_diagnostic(
      LintCode::W303, fmt::format("$.shapes[{}].target", shape),
      fmt::format("Shape target {} names an item inside the repeatable group {} without [*]: evaluation finds "
                  "no row value there and the shape checks no row; write {}",
                  target, group->key_path, row_path(index, *entry)));
}

// E303: a repeat range no row count satisfies. Evaluation reads minRepeat and maxRepeat only
// when they are non-negative integers written without a fraction; so does this check.
void check_repeat_bounds(const ItemIndex& index, std::vector<LintDiagnostic>& out) {
  auto bound = [](const boost::json::value* v) -> std::optional<std::uint64_t> {
    if (v == nullptr) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
  };
  for (const ItemIndexEntry& entry : index.entries()) {
    const std::optional<std::uint64_t> low = bound(member(*entry.item, "minRepeat"));
    const std::optional<std::uint64_t> high = bound(member(*entry.item, "maxRepeat"));
    if (!low || !high || *low <= *high) continue;
    out.push_back(make_diagnostic(
        LintCode::E303, index.json_path(entry) + ".minRepeat",
        fmt::format("minRepeat {} is above maxRepeat {}: every response fails MIN_REPEAT or MAX_REPEAT on {}",
                    *low, *high, entry.key_path)));
  }
}

// W304, W305: variables whose scope names no item, and a second variable of one name in one
// scope (evaluation keeps the later one's value for every reader, and orders both by the first
// one's references).
void check_variables(const boost::json::value& definition, const ItemIndex& index,
                     std::vector<LintDiagnostic>& out) {
  const boost::json::value* variables = member(definition, "variables");
  if (variables == nullptr || !variables->is_array()) return;
  const boost::json::array& list = variables->get_array();
  std::unordered_map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const boost::json::value* name = member(list[i], "name");
    const boost::json::value* expression = member(list[i], "expression");
    if (name == nullptr || !name->is_string() || expression == nullptr || !expression->is_string()) continue;
    const boost::json::value* scope_value = member(list[i], "scope");
    const std::string_view scope =
        scope_value != nullptr && scope_value->is_string() ? std::string_view(scope_value->get_string()) : "#";
    if (scope != "#" && !index.contains_path(scope)) {
      out.push_back(make_diagnostic(
          LintCode::W304, fmt::format("$.variables[{}].scope", i),
          fmt::format("Variable {} has scope {}, which names no item: no item lies in its scope and reads it "
                      "there",
                      std::string_view(name->get_string()), scope)));
    }
    std::string key = fmt::format("{}\x1f{}", scope, std::string_view(name->get_string()));
    const auto [at, fresh] = first.try_emplace(std::move(key), i);
    if (!fresh) {
      out.push_back(make_diagnostic(
          LintCode::W305, fmt::format("$.variables[{}].name", i),
          fmt::format("Variable {} is declared again in scope {} (first at $.variables[{}]): evaluation "
                      "gives every reader this later value only",
                      std::string_view(name->get_string()), scope, at->second)));
    }
  }
}

}  // namespace

std::optional<LintDiagnostic> check_target_refs(std::string_view reference, std::string_view path,
                                                std::string_view label, LintCode code,
                                                const ItemIndex& index) {
  return target_ref_finding(reference, [&] { return std::string(path); }, label, code, index);
}

namespace {

// A composition entry that, read as an expression, is a bare name (`positve`): no literal
// (`true`), path, operator or call.
bool is_bare_name(std::string_view text) {
  const std::expected<zux::Expr, zux::ParseError> tree = zux::parse(text);
  return tree.has_value() && tree->as<zux::node::Identifier>() != nullptr;
}

// W307: a composition entry (of and, or, xone, or the not text) is a shape id, or else an
// expression. A bare name that is no shape id reads the field of that key; where no item has
// that key (a misspelt id: "positve") it reads null and the entry never fails. Shapes on a
// wildcard target are left to W302: their composition is never evaluated.
void check_composition_names(const boost::json::value& definition, const ItemIndex& index,
                             std::vector<LintDiagnostic>& out) {
  const boost::json::value* shapes = member(definition, "shapes");
  if (shapes == nullptr || !shapes->is_array()) return;
  const boost::json::array& array = shapes->get_array();
  std::unordered_set<std::string_view> ids;
  for (const boost::json::value& shape : array) {
    if (const boost::json::value* id = member(shape, "id"); id && id->is_string()) ids.insert(id->get_string());
  }
  const auto check = [&](const boost::json::value& entry, std::string at) {
    if (!entry.is_string()) return;
    const std::string_view name = entry.get_string();
    if (!is_bare_name(name) || ids.contains(name) || index.find_key(name) != nullptr) return;
    out.push_back(make_diagnostic(
        LintCode::W307, std::move(at),
        fmt::format("Shape composition entry {} names no shape id and no item: it reads as a missing field "
                    "(null) and never fails",
                    quoted_text(name))));
  };
  for (std::size_t i = 0; i < array.size(); ++i) {
    const boost::json::value* target = member(array[i], "target");
    if (target != nullptr && target->is_string() &&
        std::string_view(target->get_string()).find("[*]") != std::string_view::npos) {
      continue;
    }
    for (const std::string_view property : {"and", "or", "xone"}) {
      const boost::json::value* operands = member(array[i], property);
      if (operands == nullptr || !operands->is_array()) continue;
      const boost::json::array& list = operands->get_array();
      for (std::size_t j = 0; j < list.size(); ++j) {
        check(list[j], fmt::format("$.shapes[{}].{}[{}]", i, property, j));
      }
    }
    if (const boost::json::value* negated = member(array[i], "not")) {
      check(*negated, fmt::format("$.shapes[{}].not", i));
    }
  }
}

}  // namespace

std::vector<LintDiagnostic> check_definition_references(const boost::json::value& definition,
                                                        const ItemIndex& index) {
  std::vector<LintDiagnostic> out;
  if (!definition.is_object()) return out;
  if (const boost::json::value* binds = member(definition, "binds"); binds && binds->is_array()) {
    const boost::json::array& array = binds->get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      const boost::json::value* path = member(array[i], "path");
      if (path == nullptr || !path->is_string()) continue;
      auto at = [i] { return fmt::format("$.binds[{}].path", i); };
      if (auto finding = target_ref_finding(path->get_string(), at, "Bind", LintCode::E300, index)) {
        out.push_back(std::move(*finding));
      } else if (has_index_segment(path->get_string())) {
        out.push_back(indexed_bind_finding(path->get_string(), at()));
      }
    }
  } else if (binds && binds->is_object()) {
    // The object form names its paths by member names and gets the same checks; they are
    // warnings here, since documents in this form were never refused for them. Evaluation
    // reads only members whose value is an object.
    for (const auto& entry : binds->get_object()) {
      if (!entry.value().is_object()) continue;
      const std::string_view key = entry.key();
      auto at = [key] { return join_path_key("$.binds", key); };
      if (auto finding = target_ref_finding(key, at, "Bind", LintCode::W301, index)) {
        out.push_back(std::move(*finding));
      } else if (has_index_segment(key)) {
        out.push_back(indexed_bind_finding(key, at()));
      }
    }
  }
  if (const boost::json::value* shapes = member(definition, "shapes"); shapes && shapes->is_array()) {
    const boost::json::array& array = shapes->get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      const boost::json::value* target = member(array[i], "target");
      if (target == nullptr || !target->is_string() || target->get_string() == "#") continue;
      if (auto finding = target_ref_finding(
              target->get_string(), [i] { return fmt::format("$.shapes[{}].target", i); },
              "Shape target", LintCode::E301, index)) {
        out.push_back(std::move(*finding));
      } else if (auto row = row_target_finding(target->get_string(), i, index)) {
        out.push_back(std::move(*row));
      }
      // A wildcard target runs the shape once per row with its constraint alone: the
      // composition members are never consulted there.
      if (std::string_view(target->get_string()).find("[*]") == std::string_view::npos) continue;
      for (const std::string_view property : {"and", "or", "xone", "not"}) {
        const boost::json::value* operand = member(array[i], property);
        if (operand == nullptr || !(property == "not" ? operand->is_string() : operand->is_array())) continue;
        out.push_back(make_diagnostic(
            LintCode::W302, fmt::format("$.shapes[{}].{}", i, property),
            fmt::format("Shape composition {} is never evaluated for the wildcard target {}", property,
                        std::string_view(target->get_string()))));
      }
    }
  }
  // W306: composition names shapes by id, and evaluation keeps the last shape of each id.
  if (const boost::json::value* shapes = member(definition, "shapes"); shapes && shapes->is_array()) {
    const boost::json::array& array = shapes->get_array();
    std::unordered_map<std::string_view, std::size_t> first;
    for (std::size_t i = 0; i < array.size(); ++i) {
      const boost::json::value* id = member(array[i], "id");
      if (id == nullptr || !id->is_string()) continue;
      const auto [at, fresh] = first.try_emplace(std::string_view(id->get_string()), i);
      if (fresh) continue;
      out.push_back(make_diagnostic(
          LintCode::W306, fmt::format("$.shapes[{}].id", i),
          fmt::format("Shape id {} is used again (first at $.shapes[{}]): a composition that names it reads "
                      "only the last shape of that id",
                      std::string_view(id->get_string()), at->second)));
    }
  }
  check_composition_names(definition, index, out);
  check_variables(definition, index, out);
  check_repeat_bounds(index, out);
  std::unordered_set<std::string> declared;
  if (const boost::json::value* sets = member(definition, "optionSets"); sets && sets->is_object()) {
    for (const auto& entry : sets->get_object()) declared.emplace(entry.key());
  }
  check_option_set_refs(index, declared, out);
  return out;
}

LintExtensionMap build_extension_map(std::span<const boost::json::value> registry_documents) {
  LintExtensionMap map;
  for (const boost::json::value& document : registry_documents) {
    const boost::json::value* entries = member(document, "entries");
    if (entries == nullptr || !entries->is_array()) continue;
    for (const boost::json::value& entry : entries->get_array()) {
      const boost::json::value* name = member(entry, "name");
      const boost::json::value* status = member(entry, "status");
      if (name == nullptr || !name->is_string() || status == nullptr || !status->is_string()) continue;
      const std::optional<LifecycleStatus> parsed = parse_lifecycle_status(status->get_string());
      if (!parsed) continue;
      LintExtensionEntry record{std::string(name->get_string()), std::nullopt, std::nullopt, *parsed};
      if (const boost::json::value* metadata = member(entry, "metadata")) {
        if (const boost::json::value* display = member(*metadata, "displayName");
            display && display->is_string()) {
          record.display_name = std::string(display->get_string());
        }
      }
      if (const boost::json::value* notice = member(entry, "deprecationNotice");
          notice && notice->is_string()) {
        record.deprecation_notice = std::string(notice->get_string());
      }
      map.insert_or_assign(record.name, std::move(record));
    }
  }
  return map;
}

std::vector<LintDiagnostic> check_extensions(const ItemIndex& index,
                                             std::span<const boost::json::value> registry_documents) {
  std::vector<LintDiagnostic> out;
  if (!registry_documents.empty()) {
    check_item_extensions(index, build_extension_map(registry_documents), out);
  } else {
    report_unresolved_extensions(index, out);
  }
  return out;
}

std::vector<LintDiagnostic> check_extensions(const boost::json::value& definition,
                                             std::span<const boost::json::value> registry_documents) {
  std::vector<LintDiagnostic> out;
  const boost::json::value& items = definition_items(definition);
  if (!registry_documents.empty()) {
    check_item_extensions(items, build_extension_map(registry_documents), out);
    return out;
  }
  for (auto& [path, name] : collect_item_extension_refs(items)) {
    out.push_back(make_diagnostic(LintCode::E600, std::move(path),
                                  fmt::format("Unresolved extension: {}", name)));
  }
  return out;
}

}  // namespace quorvane::lint
