/*
 * Checks a References document and collects its findings in one ReferencesPass. When the options
 * carry a Definition, the document is first paired with it and an item index is built from it.
 * Then the referenceDefs object and the references array are walked. Both walks feed the pass's
 * single id map, so an id that appears in both places counts as a duplicate. A second walk over
 * references then resolves $ref bindings against referenceDefs. It also checks target paths
 * against the item index, when one was built, and reruns the vocabulary and static-field checks on
 * each element.
 */
#include "quorvane/lint/pass_references.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "qv/platform/json.h"
#include "quorvane/lint/finalize.h"
#include "quorvane/lint/path_syntax.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/target_pairing.h"
#include "quorvane/lint/tree.h"

namespace quorvane::lint {
namespace {

using qv::platform::member;
using qv::platform::string_member;

// Accepted values of an entry's type member. Any other value passes only with an "x-" prefix;
// otherwise it gets W1300.
constexpr std::array<std::string_view, 12> kReferenceTypes = {
    "documentation", "example", "regulation",     "policy",    "glossary", "schema",
    "vector-store",  "knowledge-base", "retrieval", "tool",   "api",      "context"};
// Accepted values of rel, checked the same way for W1301. For example, "see-also" passes but
// "seeAlso" is flagged.
constexpr std::array<std::string_view, 8> kReferenceRels = {
    "authorizes", "constrains", "defines", "exemplifies", "supersedes", "superseded-by", "derived-from", "see-also"};
// Metadata that must be written out literally, never computed.
constexpr std::array<std::string_view, 10> kStaticFields = {
    "id", "type", "audience", "title", "uri", "mediaType", "language", "priority", "rel", "selector"};

template <std::size_t N>
bool in_vocabulary(const std::array<std::string_view, N>& words, std::string_view text) {
  // Any text starting with "x-" passes before the list is searched, even "x-" on its own. The list
  // comparison is exact and case-sensitive, so "Policy" fails.
  return text.starts_with("x-") || std::find(words.begin(), words.end(), text) != words.end();
}

// Only $ref values that begin with this exact text can bind. The rest of the text is the escaped
// referenceDefs key.
constexpr std::string_view kReferenceDefsPrefix = "#/referenceDefs/";

struct ReferencesPass {
  std::vector<LintDiagnostic> out;
  std::unordered_map<std::string, std::string> first_seen;  // authored id -> path of its first occurrence

  void add(LintCode code, std::string path, std::string message) {
    out.push_back(make_diagnostic(code, std::move(path), std::move(message)));
  }

  void check_duplicate_reference_id(std::string_view id, std::string path) {
    // try_emplace keeps the path of the first occurrence, so a third copy of an id is reported
    // against the first copy, not the second.
    const auto [it, inserted] = first_seen.try_emplace(std::string(id), path);
    if (inserted) return;
    add(LintCode::E1302, std::move(path),
        fmt::format("Duplicate authored reference id {}; first seen at {}", quoted_text(id), it->second));
  }

  void check_reference_vocabularies(const boost::json::value& entry, std::string_view path) {
    const boost::json::object* object = entry.if_object();
    // Entries that are not objects get none of these checks. A type or rel that is absent or not
    // text is skipped as well.
    if (object == nullptr) return;
    if (auto type = string_member(entry, "type"); type && !in_vocabulary(kReferenceTypes, *type)) {
      add(LintCode::W1300, fmt::format("{}.type", path),
          fmt::format("References type {} is not known and is not x-prefixed", quoted_text(*type)));
    }
    if (auto rel = string_member(entry, "rel"); rel && !in_vocabulary(kReferenceRels, *rel)) {
      add(LintCode::W1301, fmt::format("{}.rel", path),
          fmt::format("References rel {} is not known and is not x-prefixed", quoted_text(*rel)));
    }
    for (const auto& field : *object) {
      if (std::find(kStaticFields.begin(), kStaticFields.end(), std::string_view(field.key())) == kStaticFields.end()) {
        continue;
      }
      // Only text values are tested, so a static field holding a number or an object is not
      // flagged here.
      if (!field.value().is_string() || !looks_dynamic(field.value().get_string())) continue;
      add(LintCode::E1304, join_path_key(path, field.key()), "References static field appears to contain a ZUX expression");
    }
  }
};

}  // namespace

std::vector<LintDiagnostic> check_references(const boost::json::value& document, const LintOptions& options) {
  ReferencesPass pass;
  // A document that is not an object yields no findings at all, not even pairing ones.
  if (!document.is_object()) return {};
  std::optional<ItemIndex> index;
  // With no paired Definition, no index is built and no pairing findings are made, so targets
  // later get only the syntax check.
  if (options.definition_document) {
    const boost::json::value& definition = *options.definition_document;
    index = build_item_index(definition);  // its duplicate-key findings belong to the Definition's own lint
    append_diagnostics(pass.out, check_target_definition_pairing(
                                     target_definition_url(document), definition_url(definition),
                                     target_definition_compatible_versions(document), definition_version(definition),
                                     kReferencesPairing));
  }

  const boost::json::value* defs_value = member(document, "referenceDefs");
  // A referenceDefs member that is absent or not an object leaves defs null. Every #/referenceDefs
  // $ref then becomes a missing-entry E1300.
  const boost::json::object* defs = defs_value == nullptr ? nullptr : defs_value->if_object();
  if (defs != nullptr) {
    for (const auto& entry : *defs) {
      const std::string entry_path = join_path_key("$.referenceDefs", entry.key());
      if (const std::optional<std::string_view> id = string_member(entry.value(), "id")) {
        const std::string id_path = join_path_key(entry_path, "id");
        // The id must equal the entry's own key exactly. Key "glossary" with id "glossary-v2"
        // gives E1301, and "glossary-v2" is still recorded for the uniqueness check.
        if (*id != std::string_view(entry.key())) {
          pass.add(LintCode::E1301, id_path,
                   fmt::format("referenceDefs key {} has mismatched id {}", quoted_text(entry.key()), quoted_text(*id)));
        }
        pass.check_duplicate_reference_id(*id, id_path);
      }
      // Runs for every entry, whether or not it has an id.
      pass.check_reference_vocabularies(entry.value(), entry_path);
    }
  }

  const boost::json::value* refs_value = member(document, "references");
  const boost::json::array* references = refs_value == nullptr ? nullptr : refs_value->if_array();
  if (references == nullptr) return std::move(pass.out);
  // This first walk only registers ids, into the same map that referenceDefs filled. So an element
  // with id "g" after a referenceDefs entry with id "g" gets E1302 at $.references[n].id.
  for (std::size_t n = 0; n < references->size(); ++n) {
    if (const std::optional<std::string_view> id = string_member((*references)[n], "id")) {
      pass.check_duplicate_reference_id(*id, fmt::format("$.references[{}].id", n));
    }
  }
  pass.first_seen.clear();

  for (std::size_t n = 0; n < references->size(); ++n) {
    const boost::json::value& element = (*references)[n];
    // Elements that are not objects get no binding, target or vocabulary checks.
    if (!element.is_object()) continue;
    const std::string entry_path = fmt::format("$.references[{}]", n);
    if (const std::optional<std::string_view> ref = string_member(element, "$ref")) {
      if (ref->starts_with(kReferenceDefsPrefix)) {
        // The two passes unescape ~1 before ~0, the JSON Pointer order. So "a~01" names the key
        // "a~1", not "a/".
        const std::string key = unescape_pointer_segment(
            unescape_pointer_segment(ref->substr(kReferenceDefsPrefix.size()), "~1", '/'), "~0", '~');
        // A missing referenceDefs object and an absent key both give the same E1300.
        if (defs == nullptr || !defs->contains(key)) {
          pass.add(LintCode::E1300, entry_path + ".$ref",
                   fmt::format("References $ref points to missing referenceDefs entry {}", quoted_text(key)));
        }
      } else {
        // A $ref anywhere else, such as "#/definitions/x" or an external URL, is rejected without
        // any attempt at resolution.
        pass.add(LintCode::E1300, entry_path + ".$ref",
                 fmt::format("References $ref {} must point into #/referenceDefs", quoted_text(*ref)));
      }
      // A $ref binding takes its id from the key it names, so any id beside it is E1305, even one
      // equal to that key.
      if (const std::optional<std::string_view> id = string_member(element, "id")) {
        pass.add(LintCode::E1305, entry_path + ".id",
                 fmt::format("References $ref binding declares id {}; the key named by {} is the resolved id",
                             quoted_text(*id), quoted_text(*ref)));
      }
    }
    if (const std::optional<std::string_view> target = string_member(element, "target")) {
      const std::string target_path = entry_path + ".target";
      // A syntax failure ends the check here. Resolution is tried only for well-formed targets and
      // only when a Definition index exists.
      if (auto syntax = parse_reference_path(*target, true); !syntax) {
        pass.add(LintCode::E1303, target_path, fmt::format("Invalid References target path syntax: {}", syntax.error()));
      } else if (index) {
        auto resolved = resolve_item_path(*target, *index, true);
        if (!resolved) {
          pass.add(LintCode::E1303, target_path, std::move(resolved.error()));
        } else if (*resolved == nullptr && *target != "#") {
          pass.add(LintCode::W1311, target_path,
                   fmt::format("References target {} does not resolve to a Definition item path", quoted_text(*target)));
        }
      }
    }
    // Vocabulary and static-field checks run for every object element, whether or not it is bound
    // by $ref.
    pass.check_reference_vocabularies(element, entry_path);
  }
  return std::move(pass.out);
}

}  // namespace quorvane::lint
