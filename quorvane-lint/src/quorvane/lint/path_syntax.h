// Strict path syntax and the small format tests that the companion-document passes share.
//
// `validate_path_syntax` is the grammar authors' dotted/bracket paths must follow in companion
// documents (Screener bind paths, Mapping source and target paths, Ontology concept keys,
// References targets). It is stricter than the document services' `parse_path`, which reads any
// text: here the first offence met from left to right ends the check with a message naming it.
// `resolve_item_path` resolves such a path against a Definition's (or a Screener's) item index
// and allows indexes and wildcards only after repeatable items. `check_interpolation` reports
// malformed `{{ expression }}` segments of a message text. The rest are pure verdicts: whether a
// static text looks like an expression, and the ISO date, ISO duration and version-string tests of
// the Screener and Determination Record checks.
//
// Everything here is total: malformed input yields an error text, none or false, never a failure
// of the call. Only `check_interpolation` appends diagnostics; the calling pass chooses code, path
// and whether to report the other verdicts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/lint/metadata.h"
#include "quorvane/lint/tree.h"

namespace quorvane::lint {

// One segment of a path accepted by `validate_path_syntax` (or the root of `parse_reference_path`).
struct LintPathSegment {
  enum class Kind : std::uint8_t { Root, Key, Wildcard, Index, BracketKey };
  Kind kind = Kind::Key;
  std::string text;         // Key and BracketKey
  std::uint64_t index = 0;  // Index

  static LintPathSegment root() { return {Kind::Root, {}, 0}; }
  static LintPathSegment key(std::string t) { return {Kind::Key, std::move(t), 0}; }
  static LintPathSegment wildcard() { return {Kind::Wildcard, {}, 0}; }
  static LintPathSegment index_of(std::uint64_t n) { return {Kind::Index, {}, n}; }
  static LintPathSegment bracket_key(std::string t) { return {Kind::BracketKey, std::move(t), 0}; }
  bool operator==(const LintPathSegment&) const = default;
};

using LintPath = std::vector<LintPathSegment>;

// What kind of path `validate_path_syntax` checks. Only Xml admits key segments beginning with
// "@" (attribute segments).
enum class PathSyntaxMode : std::uint8_t { Plain, Json, Xml };

// The segments of `path`, never empty, or the message of the first offence:
//   "path must not be empty", "invalid dotted path syntax: '{}'",
//   "path segment contains whitespace: '{}'", "bracket segment cannot start a path component: '{}'",
//   "unclosed bracket in path: '{}'", "empty bracket segment in path: '{}'",
//   "bracket segment contains whitespace: '{}'", "unmatched closing bracket in path: '{}'"
// (each with the whole path), and "attribute segment '{}' is only valid for XML targets" (with
// the key). White space is any Unicode White_Space character. Linear in the path's length.
std::expected<LintPath, std::string> validate_path_syntax(std::string_view path, PathSyntaxMode mode);

// The single Root segment for "#" when `allow_root`; otherwise validate_path_syntax (Plain).
std::expected<LintPath, std::string> parse_reference_path(std::string_view path, bool allow_root);

// Resolves `path` (read by parse_reference_path) against the item index: the entry of the item
// named by its last key segment, nullptr for no item (the root "#" when allowed, or a
// well-formed path naming no item; callers tell the two apart by the text), or an error text:
// the syntax message unchanged, or "path uses an index or wildcard on non-repeatable item: {}"
// (the whole path) when an index or wildcard follows an item that is not repeatable. Bracket keys
// join like keys: group[name] looks up group.name.
std::expected<const ItemIndexEntry*, std::string> resolve_item_path(std::string_view path,
                                                                    const ItemIndex& index,
                                                                    bool allow_root);

// Scans `text` for "{{ expression }}" segments and appends, in scan order, one error (pass 9,
// `code`, at `path`) per malformed one, `label` in the message's first placeholder:
//   "{} interpolation is missing a closing '}' delimiter" (ends the scan),
//   "{} interpolation must contain a ZUX expression",
//   "{} interpolation ZUX parse error: {}" (with the parse error's display text).
// A backslash before "{{" escapes it. Each diagnostic is enriched from the code registry.
void check_interpolation(std::string_view text, std::string_view path, LintCode code,
                         std::string_view label, std::vector<LintDiagnostic>& diagnostics);

// The text of one segment: "#" for the root, a key's or bracket key's own text (no brackets),
// "[*]" for the wildcard, "[n]" for an index.
std::string path_segment_text(const LintPathSegment& segment);

// path_segment_text of every segment, in order.
std::vector<std::string> segment_texts(const LintPath& segments);

// Whether a text that ought to be static looks like an expression: trimmed of White_Space it is
// not empty and contains "{{" or begins with "$", "=" or "@".
bool looks_dynamic(std::string_view text);

// The value of a non-empty run of ASCII digits that fits in 32 bits.
std::optional<std::uint32_t> parse_u32_digits(std::string_view text);

struct IsoDate {
  std::uint32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
};

// YYYY-MM-DD exactly (10 bytes), a real day of the Gregorian calendar (year 0000 allowed).
std::optional<IsoDate> is_iso_date(std::string_view text);

// "P", then digit runs each followed by a designator (Y, M, W, D; after one "T": H, M, S), with
// at least one component after "T", ending right after a designator. No sign, no fractions;
// designators may repeat and come in any order.
bool is_iso_duration(std::string_view text);

// Non-empty "."-separated parts of ASCII letters, digits and "-" (an empty part anywhere fails).
bool is_version_string(std::string_view text);

}  // namespace quorvane::lint
