/*
 * Lints an Experience document's references and, when a Definition is paired, checks them against
 * that Definition. check_experience first decides whether a Definition is paired, and if so
 * indexes its items and runs the target pairing check. Actor and task references are always
 * checked against the ids the document itself declares. Item references and coverage run only when
 * a Definition is paired. Every check appends to one vector, so findings come out in the order the
 * checks run.
 */
#include "quorvane/lint/pass_experience.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "qv/platform/json.h"
#include "quorvane/lint/finalize.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/target_pairing.h"
#include "quorvane/lint/tree.h"

namespace quorvane::lint {
namespace {

using qv::platform::array_member;
using qv::platform::member;
using qv::platform::string_member;

// Only membership counts, so an empty or repeated reference is judged like any other. The path is
// taken by value so it can be moved into the diagnostic.
void check_experience_reference(std::vector<LintDiagnostic>& out, std::string_view reference, const TextSet& ids,
                                std::string_view collection, std::string path) {
  if (ids.contains(std::string(reference))) return;
  out.push_back(make_diagnostic(
      LintCode::W1701, std::move(path),
      fmt::format("Experience reference {} does not resolve in {}", quoted_text(reference), collection)));
}

// Every text element of `array` checked against `ids`, at "{base}[{position}]".
void check_reference_list(std::vector<LintDiagnostic>& out, const boost::json::value* array, const TextSet& ids,
                          std::string_view collection, std::string_view base) {
  for (const auto& [position, reference] : collect_string_entries(array)) {
    check_experience_reference(out, reference, ids, collection, fmt::format("{}[{}]", base, position));
  }
}

// Returns null when the owner has no applicability member. The document-level and unit-level
// applicability checks share this lookup.
const boost::json::value* applicability_actor_refs(const boost::json::value& owner) {
  const boost::json::value* applicability = member(owner, "applicability");
  return applicability == nullptr ? nullptr : member(*applicability, "actorRefs");
}

// Both id sets are built once and reused for every list below. Actor references are checked only
// against actors and taskRefs only against tasks. Paths carry the raw array index, e.g.
// "$.units[3].taskRefs[0]".
void check_actor_and_task_refs(const boost::json::value& document, std::vector<LintDiagnostic>& out) {
  const TextSet actors = collect_id_set(member(document, "actors"));
  const TextSet tasks = collect_id_set(member(document, "tasks"));
  check_reference_list(out, applicability_actor_refs(document), actors, "actors", "$.applicability.actorRefs");
  if (const boost::json::array* list = array_member(document, "tasks")) {
    for (std::size_t t = 0; t < list->size(); ++t) {
      // A non-object task produces no finding here, but it still takes up its index in later
      // paths.
      if (!(*list)[t].is_object()) continue;
      check_reference_list(out, member((*list)[t], "actorRefs"), actors, "actors",
                           fmt::format("$.tasks[{}].actorRefs", t));
    }
  }
  if (const boost::json::array* units = array_member(document, "units")) {
    for (std::size_t u = 0; u < units->size(); ++u) {
      const boost::json::value& unit = (*units)[u];
      if (!unit.is_object()) continue;
      // An actorRef is checked only when it is text; an absent or non-text actorRef yields
      // nothing.
      if (const std::optional<std::string_view> actor = string_member(unit, "actorRef")) {
        check_experience_reference(out, *actor, actors, "actors", fmt::format("$.units[{}].actorRef", u));
      }
      check_reference_list(out, member(unit, "taskRefs"), tasks, "tasks", fmt::format("$.units[{}].taskRefs", u));
      check_reference_list(out, applicability_actor_refs(unit), actors, "actors",
                           fmt::format("$.units[{}].applicability.actorRefs", u));
    }
  }
}

// Calls `visit(u, i, itemRef)` for every object itemRef of every object unit.
template <typename Visit>
void for_each_item_ref(const boost::json::value& document, Visit visit) {
  // With no units array nothing is visited. The indices u and i are positions in the raw arrays,
  // so a skipped non-object unit or ref still counts in the numbering.
  const boost::json::array* units = array_member(document, "units");
  if (units == nullptr) return;
  for (std::size_t u = 0; u < units->size(); ++u) {
    const boost::json::array* refs = array_member((*units)[u], "itemRefs");
    if (refs == nullptr) continue;
    for (std::size_t i = 0; i < refs->size(); ++i) {
      if ((*refs)[i].is_object()) visit(u, i, (*refs)[i]);
    }
  }
}

// A ref without a text path is skipped. Otherwise its path, with index segments stripped, must be
// a key path in the index. The finding points at the .path member and quotes the path as written.
void check_item_refs(const boost::json::value& document, const ItemIndex& index, std::vector<LintDiagnostic>& out) {
  for_each_item_ref(document, [&](std::size_t u, std::size_t i, const boost::json::value& ref) {
    const std::optional<std::string_view> path = string_member(ref, "path");
    if (!path || index.contains_path(strip_bracket_segments(*path))) return;
    out.push_back(make_diagnostic(
        LintCode::W1702, fmt::format("$.units[{}].itemRefs[{}].path", u, i),
        fmt::format("Experience ItemRef.path {} does not resolve in the paired Definition", quoted_text(*path))));
  });
}

void check_coverage(const boost::json::value& document, const boost::json::value& definition, const ItemIndex& index,
                    std::vector<LintDiagnostic>& out) {
  // These three collections describe the Definition's items: groups whose minimum repeat is zero,
  // repeatable paths, and per-path facts. Together they decide whether a required item counts as
  // visible and how its name is shown.
  const boost::json::value& items = definition_items(definition);
  const auto optional_groups = collect_zero_min_repeat_groups(items);
  const auto repeatable = collect_repeatable_paths(items);
  std::unordered_map<std::string, ItemCoverageFacts> visibility;
  for (auto& [key_path, facts] : collect_item_path_facts(items, optional_groups, repeatable)) {
    visibility.emplace(key_path, ItemCoverageFacts{std::move(facts.wildcard_path), facts.is_field,
                                                   facts.in_optional_repeat});
  }

  // Only binds whose stripped path names an indexed item are kept. A later bind on the same key
  // path replaces the earlier one completely, so a required set only by the earlier bind is lost.
  std::unordered_map<std::string, BindTexts> states;
  if (const boost::json::array* binds = array_member(definition, "binds")) {
    for (const boost::json::value& bind : *binds) {
      const std::optional<std::string_view> path = string_member(bind, "path");
      if (!path) continue;
      std::string key_path = strip_bracket_segments(*path);
      if (!index.contains_path(key_path)) continue;
      BindTexts state;
      if (auto required = string_member(bind, "required")) state.required = std::string(*required);
      if (auto relevant = string_member(bind, "relevant")) state.relevant = std::string(*relevant);
      states.insert_or_assign(std::move(key_path), std::move(state));
    }
  }

  // For each bind state, required_visible_item_text yields the text an itemRef must carry, or
  // nothing if the item is not required and visible.
  std::vector<std::string> candidates;
  for (const auto& [key_path, state] : states) {
    if (auto shown = required_visible_item_text(visibility, states, key_path, state.required)) {
      candidates.push_back(std::move(*shown));
    }
  }
  // Two key paths can yield the same text, and unordered_map order is unspecified. Sorting and
  // then deduplicating gives one W1703 per text, in a stable order.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  // The views point into the document, which outlives this set. Paths are compared as written, not
  // stripped, so a ref must match the candidate text exactly to cover it.
  std::unordered_set<std::string_view> covered;
  for_each_item_ref(document, [&](std::size_t, std::size_t, const boost::json::value& ref) {
    if (auto path = string_member(ref, "path")) covered.insert(*path);
  });
  for (const std::string& candidate : candidates) {
    if (covered.contains(candidate)) continue;
    // Each finding is placed at "$.units" because no single unit is at fault.
    out.push_back(make_diagnostic(
        LintCode::W1703, "$.units",
        fmt::format("Required visible item {} is not referenced by any Experience unit.itemRefs", quoted_text(candidate))));
  }
}

}  // namespace

std::vector<LintDiagnostic> check_experience(const boost::json::value& document, const LintOptions& options) {
  std::vector<LintDiagnostic> out;
  if (!document.is_object()) return out;
  const boost::json::value* target = member(document, "targetDefinition");
  // The Definition checks need both a supplied Definition and a targetDefinition that is present
  // and not null.
  const bool paired = options.definition_document.has_value() && target != nullptr && !target->is_null();
  std::optional<ItemIndex> index;
  if (paired) {
    const boost::json::value& definition = *options.definition_document;
    index = build_item_index(definition);  // its duplicate-key findings belong to the Definition's own lint
    append_diagnostics(out, check_target_definition_pairing(target_definition_url(document), definition_url(definition),
                                                            target_definition_compatible_versions(document),
                                                            definition_version(definition), kExperiencePairing));
  }
  // Actor and task references run whether or not a Definition is paired.
  check_actor_and_task_refs(document, out);
  if (paired) {
    check_item_refs(document, *index, out);
    check_coverage(document, *options.definition_document, *index, out);
  }
  return out;
}

}  // namespace quorvane::lint
