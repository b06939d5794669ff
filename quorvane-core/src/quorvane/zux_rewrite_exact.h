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
// fail to parse or name another path (the message quotes the key or prefix as
// qv::platform::message_excerpt does). Reading the map, the walk and the writing poll for an
// interrupt of the call (qv/platform/interrupt.h); an interrupted call drops what they made.
//
// Used by the Python function `rewrite_zux_for_assembly`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "qv/platform/text_slots.h"

namespace quorvane {

// The imported keys: a set of texts kept flat, one buffer of their bytes, their places in it and
// one table of slots (qv/platform/text_slots.h), so that a map of millions of keys is read with a
// poll per key and dropped with a few frees instead of one per key. Copyable (a copy owns its own
// bytes).
class ImportedKeys {
 public:
  ImportedKeys() = default;
  ImportedKeys(std::initializer_list<std::string_view> keys);

  // Makes room for `count` keys, so that inserting that many never grows the table.
  void reserve(std::size_t count);
  // Adds `key` unless it is already there. Amortised constant time; std::bad_alloc when the
  // keys' bytes would reach 4 GiB.
  void insert(std::string_view key);
  bool contains(std::string_view key) const;
  std::size_t size() const { return places_.size(); }

 private:
  // Places fit 32 bits: the keys' bytes (what one call converts) stay below 4 GiB, and a key
  // that would pass that fails as an allocation does (std::bad_alloc).
  struct Place {
    std::uint32_t offset;  // of the key's bytes in `bytes_`
    std::uint32_t size;
  };
  std::string_view key_at(std::uint32_t entry) const {
    return std::string_view(bytes_).substr(places_[entry].offset, places_[entry].size);
  }
  std::uint32_t find(std::string_view key, std::uint64_t hash) const;

  std::string bytes_;            // every key's bytes, one after another
  std::vector<Place> places_;    // in the order added
  qv::platform::TextSlots slots_;
};

struct RewriteMap {
  std::string fragment_root_key;  // may be empty
  std::string host_group_key;     // a ZUX name
  std::string key_prefix;         // empty, or identifier characters starting with a letter or "_"
  ImportedKeys imported_keys;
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
