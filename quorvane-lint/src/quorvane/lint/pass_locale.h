// Locale pass (pass 9): target pairing, string keys, interpolations and the fallback chain of a
// Locale document, against the paired Definition, Theme, Component and Locale documents.
//
// Called by the lint driver once per run for a document of this kind, after schema validation
// and the module and posture checks; reads the companion documents it needs from `options`.
// Returns its findings in the order it makes them (pairing, string entries in document order,
// W1401, E1406), each enriched from the code registry. Never fails: members of the wrong JSON type
// are skipped (the schema reports them). The text helpers below are exposed for the unit tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "quorvane/lint/lint_json.h"

namespace quorvane::lint {

std::vector<LintDiagnostic> check_locale_document(const boost::json::value& document, const LintOptions& options);

// A Locale key cut at every "."; a backslash makes the next character literal and is dropped
// (a trailing one too). Never empty: "" gives one empty segment.
std::vector<std::string> split_locale_key(std::string_view key);

// The segment before its first "@" (the context suffix starts there).
std::string_view strip_context_suffix(std::string_view segment);

// "tabLabels" for "tabLabels[0]" (after the context suffix is stripped); none unless the segment
// is a non-empty name, "[", one or more ASCII digits and a final "]".
std::optional<std::string_view> indexed_base(std::string_view segment);

// An ASCII letter followed by ASCII letters, digits or "_".
bool is_bare_identifier(std::string_view text);

// `text` without its bracket groups (nesting counted) and without any "]" that closes nothing.
std::string remove_bracket_groups(std::string_view text);

// How the property segments after an item key read.
struct ItemPropertyClass {
  enum class Kind : std::uint8_t { Localizable, OptionKey, ErrorKey, NonPresentation, NotLocalizable };
  Kind kind = Kind::NotLocalizable;
  std::string name;  // OptionKey: the option value; NonPresentation, NotLocalizable: the property
};
ItemPropertyClass classify_item_property(const std::vector<std::string>& segments, std::size_t first);

// The identity of a Locale document for fallback chains: target kind, target url and the locale
// in ASCII lower case. Only texts form one.
struct LocaleKey {
  std::string kind;
  std::string url;
  std::string locale;
  bool operator==(const LocaleKey&) const = default;
};
std::optional<LocaleKey> locale_key(const boost::json::value& document);

struct LocaleKeyHash {
  std::size_t operator()(const LocaleKey& key) const noexcept;
};

// Locale key -> its fallback tag in ASCII lower case (none when `fallback` is no text).
using FallbackIndex = std::unordered_map<LocaleKey, std::optional<std::string>, LocaleKeyHash>;

// Enters the document's key with its fallback, replacing an earlier entry; no key, no entry.
void index_locale_fallback(const boost::json::value& document, FallbackIndex& index);

// True when the chain of fallbacks from `start` runs into a locale already on it. The walk is a
// loop, so a chain of any length is safe; a fallback outside the index ends it.
bool walk_locale_fallback(const LocaleKey& start, const FallbackIndex& index);

}  // namespace quorvane::lint
