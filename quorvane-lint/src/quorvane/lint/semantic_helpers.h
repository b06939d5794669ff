// Small pure helpers that several lint passes share: the quoted form in which messages show
// authored texts, path joining, value texts, index stripping, mapping rule paths, module lock
// references, and the little tests behind the bundle id collision check (E605), the Experience
// coverage check (W1703) and the Surface route-parameter check.
//
// Used by the lint driver and the passes. Nothing here emits diagnostics or fails; every function
// is a pure function of its arguments.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

namespace quorvane::lint {

// Appends `text` in quoted form: between double quotes; '"', '\', tab, carriage return, line feed
// and NUL escaped as \" \\ \t \r \n \0; any other control character, non-printable character
// (general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than the space) or
// grapheme-extending character as \u{hex} (lower-case hex, no leading zeros); everything else,
// the single quote included, unchanged. Ill-formed UTF-8 bytes show as \u{fffd}.
void append_quoted(std::string& out, std::string_view text);
std::string quoted_text(std::string_view text);

// "None" when absent, else "Some(" + quoted_text(text) + ")".
std::string quoted_optional(const std::optional<std::string>& text);

// True when `key` holds only ASCII letters, digits, '_' and '$' (the empty key included).
bool is_plain_path_key(std::string_view key);

// `path` + "." + key for a plain key, else `path` + "[" + key as a JSON string + "]".
std::string join_path_key(std::string_view path, std::string_view key);

// null -> "null", booleans -> "true"/"false", numbers -> their JSON text, strings -> their own
// characters (no quotes), arrays and objects -> compact JSON text.
std::string json_value_text(const boost::json::value& value);

// The key segments of `path` joined with "." (index, wildcard and bracketed keys left out).
std::string path_without_indices(std::string_view path);

// "{prefix}.{path}" when a prefix is given and the path is empty or does not begin with "#";
// otherwise a copy of the path.
std::string join_rule_path(const std::optional<std::string>& prefix, std::string_view path);

// An item as the component pass lists them: key path, group flag, repeatable flag.
struct ItemKindEntry {
  std::string key_path;
  bool is_group = false;
  bool repeatable = false;
};

// The key path of a group entry, none otherwise.
std::optional<std::string> group_key_path(const ItemKindEntry& entry);

// A module reference as documents carry them in `modules`.
struct ModuleLockRef {
  std::string id;
  std::string version;
  std::optional<std::string> publisher;
  std::optional<std::string> lock_hash;  // document key `lockHash`
};

// A reference when `value` is an object whose `id` and `version` are strings; `publisher` and
// `lockHash` are taken when they are strings.
std::optional<ModuleLockRef> read_module_lock_ref(const boost::json::value& value);

// Where a component node id was found: its path and the document it was found in.
struct IdOccurrence {
  std::string path;
  const boost::json::value* document = nullptr;
};

// True when the occurrences lie in two or more distinct documents. Repeats of an id inside one
// document are no bundle collision (the bundle check counts them but does not report them alone).
bool occurrences_collide(std::span<const IdOccurrence> occurrences);

// The first of `names` (from `start`) that is not a member name of `object`; without an object
// simply the name at `start`; none at the end. `start` advances past the returned name.
std::optional<std::string> next_name_not_in(std::span<const std::string> names, std::size_t& start,
                                            const boost::json::object* object);

// The value's `name` when it is an object whose `name` is a string.
std::optional<std::string> object_name(const boost::json::value& value);

// What the Experience coverage check knows of an item: the text to report and two flags
// (counted only when `first` is set and `second` is clear).
struct ItemCoverageFacts {
  std::string text;
  bool first = false;
  bool second = false;
};

// A bind's `required` and `relevant` texts, each present when the bind gives a string.
struct BindTexts {
  std::optional<std::string> required;
  std::optional<std::string> relevant;
};

// The item's text when the item counts, the required text trimmed is "true", and no prefix of
// `path` has a bind whose relevant text trimmed is "false"; none otherwise.
std::optional<std::string> required_visible_item_text(
    const std::unordered_map<std::string, ItemCoverageFacts>& items,
    const std::unordered_map<std::string, BindTexts>& binds, std::string_view path,
    const std::optional<std::string>& required);

}  // namespace quorvane::lint
