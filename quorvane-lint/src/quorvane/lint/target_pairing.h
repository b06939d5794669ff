// How a companion document (Locale, Ontology, References, Experience, Response Actions) is paired
// with the Definition it names: the URL must equal the Definition's `url` byte for byte (an error)
// and its compatibleVersions constraint must confidently include the Definition's `version` (a
// warning). This module holds that one rule, the constraint language behind it, and the small
// getters, collectors and path helpers the companion passes share.
//
// The constraint language: alternatives separated by "||"; an alternative holding a space is an
// AND group of comparators; "^" and "~" ranges; x/X/* wildcards compared part by part as text;
// comparators >=, <=, >, <, = or none against release versions (major.minor.patch, anything from
// the first "-" ignored). A verdict is Matches, NoMatch or Undecidable; only Matches counts as
// included. This language is the linter's own and differs from the registry's version
// constraints (quorvane/registry_client).
//
// Paths: members are appended to diagnostic paths with `join_path_key` (semantic_helpers), the
// one joiner of the linter. Every function here is pure and total.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/metadata.h"
#include "quorvane/lint/path_syntax.h"

namespace quorvane::lint {

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const ReleaseVersion&) const = default;
};

enum class ConstraintVerdict : std::uint8_t { Matches, NoMatch, Undecidable };

// The text before its first "-", split at ".", must hold one to three unsigned decimal parts
// (an optional "+", then digits, no overflow); missing parts are 0. "1.2.3-beta.4" gives 1.2.3,
// "2" gives 2.0.0; "1.2.3.4", "1..2", "" and "1.a" give none.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// One comparator against one version (see the header comment for the forms).
ConstraintVerdict version_matches_constraint(std::string_view comparator, std::string_view version);

// A whole compatibleVersions text against one version. The first alternative that matches wins
// (later ones are not evaluated); an Undecidable comparator met before that ends the evaluation
// with Undecidable. No non-empty alternative gives NoMatch.
ConstraintVerdict compatible_versions_includes(std::string_view constraint, std::string_view version);

// One companion kind's pairing findings: codes, paths and message templates (the first "{}" is
// the document's text, the second the Definition's; both are shown in quoted form).
struct PairingRow {
  LintCode url_code;
  std::string_view url_path;
  std::string_view url_message;
  LintCode version_code;
  std::string_view version_path;
  std::string_view version_message;
};

inline constexpr PairingRow kLocalePairing{
    LintCode::E1400, "$.target.url", "Locale target.url ({}) does not match paired Definition url ({})",
    LintCode::W1400, "$.target.compatibleVersions",
    "Locale compatibleVersions ({}) does not confidently include paired Definition version ({})"};
inline constexpr PairingRow kOntologyPairing{
    LintCode::E1201, "$.targetDefinition.url",
    "Ontology targetDefinition.url ({}) does not match paired Definition url ({})", LintCode::W1200,
    "$.targetDefinition.compatibleVersions",
    "Ontology compatibleVersions ({}) does not confidently include paired Definition version ({})"};
inline constexpr PairingRow kReferencesPairing{
    LintCode::E1310, "$.targetDefinition.url",
    "References targetDefinition.url ({}) does not match paired Definition url ({})", LintCode::W1310,
    "$.targetDefinition.compatibleVersions",
    "References compatibleVersions ({}) does not confidently include paired Definition version ({})"};
inline constexpr PairingRow kExperiencePairing{
    LintCode::E1700, "$.targetDefinition.url",
    "Experience targetDefinition.url ({}) does not match paired Definition url ({})", LintCode::W1700,
    "$.targetDefinition.compatibleVersions",
    "Experience compatibleVersions ({}) does not confidently include paired Definition version ({})"};
inline constexpr PairingRow kResponseActionsPairing{
    LintCode::E1800, "$.targetDefinition.url",
    "Response Actions targetDefinition.url ({}) does not match paired Definition url ({})",
    LintCode::W1800, "$.targetDefinition.compatibleVersions",
    "Response Actions compatibleVersions ({}) does not confidently include paired Definition version ({})"};

// The pairing findings, the URL finding first: the row's URL error (pass 9) when both URLs are
// given and differ as bytes; the row's version warning (pass 9) when both the constraint and the
// Definition's version are given and the constraint does not confidently include the version.
// A missing text skips its step. Gating (a paired Definition, the kind's own conditions) is the
// caller's.
std::vector<LintDiagnostic> check_target_definition_pairing(std::optional<std::string_view> document_url,
                                                            std::optional<std::string_view> definition_url,
                                                            std::optional<std::string_view> constraint,
                                                            std::optional<std::string_view> definition_version,
                                                            const PairingRow& row);

// Getters: the text, or none when the member is missing or no text. The target getters read
// `targetDefinition` only when it is an object.
std::optional<std::string_view> definition_url(const boost::json::value& definition);
std::optional<std::string_view> definition_version(const boost::json::value& definition);
std::optional<std::string_view> target_definition_url(const boost::json::value& document);
std::optional<std::string_view> target_definition_compatible_versions(const boost::json::value& document);
// True when the document's `scope` is exactly "app".
bool is_app_scope(const boost::json::value& document);

using TextSet = std::unordered_set<std::string>;

// Collectors into text sets; a value that is no object, or whose member is missing or no text,
// adds nothing.
void insert_object_id(const boost::json::value& value, TextSet& ids);                 // its `id`
void collect_object_ids(std::span<const boost::json::value> values, TextSet& ids);    // each `id`
void collect_array_ids(const boost::json::value* array, TextSet& ids);                // when an array
TextSet collect_id_set(const boost::json::value* array);
void insert_object_keys(const boost::json::object& object, TextSet& keys);            // member names
// The object's `path` when its `required` is true or a text that trims to exactly "true".
void insert_required_path(const boost::json::value& value, TextSet& paths);

// Option-set name to the value texts of its options, for every member of the Definition's
// `optionSets` object (empty when there is none or it is no object).
std::unordered_map<std::string, TextSet> collect_option_sets(const boost::json::value& definition);

// (position, text) of every text element of an array (positions count every element); an empty
// list for anything else.
std::vector<std::pair<std::size_t, std::string>> collect_string_entries(const boost::json::value* value);

// Drops every bracketed part of a path text ("group[0].field" gives "group.field"); an unclosed
// "[" drops the rest and a stray "]" is dropped.
std::string strip_bracket_segments(std::string_view path);

// Replaces every non-overlapping occurrence of the two-character `escape`, left to right, by
// `replacement`. JSON Pointer tokens are unescaped by ("~1", '/') and then ("~0", '~').
std::string unescape_pointer_segment(std::string_view text, std::string_view escape, char replacement);

}  // namespace quorvane::lint
