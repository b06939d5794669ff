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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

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

// Drops every bracketed part of a path text ("group[0].field" gives "group.field"); an unclosed
// "[" drops the rest and a stray "]" is dropped.
std::string strip_bracket_segments(std::string_view path);

// Replaces every non-overlapping occurrence of the two-character `escape`, left to right, by
// `replacement`. JSON Pointer tokens are unescaped by ("~1", '/') and then ("~0", '~').
std::string unescape_pointer_segment(std::string_view text, std::string_view escape, char replacement);

}  // namespace quorvane::lint
