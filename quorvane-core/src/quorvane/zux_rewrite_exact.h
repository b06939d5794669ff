// Token-exact rewrite of ZUX expressions for Definition assembly. When a fragment's items are
// copied into a host Definition, its root group takes the place of a host group and imported
// keys may get a prefix; the expressions that come with the fragment are rewritten to the new
// names. Only the character spans of the rewritten references change (a `$` field reference or
// a bare field name with its segments, each written out whole in its own form; the path after
// "@current"; the string argument of `prev`, `next` or `parent`); every other character, white
// space, comments, number spellings and string quoting included, is kept byte for byte. A name
// that an enclosing `let` binds is the bound value in the let's body, bare or as `$name`, and is
// never rewritten there.
//
// The rewrite walks the lexer's tokens along the expression grammar, as the parser reads it, and
// records non-overlapping edits by character position; one pass applies them all. An expression
// that does not parse, is not valid UTF-8 or that the walk cannot follow (nor nest as deep as it
// does within the calling thread's remaining stack) comes back unchanged. The rewrite fails only
// when its text would pass `zux::rewritten_source_limit` (zux/prepare_host.h): a long host group
// key or prefix written at each of tens of thousands of references would otherwise ask for
// gigabytes; the walk stops as soon as its replacements pass it. Reading the map reports errors
// too: the map is refused when its host group key or key prefix would make a rewritten reference
// fail to parse or name another path.
//
// Used by the Python function `rewrite_zux_for_assembly`.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <boost/json/value.hpp>

namespace quorvane {

struct RewriteMap {
  std::string fragment_root_key;  // may be empty
  std::string host_group_key;     // a ZUX name
  std::string key_prefix;         // empty, or identifier characters starting with a letter or "_"
  std::unordered_set<std::string> imported_keys;
};

// One planned change of the source: characters [start, end) become `replacement`.
struct TextEdit {
  std::string replacement;
  std::size_t start = 0;
  std::size_t end = 0;
};

// The map read from JSON, or the message of the first problem: not an object; no string
// `hostGroupKey`; no array `importedKeys` (its non-string elements are skipped); a host group key
// that is no ZUX name; a key prefix that cannot start a ZUX name or turns an imported name into
// a keyword.
std::expected<RewriteMap, std::string> read_rewrite_map(const boost::json::value& value);

// `expression` with its references rewritten under `map`; unchanged when nothing applies; nothing
// when the rewritten text would pass `zux::rewritten_source_limit(expression.size())`.
std::optional<std::string> rewrite_for_assembly(std::string_view expression,
                                                const RewriteMap& map);

// The rules. Each gives the new text, or nothing; a result equal to its input records no edit.
// The path of a `$` reference: the fragment root becomes the host group, imported keys get the
// prefix.
std::optional<std::string> rewrite_field_path(const RewriteMap& map, std::string_view path);
// The path after "@current": imported keys get the prefix.
std::optional<std::string> rewrite_current_path(const RewriteMap& map, std::string_view path);
// The string argument of `prev`, `next` or `parent`: prefixed when imported, else nothing.
std::optional<std::string> rewrite_navigation_key(const RewriteMap& map, std::string_view key);

// ZUX source of a string literal holding `text`, written with `quote` ('\'' or '"'): a backslash
// and the quote get a backslash before them, everything else is written as it is.
std::string quote_string_literal(std::string_view text, char quote);

}  // namespace quorvane
