/*
 * Builds the two reserved Locale key sets from the Locale schema embedded in the program.
 * read_enum pulls one `$defs` enum and strips its prefix, read_locale_key_sets reads both enums,
 * and embedded_key_sets parses the embedded schema once and caches the result. The two public
 * accessors return references into that cache.
 */
#include "quorvane/lint/pass_locale/string_keys.h"

#include <stdexcept>

#include <boost/json.hpp>

#include "quorvane/lint/schema_validation.h"

namespace quorvane::lint {
namespace json = boost::json;

namespace {

constexpr std::string_view kChromePrefix = "$ui.";
constexpr std::string_view kShellPrefix = "$module.x-quorvane-surface.shell.";

// Follows `$defs`, then `def`, then `enum`; if any level is missing or has the wrong type, it
// throws `defect`. With prefix "$ui.", "$ui.wizard.next" becomes "wizard.next". Values without the
// prefix are skipped, and duplicate values collapse into one entry.
std::unordered_set<std::string> read_enum(const json::value& schema, std::string_view def,
                                          std::string_view prefix, const char* defect) {
  const json::value* entry = nullptr;
  if (const json::object* root = schema.if_object()) {
    if (const json::value* defs = root->if_contains("$defs"); defs && defs->is_object()) {
      entry = defs->get_object().if_contains(json::string_view(def.data(), def.size()));
    }
  }
  const json::value* values = entry && entry->is_object() ? entry->get_object().if_contains("enum") : nullptr;
  if (!values || !values->is_array()) throw std::logic_error(defect);
  std::unordered_set<std::string> keys;
  for (const auto& v : values->get_array()) {
    const json::string* s = v.if_string();
    if (!s) continue;
    const std::string_view text(s->data(), s->size());
    if (text.starts_with(prefix)) keys.emplace(text.substr(prefix.size()));
  }
  return keys;
}

const LocaleKeySets& embedded_key_sets() {
  // A function-local static is initialized once, and thread-safely. If the lambda throws, the next
  // call tries the initialization again.
  static const LocaleKeySets sets = [] {
    const EmbeddedSchema* locale = find_embedded_schema("locale/2.0");
    auto text = locale ? embedded_schema_text(*locale) : std::nullopt;
    json::error_code ec;
    json::value schema;
    if (text) schema = json::parse(json::string_view(text->data(), text->size()), ec);
    // A missing schema, missing schema text or a parse error all raise this same exception.
    if (!text || ec) throw std::logic_error("embedded Locale schema is valid JSON");
    return read_locale_key_sets(schema);
  }();
  return sets;
}

}  // namespace

LocaleKeySets read_locale_key_sets(const json::value& locale_schema) {
  LocaleKeySets sets;
  sets.chrome = read_enum(locale_schema, "ChromeStringKey", kChromePrefix,
                          "Locale schema declares the ChromeStringKey enum");
  sets.surface_shell = read_enum(locale_schema, "SurfaceShellStringKey", kShellPrefix,
                                 "Locale schema declares the SurfaceShellStringKey enum");
  return sets;
}

// The returned reference stays valid for the rest of the process.
const std::unordered_set<std::string>& chrome_string_keys() { return embedded_key_sets().chrome; }

const std::unordered_set<std::string>& surface_shell_string_keys() {
  return embedded_key_sets().surface_shell;
}

}  // namespace quorvane::lint
