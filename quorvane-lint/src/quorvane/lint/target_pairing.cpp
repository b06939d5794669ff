/*
 * Decides whether a document's `targetDefinition` agrees with the definition it names, and
 * supplies small readers of ids, keys, required paths, option sets and string entries in
 * boost::json values. Version constraints are evaluated in three levels.
 * compatible_versions_includes splits a constraint into `||` alternatives, each comparator goes to
 * version_matches_constraint, and numeric comparison rests on parse_release_version. Any level
 * answers Undecidable when a text does not parse, and that answer ends the evaluation.
 * check_target_definition_pairing combines the URL check and the version check and takes the
 * codes, paths and messages of its findings from a PairingRow.
 */
#include "quorvane/lint/target_pairing.h"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "qv/platform/json.h"
#include "quorvane/lint/semantic_helpers.h"
#include "quorvane/lint/tree.h"
#include "quorvane/path_utils.h"
#include "qv/platform/unicode.h"
#include "qv/platform/text_search.h"

namespace quorvane::lint {

namespace {

// Splits at runs of White_Space; the pieces are non-empty.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t piece_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    // `at` keeps the first byte of the code point just read, so a piece ends just before the blank
    // that closes it.
    const bool blank = qv::platform::is_white_space(qv::platform::next_code_point(text, pos));
    if (blank) {
      if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start, at - piece_start));
      piece_start = std::string_view::npos;
    } else if (piece_start == std::string_view::npos) {
      piece_start = at;
    }
  }
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

bool is_wildcard_part(std::string_view part) { return part == "*" || part == "X" || part == "x"; }

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  const std::string_view release = text.substr(0, text.find('-'));
  const auto parts = qv::platform::split_text(release, ".");
  if (parts.size() > 3) return std::nullopt;
  std::uint64_t numbers[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_unsigned_decimal(parts[i]);
    // If parse_unsigned_decimal rejects any part, the whole version is unreadable.
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  return ReleaseVersion{numbers[0], numbers[1], numbers[2]};
}

ConstraintVerdict version_matches_constraint(std::string_view comparator, std::string_view version) {
  // A comparator holding x, X or * anywhere is matched part by part as text, not as numbers, so
  // "01" does not equal "1".
  if (comparator.find_first_of("xX*") != std::string_view::npos) {
    const auto version_parts = qv::platform::split_text(version, ".");
    // The version must have at least three dot-separated parts, so "1.2" is Undecidable against
    // any wildcard.
    if (version_parts.size() < 3) return ConstraintVerdict::Undecidable;
    const auto parts = qv::platform::split_text(comparator, ".");
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string_view part = parts[i];
      while (!part.empty() && part.front() == '=') part.remove_prefix(1);
      // A comparator with more parts than the version cannot be settled.
      if (i >= version_parts.size()) return ConstraintVerdict::Undecidable;
      // The first wildcard part matches all later parts: "1.x" against "1.7.3" matches, while
      // "1.2.x" against "1.3.0" stops at 2 against 3 with NoMatch.
      if (is_wildcard_part(part)) return ConstraintVerdict::Matches;
      if (part != version_parts[i]) return ConstraintVerdict::NoMatch;
    }
    return ConstraintVerdict::Matches;
  }
  enum class Op { Ge, Le, Gt, Lt, Eq } op = Op::Eq;
  std::string_view rest = comparator;
  // The two-character operators are tested before '>' and '<'. Otherwise ">=1.0" would leave
  // "=1.0", which does not parse.
  if (rest.starts_with(">=")) {
    op = Op::Ge;
    rest.remove_prefix(2);
  } else if (rest.starts_with("<=")) {
    op = Op::Le;
    rest.remove_prefix(2);
  } else if (rest.starts_with('>')) {
    op = Op::Gt;
    rest.remove_prefix(1);
  } else if (rest.starts_with('<')) {
    op = Op::Lt;
    rest.remove_prefix(1);
  } else if (rest.starts_with('=')) {
    // A leading '=' and no operator at all both mean equality.
    rest.remove_prefix(1);
  }
  const auto v = parse_release_version(version);
  if (!v) return ConstraintVerdict::Undecidable;
  const auto c = parse_release_version(rest);
  // An unreadable version or operand makes the answer Undecidable rather than NoMatch.
  if (!c) return ConstraintVerdict::Undecidable;
  bool ok = false;
  switch (op) {
    case Op::Ge: ok = *v >= *c; break;
    case Op::Le: ok = *v <= *c; break;
    case Op::Gt: ok = *v > *c; break;
    case Op::Lt: ok = *v < *c; break;
    case Op::Eq: ok = *v == *c; break;
  }
  return ok ? ConstraintVerdict::Matches : ConstraintVerdict::NoMatch;
}

ConstraintVerdict compatible_versions_includes(std::string_view constraint, std::string_view version) {
  // Alternatives are tried in order and the first match wins. An Undecidable answer in any
  // alternative reached returns at once, even when a later alternative would match.
  for (std::string_view raw : qv::platform::split_text(constraint, "||")) {
    const std::string_view alternative = qv::platform::trim_white_space(raw);
    // Empty alternatives, as in "1.0.0 ||", are skipped. A constraint made only of such
    // alternatives gives NoMatch.
    if (alternative.empty()) continue;
    bool matched = false;
    // Only an ASCII space marks a conjunction, but the pieces are then split at any White_Space
    // run. ">=1.0.0 <2.0.0" needs both pieces to match.
    if (alternative.find(' ') != std::string_view::npos) {
      matched = true;
      for (std::string_view piece : split_white_space(alternative)) {
        const ConstraintVerdict verdict = version_matches_constraint(piece, version);
        if (verdict == ConstraintVerdict::Undecidable) return ConstraintVerdict::Undecidable;
        matched = matched && verdict == ConstraintVerdict::Matches;
      }
    } else if (alternative.front() == '^' || alternative.front() == '~') {
      const auto base = parse_release_version(alternative.substr(1));
      if (!base) return ConstraintVerdict::Undecidable;
      const auto v = parse_release_version(version);
      if (!v) return ConstraintVerdict::Undecidable;
      if (alternative.front() == '^') {
        // Caret keeps the major part and allows any equal or later minor.patch: "^1.2.0" accepts
        // "1.5.0" but not "2.0.0" or "1.1.9".
        matched = v->major == base->major &&
                  std::pair(v->minor, v->patch) >= std::pair(base->minor, base->patch);
      } else {
        // Tilde also fixes the minor part: "~1.2.3" accepts "1.2.9" but not "1.3.0".
        matched = v->major == base->major && v->minor == base->minor && v->patch >= base->patch;
      }
    } else {
      const ConstraintVerdict verdict = version_matches_constraint(alternative, version);
      if (verdict == ConstraintVerdict::Undecidable) return ConstraintVerdict::Undecidable;
      matched = verdict == ConstraintVerdict::Matches;
    }
    if (matched) return ConstraintVerdict::Matches;
  }
  return ConstraintVerdict::NoMatch;
}

std::vector<LintDiagnostic> check_target_definition_pairing(std::optional<std::string_view> document_url,
                                                            std::optional<std::string_view> definition_url,
                                                            std::optional<std::string_view> constraint,
                                                            std::optional<std::string_view> definition_version,
                                                            const PairingRow& row) {
  std::vector<LintDiagnostic> out;
  // Each check runs only when both of its values are present. Both findings can be emitted, the
  // URL finding first.
  if (document_url && definition_url && *document_url != *definition_url) {
    // The row's message is a runtime format string that takes the quoted document URL first, then
    // the quoted definition URL.
    out.push_back(enrich_with_registry(LintDiagnostic::error(
        row.url_code, 9, std::string(row.url_path),
        fmt::format(fmt::runtime(row.url_message), quoted_text(*document_url), quoted_text(*definition_url)))));
  }
  if (constraint && definition_version &&
      compatible_versions_includes(*constraint, *definition_version) != ConstraintVerdict::Matches) {
    out.push_back(enrich_with_registry(LintDiagnostic::warning(
        row.version_code, 9, std::string(row.version_path),
        fmt::format(fmt::runtime(row.version_message), quoted_text(*constraint), quoted_text(*definition_version)))));
  }
  return out;
}

namespace {

using qv::platform::string_member;

const boost::json::value* target_definition(const boost::json::value& document) {
  const boost::json::object* o = document.if_object();
  if (!o) return nullptr;
  const boost::json::value* target = o->if_contains("targetDefinition");
  // A `targetDefinition` that is not an object counts as absent, so both readers below return
  // none.
  return target && target->is_object() ? target : nullptr;
}

}  // namespace

std::optional<std::string_view> definition_url(const boost::json::value& definition) {
  return string_member(definition, "url");
}

std::optional<std::string_view> definition_version(const boost::json::value& definition) {
  return string_member(definition, "version");
}

std::optional<std::string_view> target_definition_url(const boost::json::value& document) {
  const boost::json::value* target = target_definition(document);
  return target ? string_member(*target, "url") : std::nullopt;
}

std::optional<std::string_view> target_definition_compatible_versions(const boost::json::value& document) {
  const boost::json::value* target = target_definition(document);
  return target ? string_member(*target, "compatibleVersions") : std::nullopt;
}

bool is_app_scope(const boost::json::value& document) {
  auto scope = string_member(document, "scope");
  return scope && *scope == "app";
}

void insert_object_id(const boost::json::value& value, TextSet& ids) {
  // A value with no string `id` adds nothing.
  if (auto id = string_member(value, "id")) ids.emplace(*id);
}

void collect_object_ids(std::span<const boost::json::value> values, TextSet& ids) {
  for (const auto& v : values) insert_object_id(v, ids);
}

void collect_array_ids(const boost::json::value* array, TextSet& ids) {
  // A null pointer or a non-array value leaves `ids` unchanged.
  if (!array || !array->is_array()) return;
  const boost::json::array& a = array->get_array();
  collect_object_ids(std::span<const boost::json::value>(a.data(), a.size()), ids);
}

TextSet collect_id_set(const boost::json::value* array) {
  TextSet ids;
  collect_array_ids(array, ids);
  return ids;
}

void insert_object_keys(const boost::json::object& object, TextSet& keys) {
  for (const auto& member : object) keys.emplace(member.key());
}

void insert_required_path(const boost::json::value& value, TextSet& paths) {
  const boost::json::object* o = value.if_object();
  if (!o) return;
  auto path = string_member(value, "path");
  const boost::json::value* required = o->if_contains("required");
  if (!path || !required) return;
  bool is_required = false;
  // `required` counts when it is the boolean true or a string that trims to "true": " true "
  // counts, but "True" and the number 1 do not.
  if (required->is_bool()) {
    is_required = required->get_bool();
  } else if (const boost::json::string* s = required->if_string()) {
    is_required = qv::platform::trim_white_space(std::string_view(s->data(), s->size())) == "true";
  }
  if (is_required) paths.emplace(*path);
}

std::unordered_map<std::string, TextSet> collect_option_sets(const boost::json::value& definition) {
  std::unordered_map<std::string, TextSet> sets;
  const boost::json::object* o = definition.if_object();
  const boost::json::value* option_sets = o ? o->if_contains("optionSets") : nullptr;
  // A definition that is not an object, or that lacks an object `optionSets`, gives an empty map.
  if (!option_sets || !option_sets->is_object()) return sets;
  for (const auto& member : option_sets->get_object()) {
    sets.insert_or_assign(std::string(member.key()), option_values_of(member.value()));
  }
  return sets;
}

std::vector<std::pair<std::size_t, std::string>> collect_string_entries(const boost::json::value* value) {
  std::vector<std::pair<std::size_t, std::string>> out;
  if (!value || !value->is_array()) return out;
  const boost::json::array& a = value->get_array();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Each string keeps its index in the array and other elements are skipped: ["a", 3, "b"] gives
    // (0, "a") and (2, "b").
    if (const boost::json::string* s = a[i].if_string()) out.emplace_back(i, std::string(*s));
  }
  return out;
}

std::string strip_bracket_segments(std::string_view path) { return strip_path_indices(path); }

std::string unescape_pointer_segment(std::string_view text, std::string_view escape, char replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Matches are taken left to right without overlap, and an empty escape copies the text
    // unchanged. Each call handles one escape, so decoding a JSON Pointer segment takes two calls,
    // and ~1 must be replaced before ~0. For "~01", replacing ~0 first gives "~1", which the
    // second call turns into "/" instead of leaving "~1".
    if (!escape.empty() && text.substr(pos, escape.size()) == escape) {
      out += replacement;
      pos += escape.size();
    } else {
      out += text[pos++];
    }
  }
  return out;
}

}  // namespace quorvane::lint
