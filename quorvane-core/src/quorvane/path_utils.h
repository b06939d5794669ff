// The dotted/bracket path syntax that names places inside JSON documents and response data:
// mapping source and target paths, Definition item and bind paths, repeat-instance paths and the
// references the linter checks.
//
// `parse_path` is total: every text parses into some (possibly empty) segment list, and nothing
// here fails or reports an error. The syntax has no escapes, and every character it treats
// specially ('.', '[', ']', '*', '+', digits) is ASCII, so the functions below work on UTF-8
// bytes directly: a multi-byte character never contains one of those bytes and stays whole.
//
// Used by the evaluation engine (item paths, repeat expansion), the linter (reference checks),
// the assembly rewrite, response migration and the mapping engine (runtime_mapping/path.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One step of a parsed path. The kinds are declared in this order on purpose (Key, Wildcard,
// Index, BracketKey); `text` is meaningful for Key and BracketKey, `index` for Index, and both
// are left empty/zero otherwise so that defaulted equality compares segments exactly.
struct PathSegment {
  enum class Kind : std::uint8_t { Key, Wildcard, Index, BracketKey };

  Kind kind = Kind::Key;
  std::string text;        // Key: never empty when produced by parse_path; BracketKey: may be empty
  std::uint64_t index = 0;

  static PathSegment key(std::string text) { return {Kind::Key, std::move(text), 0}; }
  static PathSegment wildcard() { return {Kind::Wildcard, {}, 0}; }
  static PathSegment index_of(std::uint64_t n) { return {Kind::Index, {}, n}; }
  static PathSegment bracket_key(std::string text) { return {Kind::BracketKey, std::move(text), 0}; }

  bool operator==(const PathSegment&) const = default;
};

using PathSegments = std::vector<PathSegment>;

// An unsigned decimal number as the path and version syntaxes read it: an optional single '+',
// then one or more ASCII digits (leading zeros allowed), value at most 2^64 - 1. Anything else,
// including '-', spaces, an empty text and overflow, gives nullopt.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// Splits a path text into segments. '.' ends a non-empty pending key (empty keys vanish); '['
// ends the pending key and, when a ']' follows somewhere later, opens a bracket up to the first
// such ']': '*' gives Wildcard, an unsigned decimal (see above) gives Index, any other text
// (empty included) gives BracketKey. A '[' with no later ']' is an ordinary key character.
// Linear in the length of the text.
PathSegments parse_path(std::string_view path);

// Appends the text form of one segment: the key itself, "[*]", "[n]" or "[text]".
void append_segment_text(std::string& out, const PathSegment& segment);

// The segments' text forms in order, with '.' before every Key that is not the first segment.
// parse_path(format_path_segments(parse_path(t))) == parse_path(t) for every text t.
std::string format_path_segments(std::span<const PathSegment> segments);

// The texts of the Key segments only, joined with '.' ('a[0].b' and 'a[x].b' both give 'a.b').
std::string join_key_segments(std::span<const PathSegment> segments);

// Removes every bracketed part: '[' starts skipping, ']' stops it, neither is kept. A stray ']'
// is dropped and an unclosed '[' drops the rest of the text.
std::string strip_path_indices(std::string_view path);

// Replaces each ".[" by "[" in one left-to-right pass, so 'a.[0]' reads like 'a[0]'
// ('a..[0]' gives 'a.[0]': what the pass produced is not scanned again).
std::string normalize_bracket_dots(std::string_view text);

}  // namespace quorvane
