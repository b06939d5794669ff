/*
 * Lints an Ontology document, and checks it against a Definition document when the options carry
 * one. check_ontology fills one OntologyRun with the Definition's item index and option sets. It
 * then runs the concept, same-item, vocabulary and alignment checks in that order, each appending
 * to the run's diagnostics. check_concepts records the resolutions that check_same_item_keys and
 * finding_locations later read, so it must run first. Only with a Definition is a JSON-LD context
 * derived from its items and the concepts, then compared member by member with the authored
 * context. A last iterative walk flags static values that look dynamic.
 */
#include "quorvane/lint/pass_ontology.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "qv/platform/json.h"
#include "quorvane/jsonld_context.h"
#include "quorvane/lint/finalize.h"
#include "quorvane/lint/path_syntax.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/target_pairing.h"
#include "quorvane/lint/tree.h"

namespace quorvane::lint {
namespace json = boost::json;

namespace {

// Yields null both for a non-object value and for an absent key, so callers can chain lookups
// without checking types first.
const json::value* member(const json::value& value, std::string_view key) {
  const json::object* o = value.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// A present but non-string value also gives nullopt, so a numeric "system" counts as omitted; the
// view borrows the document's string.
std::optional<std::string_view> text_of(const json::value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_string());
}

void report(std::vector<LintDiagnostic>& out, LintCode code, std::string path, std::string message) {
  out.push_back(make_diagnostic(code, std::move(path), std::move(message)));
}

// A concepts key that passed the syntax check, with the key path of the item it names (if any).
struct ConceptResolution {
  std::string name;
  // Stays nullopt when no Definition was given, when resolution failed, or when the key resolved
  // to no item.
  std::optional<std::string> resolved;
};

// State shared by the checks of one check_ontology call; document and definition are borrowed and
// must outlive the run, and item_index is set only when a Definition is present.
struct OntologyRun {
  const json::value* document = nullptr;
  const json::value* definition = nullptr;
  std::optional<ItemIndex> item_index;
  std::unordered_map<std::string, TextSet> option_sets;
  std::vector<ConceptResolution> resolutions;
  std::vector<LintDiagnostic> diagnostics;
};

// Only keys that pass the Plain syntax check are recorded in resolutions, even without a
// Definition, but the system check below runs for every key, valid or not.
void check_concepts(OntologyRun& run) {
  const json::value* concepts = member(*run.document, "concepts");
  if (concepts == nullptr || !concepts->is_object()) return;
  // defaultSystem counts only when it is a string, as with each concept's own system.
  const bool has_default_system = text_of(member(*run.document, "defaultSystem")).has_value();
  for (const auto& entry : concepts->get_object()) {
    const std::string_view name = entry.key();
    const std::string location = join_path_key("$.concepts", name);
    if (auto syntax = validate_path_syntax(name, PathSyntaxMode::Plain); !syntax) {
      report(run.diagnostics, LintCode::E1200, location,
             fmt::format("Invalid Ontology concept path syntax: {}", syntax.error()));
    } else {
      ConceptResolution resolution{std::string(name), std::nullopt};
      if (run.item_index) {
        // An error from resolve_item_path is reported as E1200 with its own message; a success
        // holding null means the path is well formed but names no Definition item (W1201).
        auto resolved = resolve_item_path(name, *run.item_index, false);
        if (!resolved) {
          report(run.diagnostics, LintCode::E1200, location, std::move(resolved.error()));
        } else if (*resolved == nullptr) {
          report(run.diagnostics, LintCode::W1201, location,
                 fmt::format("Ontology concepts key {} does not resolve to a Definition item path", quoted_text(name)));
        } else {
          resolution.resolved = (*resolved)->key_path;
        }
      }
      run.resolutions.push_back(std::move(resolution));
    }
    // A concept with its own string system gets no finding here; otherwise W1205 or W1206 depends
    // only on defaultSystem.
    if (text_of(member(entry.value(), "system"))) continue;
    if (has_default_system) {
      report(run.diagnostics, LintCode::W1205, join_path_key(location, "system"),
             "Ontology concept resolves its system from defaultSystem");
    } else {
      report(run.diagnostics, LintCode::W1206, join_path_key(location, "system"),
             "Ontology concept omits system and no defaultSystem is available");
    }
  }
}

// W1213: keys that bind the same item as a "[*]" key; the "[*]" key wins.
void check_same_item_keys(OntologyRun& run) {
  // Keys and names are views into run.resolutions, which must not change while groups is alive;
  // the ordered map groups every key by the item it resolved to.
  std::map<std::string_view, std::vector<std::string_view>> groups;
  for (const ConceptResolution& r : run.resolutions) {
    if (r.resolved) groups[*r.resolved].push_back(r.name);
  }
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const auto& [path, names] : groups) {
    // The first "[*]" key in a group is the one paired against; every other key, including a
    // second "[*]" key, is reported. For example, group ["a", "b[*]", "c[*]"] yields pairs (a,
    // b[*]) and (c[*], b[*]); a group with no "[*]" key yields nothing.
    auto star = std::find_if(names.begin(), names.end(), [](std::string_view n) { return n.find("[*]") != n.npos; });
    if (star == names.end()) continue;
    for (auto it = names.begin(); it != names.end(); ++it) {
      if (it != star) pairs.emplace_back(*it, *star);
    }
  }
  // Sorting by key name, then by the "[*]" key, orders the W1213 findings lexically rather than by
  // group.
  std::sort(pairs.begin(), pairs.end());
  for (const auto& [name, star] : pairs) {
    report(run.diagnostics, LintCode::W1213, join_path_key("$.concepts", name),
           fmt::format("Ontology concepts key {} binds the same item as {}; the [*] key is used", quoted_text(name),
                       quoted_text(star)));
  }
}

void check_vocabularies(OntologyRun& run) {
  const json::value* vocabularies = member(*run.document, "vocabularies");
  if (vocabularies == nullptr || !vocabularies->is_object()) return;
  for (const auto& entry : vocabularies->get_object()) {
    const std::string name(entry.key());
    const std::string location = join_path_key("$.vocabularies", name);
    // Without a Definition option_sets is empty, so no vocabulary is found and neither W1203 nor
    // the valueMap check fires.
    auto set = run.option_sets.find(name);
    if (run.definition && set == run.option_sets.end()) {
      report(run.diagnostics, LintCode::W1203, location,
             fmt::format("Ontology vocabulary {} does not resolve to a Definition optionSets key", quoted_text(name)));
    }
    const json::value* value_map = member(entry.value(), "valueMap");
    // A vocabulary whose option set is unknown gets only W1203; its valueMap keys are not checked
    // against anything.
    if (value_map == nullptr || !value_map->is_object() || set == run.option_sets.end()) continue;
    const std::string map_location = join_path_key(location, "valueMap");
    for (const auto& value : value_map->get_object()) {
      // Each valueMap key must appear among the option values collected for the option set of the
      // same name.
      if (set->second.contains(std::string(value.key()))) continue;
      report(run.diagnostics, LintCode::W1204, join_path_key(map_location, value.key()),
             fmt::format("Ontology valueMap key {} does not resolve to an option value in option set {}",
                         quoted_text(value.key()), quoted_text(name)));
    }
  }
}

void check_alignments(OntologyRun& run) {
  const json::value* alignments = member(*run.document, "alignments");
  if (alignments == nullptr || !alignments->is_array()) return;
  const json::array& list = alignments->get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto field = text_of(member(list[i], "field"));
    // Entries without a string field are skipped silently; only syntax and resolution of present
    // fields are checked.
    if (!field) continue;
    const std::string at = fmt::format("$.alignments[{}].field", i);
    if (auto syntax = validate_path_syntax(*field, PathSyntaxMode::Plain); !syntax) {
      report(run.diagnostics, LintCode::E1200, at, fmt::format("Invalid Ontology alignment field syntax: {}", syntax.error()));
    } else if (run.item_index) {
      auto resolved = resolve_item_path(*field, *run.item_index, false);
      if (!resolved) {
        report(run.diagnostics, LintCode::E1200, at, std::move(resolved.error()));
      } else if (*resolved == nullptr) {
        report(run.diagnostics, LintCode::W1202, at,
               fmt::format("Ontology alignment field {} does not resolve to a Definition item path", quoted_text(*field)));
      }
    }
  }
}

// Where JSON-LD findings about an item are shown: item key path -> the concepts key that binds it
// (the last "[*]" key, else the last key). An item no key binds is shown at "$.concepts".
std::unordered_map<std::string_view, std::string_view> finding_locations(const OntologyRun& run) {
  // Worked example: resolutions "a", "b[*]", "c" all resolving to item P give chosen[P] = "b[*]":
  // "a" is stored, "b[*]" overwrites it and marks P, then "c" is skipped. The returned views point
  // into run.resolutions.
  std::unordered_map<std::string_view, std::string_view> chosen;
  std::unordered_set<std::string_view> chosen_by_star;
  for (const ConceptResolution& r : run.resolutions) {
    if (!r.resolved) continue;
    const bool star = r.name.find("[*]") != std::string::npos;
    if (star || !chosen_by_star.contains(*r.resolved)) chosen[*r.resolved] = r.name;
    if (star) chosen_by_star.insert(*r.resolved);
  }
  return chosen;
}

// Builds the derived context (W1210, W1211, W1212 for what it cannot carry) and returns it.
json::object derive_context(OntologyRun& run) {
  // Static empties stand in for a missing or wrong-typed items array or concepts object, so
  // build_jsonld_context always receives valid references.
  static const json::array kNoItems;
  static const json::object kNoConcepts;
  const json::value* items = member(*run.definition, "items");
  const json::value* concepts = member(*run.document, "concepts");
  std::vector<JsonLdTerm> findings;
  const json::object terms = build_jsonld_context(items && items->is_array() ? items->get_array() : kNoItems, nullptr,
                                                  false, concepts && concepts->is_object() ? concepts->get_object()
                                                                                           : kNoConcepts,
                                                  {}, findings);
  json::object derived;
  // The derived context always opens with @version 1.1 and the xsd prefix, so a built term named
  // "xsd" can never replace the prefix.
  derived["@version"] = 1.1;
  derived["xsd"] = kXsdNamespaceIri;
  for (const auto& term : terms) {
    if (term.key() == "xsd") {
      // The prefix keeps its namespace; the term that claims the name is reported as omitted.
      std::optional<std::string> id;
      if (auto text = text_of(member(term.value(), "@id"))) id = std::string(*text);
      findings.push_back({"xsd", "xsd", std::string(kXsdNamespaceIri), std::move(id), JsonLdTermKind::Collision});
      continue;
    }
    derived[term.key()] = term.value();
  }
  const auto locations = finding_locations(run);
  for (const JsonLdTerm& finding : findings) {
    // Findings are placed by item key path: at the concepts key that binds the item, else at
    // "$.concepts".
    auto binding = locations.find(finding.path);
    const std::string location =
        binding == locations.end() ? std::string("$.concepts") : join_path_key("$.concepts", binding->second);
    switch (finding.kind) {
      case JsonLdTermKind::Collision:
        report(run.diagnostics, LintCode::W1210, location,
               fmt::format("JSON-LD context: key {} at {} collides with the term already defined for {} in the same "
                           "scope; the later term is omitted",
                           quoted_text(finding.term), quoted_text(finding.path),
                           finding.kept_id ? *finding.kept_id : std::string("an unbound leaf")));
        break;
      case JsonLdTermKind::UnboundRepeatable:
        report(run.diagnostics, LintCode::W1211, location,
               fmt::format("JSON-LD context: binding at {} is lost because its enclosing repeatable group has no "
                           "concept binding",
                           quoted_text(finding.path)));
        break;
      case JsonLdTermKind::Unrepresentable:
        report(run.diagnostics, LintCode::W1212, location,
               fmt::format("JSON-LD context: binding at {} is omitted; attachment values have no JSON-LD representation",
                           quoted_text(finding.path)));
        break;
    }
  }
  return derived;
}

// Does nothing unless context.@context is an object; only then are authored and derived contexts
// compared.
void check_authored_context(OntologyRun& run, const json::object& derived) {
  const json::value* context = member(*run.document, "context");
  const json::value* authored = context ? member(*context, "@context") : nullptr;
  if (authored == nullptr || !authored->is_object()) return;
  PrefixMap prefixes;
  // xsd is seeded first, so an authored "xsd" entry replaces it through insert_or_assign.
  prefixes.emplace("xsd", kXsdNamespaceIri);
  for (const auto& entry : authored->get_object()) {
    if (entry.key().starts_with("@")) continue;
    auto iri = text_of(&entry.value());
    // Any non-keyword entry whose value is a non-empty string containing ':' and not starting with
    // '@' becomes a prefix. This includes ordinary terms such as "name": "ex:name", not only
    // namespace declarations.
    if (!iri || iri->empty() || iri->starts_with("@") || iri->find(':') == std::string_view::npos) continue;
    prefixes.insert_or_assign(std::string(entry.key()), std::string(*iri));
  }
  check_jsonld_context(derived, authored->get_object(), "$.context.@context", prefixes, run.diagnostics);
}

}  // namespace

std::string expand_compact_iri(std::string_view text, const PrefixMap& prefixes) {
  // With no prefixes nothing can expand, so the text is returned as given.
  if (prefixes.empty()) return std::string(text);
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    if (text.substr(colon + 1, 2) == "//") return std::string(text);
    auto prefix = prefixes.find(std::string(text.substr(0, colon)));
    if (prefix != prefixes.end()) return prefix->second + std::string(text.substr(colon + 1));
  }
  return std::string(text);
}

std::pair<json::value, std::optional<json::object>> normalize_context_term(const json::value& term,
                                                                           const PrefixMap& prefixes) {
  if (const json::string* text = term.if_string()) {
    // A plain string, including an empty one, becomes an @id object; a keyword string such as
    // "@id" is kept as is.
    if (text->empty() || text->front() != '@') {
      return {json::object{{"@id", expand_compact_iri(*text, prefixes)}}, std::nullopt};
    }
    return {term, std::nullopt};
  }
  const json::object* object = term.if_object();
  // Numbers, booleans, null and arrays are compared exactly as written.
  if (object == nullptr) return {term, std::nullopt};
  json::object normalized;
  std::optional<json::object> scoped;
  for (const auto& entry : *object) {
    const std::string_view key = entry.key();
    if (key == "@context" && entry.value().is_object()) {
      scoped = entry.value().get_object();
    } else if ((key == "@id" || key == "@type") && entry.value().is_string()) {
      normalized[key] = expand_compact_iri(entry.value().get_string(), prefixes);
    } else {
      normalized[key] = entry.value();
    }
  }
  return {json::value(std::move(normalized)), std::move(scoped)};
}

// Reports W1208 for derived terms the authored context lacks, W1207 for normalized terms that
// differ, and W1209 for authored-only terms. Each frame owns copies of its two objects, so popped
// frames leave nothing dangling.
void check_jsonld_context(const json::object& derived, const json::object& authored, std::string_view path,
                          const PrefixMap& prefixes, std::vector<LintDiagnostic>& diagnostics) {
  // One frame per pair of contexts being compared; a pair of scoped contexts is compared in full
  // (its own frame) before the member after it, as a recursive comparison would.
  struct Frame {
    json::object derived;
    json::object authored;
    std::string path;
    std::size_t next = 0;  // the next derived member to compare
  };
  std::vector<Frame> stack;
  stack.push_back({derived, authored, std::string(path), 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // Authored-only terms of a frame are reported once all its derived members, and any nested
    // scoped frames, are done, so its W1209 findings come after its other findings.
    if (frame.next == frame.derived.size()) {
      for (const auto& entry : frame.authored) {
        if (frame.derived.contains(entry.key())) continue;
        report(diagnostics, LintCode::W1209, join_path_key(frame.path, entry.key()),
               fmt::format("Ontology context term {} is authored only; the derivation does not produce it",
                           quoted_text(entry.key())));
      }
      stack.pop_back();
      continue;
    }
    // Members are visited by position, so the derived context's own member order decides the order
    // of findings.
    const auto& entry = *(frame.derived.begin() + static_cast<std::ptrdiff_t>(frame.next++));
    const std::string_view key = entry.key();
    const std::string location = join_path_key(frame.path, key);
    const json::value* authored_term = frame.authored.if_contains(key);
    if (authored_term == nullptr) {
      report(diagnostics, LintCode::W1208, location,
             fmt::format("Ontology context lacks derived term {}: {}", quoted_text(key),
                         qv::platform::to_json_text(entry.value())));
      // A missing term is reported once, with no normalization or scoped-context comparison.
      continue;
    }
    auto [dn, ds] = normalize_context_term(entry.value(), prefixes);
    auto [an, as] = normalize_context_term(*authored_term, prefixes);
    if (!qv::platform::json_equal(dn, an)) {
      report(diagnostics, LintCode::W1207, location,
             fmt::format("Ontology context term {} differs from the derived term {}", quoted_text(key),
                         qv::platform::to_json_text(entry.value())));
    }
    // The scoped path is the term's location with ".@context" appended.
    const std::string scoped_path = location + ".@context";
    if (as && !ds) {
      report(diagnostics, LintCode::W1209, scoped_path,
             fmt::format("Ontology context term {} carries a scoped context the derivation does not produce",
                         quoted_text(key)));
    } else if (ds && !as) {
      report(diagnostics, LintCode::W1208, scoped_path,
             fmt::format("Ontology context term {} lacks the derived scoped context {}", quoted_text(key),
                         qv::platform::to_json_text(json::value(*ds))));
    } else if (ds && as) {
      stack.push_back({std::move(*ds), std::move(*as), scoped_path, 0});  // `frame` is not used after this
    }
  }
}

// Walks depth first in document order and reports E1202 at each string looks_dynamic accepts. Keys
// starting with "x-", "notes" and "description" are skipped at any depth. "@context" is skipped
// only directly under "$.context", which leaves the authored context unchecked here.
void check_static_values(const json::value& value, std::string_view path, std::vector<LintDiagnostic>& diagnostics) {
  std::vector<std::pair<const json::value*, std::string>> stack;
  stack.emplace_back(&value, std::string(path));
  while (!stack.empty()) {
    auto [current, at] = std::move(stack.back());
    stack.pop_back();
    if (const json::string* text = current->if_string()) {
      if (looks_dynamic(*text)) {
        report(diagnostics, LintCode::E1202, std::move(at), "Ontology static value appears to contain a ZUX expression");
      }
    } else if (const json::array* array = current->if_array()) {
      // Indices are pushed in reverse so element 0 is popped, and reported, first.
      for (std::size_t i = array->size(); i-- > 0;) stack.emplace_back(&(*array)[i], fmt::format("{}[{}]", at, i));
    } else if (const json::object* object = current->if_object()) {
      const bool context_object = at == "$.context";
      std::vector<std::pair<const json::value*, std::string>> children;
      for (const auto& entry : *object) {
        const std::string_view name = entry.key();
        if ((name.size() >= 2 && name.starts_with("x-")) || name == "notes" || name == "description") continue;
        if (context_object && name == "@context") continue;
        children.emplace_back(&entry.value(), join_path_key(at, name));
      }
      // Children are pushed reversed for the same reason, keeping findings in the object's member
      // order.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
  }
}

std::vector<LintDiagnostic> check_ontology(const json::value& document, const LintOptions& options) {
  OntologyRun run;
  run.document = &document;
  if (options.definition_document) {
    run.definition = &*options.definition_document;
    run.item_index = build_item_index(*run.definition);
    // Findings from building the item index are discarded, so only this pass's own codes are
    // reported.
    run.item_index->diagnostics.clear();
    run.option_sets = collect_option_sets(*run.definition);
    // Pairing findings between the target and the Definition are appended before any concept
    // finding.
    append_diagnostics(run.diagnostics,
                       check_target_definition_pairing(target_definition_url(document), definition_url(*run.definition),
                                                       target_definition_compatible_versions(document),
                                                       definition_version(*run.definition), kOntologyPairing));
  }
  // This order matters: check_concepts fills the resolutions that the same-item check and
  // derive_context read.
  check_concepts(run);
  check_same_item_keys(run);
  check_vocabularies(run);
  check_alignments(run);
  // Derivation needs the Definition's items, so without one W1207 to W1212 are never reported.
  if (run.definition) {
    const json::object derived = derive_context(run);
    check_authored_context(run, derived);
  }
  check_static_values(document, "$", run.diagnostics);
  return std::move(run.diagnostics);
}

}  // namespace quorvane::lint
